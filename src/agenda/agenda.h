// The agenda: what the days hold, as the calendar reads them, printed for a shell or
// a status line. Text stays code page 437 in the records and becomes UTF-8 only on
// its way out. This room reads files and prints; it never draws.
#pragma once

#include <cstdio>
#include <ctime>

#include "files.h"

// The agenda command on arguments (argv[0] "agenda"), with now as the clock's time:
// prints to out, errors to err. Returns 0; 1 when a file could not be read (what could
// be read is printed, and err names each file with the reason); 2 for bad arguments
// (one line on err). Files are read through calls.
int agenda_command(int argc, char** argv, const std::tm& now, std::FILE* out, std::FILE* err,
                   const FileSystemCalls& calls = posix_file_system_calls);

// `kalviro agenda`: agenda_command with the system clock and the standard streams.
int run_agenda(int argc, char** argv);
