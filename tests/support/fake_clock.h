// The one clock and alarm store the tests hand to the program: a fixed now, and every
// alarm call recorded as "cancel" or "set HH MM SS"; the setting itself is kept in
// `setting`, which read gives back and cancel empties. A call made while a regular file
// watched_path exists is marked " (file present)". A test of a screen that must
// never look at the clock forbids it: then every use is a failure.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "daypage.h"

namespace recording {
extern std::tm now;
extern std::vector<std::string> calls;
extern std::string watched_path;
extern std::optional<AlarmSetting> setting;
// While set, a set fails with EACCES and changes nothing (recorded as "set failed").
extern bool set_fails;
// The folders noted as in use, in order; while note_fails holds an errno, noting
// fails with it and notes nothing.
extern std::vector<std::string> folders;
extern int note_fails;
// Also empties the setting.
void reset(const std::tm& now);
// Makes every use of the clock fail the test, until the next reset.
void forbid(const char* screen);
}  // namespace recording

extern const WallClock recording_clock;
extern const AlarmStore recording_store;
