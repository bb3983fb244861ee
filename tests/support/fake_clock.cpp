/*
 * Stands in for the wall clock and the alarm store, so that tests can fix the time and make alarm
 * calls fail. The program calls in through recording_clock and recording_store, while tests set
 * and read the shared globals directly. That state outlives a test, so one that needs a known
 * start calls reset or forbid first.
 */
#include "fake_clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace recording {
std::tm now{};
std::vector<std::string> calls;
std::string watched_path;
std::optional<AlarmSetting> setting;
bool set_fails = false;
std::vector<std::string> folders;
int note_fails = 0;

namespace {
const char* forbidden_for = nullptr;  // the screen that must not use the clock

// Adds a non-fatal failure, so the caller runs on and must itself back out on false.
bool allowed(const char* use) {
    if (forbidden_for == nullptr) return true;
    ADD_FAILURE() << forbidden_for << " " << use;
    return false;
}

// Looks for the file at the moment of the call, which shows whether an alarm call came before or
// after the file was written. A folder at that path does not count.
std::string marked(std::string call) {
    struct stat info {};
    if (!watched_path.empty() && stat(watched_path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        call += " (file present)";
    return call;
}

std::tm local_time() {
    allowed("read the clock");
    return now;
}

void cancel_alarm() {
    if (!allowed("cancelled the alarm")) return;
    calls.push_back(marked("cancel"));
    setting.reset();
}

bool set_alarm(const AlarmSetting& new_setting) {
    if (!allowed("set the alarm")) return false;
    if (set_fails) {
        calls.push_back(marked("set failed"));
        // Set after marked, whose stat could otherwise leave its own errno behind.
        errno = EACCES;
        return false;
    }
    char text[32];
    std::snprintf(text, sizeof text, "set %02d %02d %02d", new_setting.time.hour,
                  new_setting.time.minute, new_setting.seconds);
    calls.push_back(marked(text));
    setting = new_setting;
    return true;
}

bool note_folder(const char* folder, int64_t) {
    if (!allowed("noted the folder")) return false;
    if (note_fails != 0) {
        errno = note_fails;
        return false;
    }
    folders.push_back(folder);
    return true;
}

bool read_alarm(AlarmSetting& read) {
    if (!allowed("read the alarm") || !setting) return false;
    read = *setting;
    return true;
}
}  // namespace

void reset(const std::tm& new_now) {
    now = new_now;
    calls.clear();
    watched_path.clear();
    setting.reset();
    set_fails = false;
    folders.clear();
    note_fails = 0;
    forbidden_for = nullptr;
}

void forbid(const char* screen) {
    // Comes first because reset lifts any ban. Only the pointer is kept, so the text must outlive
    // the ban.
    reset({});
    forbidden_for = screen;
}
}  // namespace recording

const WallClock recording_clock{recording::local_time};
const AlarmStore recording_store{recording::cancel_alarm, recording::set_alarm,
                                 recording::read_alarm, recording::note_folder};
