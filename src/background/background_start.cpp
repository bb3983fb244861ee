// The detached start: fork twice, so that the helper is reparented at once and the
// caller, which may reap no children, is left no zombie.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "background.h"
#include "files.h"

namespace {

// The descriptor the started helper finds its calendar folder on: the first after
// standard input, output and error.
constexpr int handed_folder_fd = 3;

// The most variables the environment handed on holds; one with more is not started.
constexpr std::size_t most_environment = 1024;

}  // namespace

bool find_helper_beside(const char* helper, char (&path)[PATH_MAX]) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    constexpr const char* places[] = {"", "/../lib/kalviro"};
    for (const char* beside : places) {
        const int written = std::snprintf(path, sizeof path, "%s%s/%s", self, beside, helper);
        if (written > 0 && static_cast<std::size_t>(written) < sizeof path &&
            access(path, X_OK) == 0)
            return true;
    }
    return false;
}

bool start_series_window(const char* folder) {
    char store[PATH_MAX];
    const int written = std::snprintf(store, sizeof store, "%s/%s", folder, series_store_name);
    if (written <= 0 || static_cast<std::size_t>(written) >= sizeof store ||
        access(store, F_OK) != 0)
        return true;
    char helper[PATH_MAX];
    if (!find_helper_beside("kalviro-sync", helper)) return false;
    // The helper learns its calendar folder from a descriptor it inherits as 3, named in
    // its environment; the environment is made here, as the child may only call what
    // is async-signal-safe.
    char folder_variable[32];
    std::snprintf(folder_variable, sizeof folder_variable, "%s=%d", calendar_folder_variable,
                  handed_folder_fd);
    char* environment[most_environment + 2];
    std::size_t count = 0;
    const std::size_t name_length = std::strlen(calendar_folder_variable);
    for (char** each = environ; *each != nullptr; ++each) {
        if (std::strncmp(*each, calendar_folder_variable, name_length) == 0 &&
            (*each)[name_length] == '=')
            continue;
        if (count == most_environment) return false;
        environment[count++] = *each;
    }
    environment[count++] = folder_variable;
    environment[count] = nullptr;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Between the forks only async-signal-safe calls: the caller may hold threads.
        setsid();
        if (fork() != 0) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        const int calendar = open(folder, O_PATH | O_DIRECTORY);
        if (null < 0 || calendar < 0) _exit(1);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (calendar != handed_folder_fd && dup2(calendar, handed_folder_fd) < 0) _exit(1);
        closefrom(handed_folder_fd + 1);
        char name[] = "kalviro-sync";
        char command[] = "repeats";
        char window[] = "--window";
        char* arguments[] = {name, command, window, nullptr};
        execve(helper, arguments, environment);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}
