// The terminal guard's signal dispositions: what it sets while the terminal is in use,
// and that everything it replaced comes back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "terminal_internal.h"

namespace {

void someone_elses_handler(int) {}

using Handler = void (*)(int);

Handler current_handler(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

TEST(TerminalGuard, IgnoresSigpipeWhileInstalledAndPutsTheOldDispositionBack) {
    struct Case {
        const char* name;
        Handler before;
    };
    const Case cases[] = {
        {"default", SIG_DFL},
        {"a handler of the program's", someone_elses_handler},
        {"ignored already", SIG_IGN},
    };
    for (const auto& c : cases) {
        std::signal(SIGPIPE, c.before);
        ASSERT_TRUE(install_guard()) << c.name;
        EXPECT_EQ(current_handler(SIGPIPE), SIG_IGN) << c.name;
        remove_guard();
        EXPECT_EQ(current_handler(SIGPIPE), c.before) << c.name;
    }
    std::signal(SIGPIPE, SIG_DFL);
}

TEST(TerminalGuard, RemovingPutsBackEveryHandlerItReplaced) {
    const int signals[] = {SIGWINCH, SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT,
                           SIGSEGV,  SIGABRT, SIGBUS,  SIGFPE, SIGILL,  SIGPIPE};
    // A signal ignored at start stays ignored, so each starts with its default here.
    Handler before[std::size(signals)];
    for (std::size_t i = 0; i < std::size(signals); ++i)
        before[i] = std::signal(signals[i], SIG_DFL);
    ASSERT_TRUE(install_guard());
    for (std::size_t i = 0; i < std::size(signals); ++i)
        EXPECT_NE(current_handler(signals[i]), SIG_DFL) << strsignal(signals[i]);
    remove_guard();
    remove_guard();  // a second remove changes nothing
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        EXPECT_EQ(current_handler(signals[i]), SIG_DFL) << strsignal(signals[i]);
        std::signal(signals[i], before[i]);
    }
}

// A stack overflow leaves no stack for the crash handler unless it has one of its own.
TEST(TerminalGuard, CrashHandlersRunOnTheirOwnStackWhileInstalled) {
    stack_t before{};
    ASSERT_EQ(sigaltstack(nullptr, &before), 0);
    ASSERT_TRUE(install_guard());
    stack_t during{};
    ASSERT_EQ(sigaltstack(nullptr, &during), 0);
    EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(during.ss_size, static_cast<std::size_t>(MINSIGSTKSZ));
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        EXPECT_NE(action.sa_flags & SA_ONSTACK, 0) << strsignal(signal);
    }
    remove_guard();
    stack_t after{};
    ASSERT_EQ(sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_flags, before.ss_flags);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
}

}  // namespace
