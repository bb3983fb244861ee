// The output's terminfo strings, on a pseudo-terminal of each type: what a crash writes
// to give the terminal back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal_internal.h"

// ncurses keeps the memory of a newterm that failed for an unknown terminal type; the
// leak checker of the sanitizer build is told so, and nothing else is hidden from it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:new_prescr\n";
}

namespace {

// A capability as the terminal gets it outside curses: without its padding.
std::string unpadded(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
    std::string text = value;
    for (std::size_t at = text.find("$<"); at != std::string::npos; at = text.find("$<")) {
        const std::size_t close = text.find('>', at);
        if (close == std::string::npos) break;
        text.erase(at, close - at + 1);
    }
    return text;
}

// The output opened on the follower side of a fresh pseudo-terminal.
class OnPseudoTerminal {
  public:
    explicit OnPseudoTerminal(const char* term) {
        leader_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (leader_ < 0 || grantpt(leader_) != 0 || unlockpt(leader_) != 0) return;
        follower_ = open(ptsname(leader_), O_RDWR | O_NOCTTY);
        if (follower_ < 0) return;
        output_ = fdopen(dup(follower_), "w");
        input_ = fdopen(dup(follower_), "r");
        if (output_ == nullptr || input_ == nullptr) return;
        opened_ = open_output(term, output_, input_, follower_, true);
    }
    ~OnPseudoTerminal() {
        if (opened_) close_output();
        if (output_ != nullptr) std::fclose(output_);
        if (input_ != nullptr) std::fclose(input_);
        if (follower_ >= 0) close(follower_);
        if (leader_ >= 0) close(leader_);
    }
    bool opened() const { return opened_; }

  private:
    int leader_ = -1;
    int follower_ = -1;
    FILE* output_ = nullptr;
    FILE* input_ = nullptr;
    bool opened_ = false;
};

TEST(TerminalOutput, CrashRestoreGivesTheScreenBackAndLeavesTheKeypadModeAlone) {
    struct Case {
        const char* term;
        const char* screen_back;  // the capability that gives the shell its screen
    };
    const Case cases[] = {
        {"xterm-256color", "rmcup"},
        {"tmux-256color", "rmcup"},
        {"linux", "clear"},  // no alternate screen
        {"vt100", "clear"},  // no alternate screen, and padding in its clear
    };
    for (const auto& c : cases) {
        OnPseudoTerminal terminal(c.term);
        ASSERT_TRUE(terminal.opened()) << c.term;
        char buffer[512];
        const std::string bytes(buffer, crash_restore_bytes(buffer, sizeof buffer));
        EXPECT_NE(bytes.find(unpadded("cnorm")), std::string::npos) << c.term;
        EXPECT_NE(bytes.find(unpadded(c.screen_back)), std::string::npos) << c.term;
        EXPECT_EQ(bytes.find("$<"), std::string::npos) << c.term << ": padding is sent";
        const std::string keypad_off = unpadded("rmkx");
        if (!keypad_off.empty()) {
            EXPECT_EQ(bytes.find(keypad_off), std::string::npos) << c.term << ": rmkx is sent";
        }
    }
}

TEST(TerminalOutput, TheCrashRestoreIsCutAtTheBuffer) {
    OnPseudoTerminal terminal("xterm-256color");
    ASSERT_TRUE(terminal.opened());
    char whole[512];
    const std::size_t length = crash_restore_bytes(whole, sizeof whole);
    ASSERT_GT(length, 4u);
    char small[4];
    ASSERT_EQ(crash_restore_bytes(small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(whole, sizeof small));
}

TEST(TerminalOutput, AnUnknownTerminalTypeLeavesNothingOpen) {
    OnPseudoTerminal unknown("no-such-terminal-type");
    EXPECT_FALSE(unknown.opened());
    OnPseudoTerminal known("xterm-256color");  // and the next open works
    EXPECT_TRUE(known.opened());
}

}  // namespace
