// Running a command of the program over a folder of its own: what it printed and
// returned, page lines to write for it, and files it is refused.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "daypage.h"
#include "files.h"
#include "test_console.h"

struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

// All that was written to file, which is then closed.
std::string contents(std::FILE* file);

// The command's own main on arguments (the command's name first, argv ends in a null
// as a real one does), its output and errors caught in temporary files.
using CommandMain = std::function<int(int argc, char** argv, std::FILE* out, std::FILE* err)>;
CommandRun run_command(std::vector<std::string> arguments, const CommandMain& command);

// Writes page line n as typed: time (the 8 characters of its field, "11:45 am"),
// the alarm flag and text from the text columns.
void set_page_line(DayPage& page, int n, const char* time, char flag, const char* text);

// File calls whose opening of a file named as any of refused_names (in whatever folder) fails with
// EACCES, as for a file of mode 0000 or of another user; the rest as posix_file_system_calls.
extern std::vector<std::string> refused_names;
FileSystemCalls refusing_file_system_calls();

// The folder of its own a command runs in, with a state folder inside it, so that
// neither the alarm nor the recovery copies reach the user's home. No names are
// refused when a test starts.
class CommandFolder : public ConsoleTest {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    bool had_state = false;
    std::string previous_state;
};
