// Test support for the files room: a private state folder, environment variables
// set for one test, and running a piece of a test as an unprivileged user (the
// tests run as root, for whom no permission check fails).
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_console.h"

inline constexpr uid_t nobody_id = 65534;

// Sets (or with a null value unsets) an environment variable until destroyed.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs body in a forked child that has become the user and group nobody, and gives
// its exit code; 100 + the signal when it was killed, 99 when it could not drop.
inline int run_as_nobody(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody_id) != 0 || setuid(nobody_id) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A pid that belonged to a process that has ended.
inline long dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

inline mode_t file_mode(const char* path) {
    struct stat info {};
    stat(path, &info);
    return info.st_mode & 07777;
}

inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder per test with its own state folder beside it (not inside, so the
// folder itself holds only what a save leaves there).
class SaveTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        char pattern[] = "/tmp/kalviro-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        state = pattern;
        chmod(pattern, 0755);
        state_environment.emplace("XDG_STATE_HOME", pattern);
    }
    void TearDown() override {
        state_environment.reset();
        std::error_code ignored;
        std::filesystem::remove_all(state, ignored);
        ConsoleTest::TearDown();
    }
    // The names in the saves folder of the state folder.
    std::vector<std::string> save_copies() const { return names_in(state + "/kalviro/saves"); }

    std::string state;
    std::optional<ScopedEnvironment> state_environment;
};
