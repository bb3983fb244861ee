/*
 * Runs a command's main within the test process, with temporary files as its output streams, and
 * gives tests a file call table whose open turns chosen names away. The refusing open reads a
 * global list at each call, so names may be added after the table is built. The fixture empties
 * that list before and after a test and points the state folder into the test's own.
 */
#include "command_runs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string contents(std::FILE* file) {
    // The command leaves the position at the end of what it wrote; a stream also needs
    // repositioning between writing and reading.
    std::rewind(file);
    std::string text;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        text.append(block, got);
    std::fclose(file);
    return text;
}

CommandRun run_command(std::vector<std::string> arguments, const CommandMain& command) {
    std::vector<char*> argv;
    // These pointers lead into arguments, which must not change while argv is in use.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = command(static_cast<int>(arguments.size()), argv.data(), out, err);
    return {status, contents(out), contents(err)};
}

void set_page_line(DayPage& page, int n, const char* time, char flag, const char* text) {
    char* line = page.lines[n];
    // Copies exactly 8 bytes without a terminating null, so a shorter time would be read past its
    // end.
    std::memcpy(line, time, 8);
    line[9] = flag;
    std::memcpy(line + text_column, text, std::strlen(text));
}

std::vector<std::string> refused_names;

namespace {

int refusing_open(const char* path, int flags, unsigned mode) {
    const char* slash = std::strrchr(path, '/');
    const char* name_opened = slash != nullptr ? slash + 1 : path;
    for (const std::string& name : refused_names)
        if (name == name_opened) {
            errno = EACCES;
            return -1;
        }
    return posix_file_system_calls.open(path, flags, mode);
}

}  // namespace

FileSystemCalls refusing_file_system_calls() {
    FileSystemCalls calls = posix_file_system_calls;
    calls.open = refusing_open;
    return calls;
}

void CommandFolder::SetUp() {
    ConsoleTest::SetUp();
    refused_names.clear();
    const char* was = std::getenv("XDG_STATE_HOME");
    // Kept apart from the value, so that an unset variable is unset again and not left empty.
    had_state = was != nullptr;
    if (had_state) previous_state = was;
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
}

void CommandFolder::TearDown() {
    refused_names.clear();
    if (had_state)
        setenv("XDG_STATE_HOME", previous_state.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    ConsoleTest::TearDown();
}
