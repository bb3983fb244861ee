// Fuzzes the appointment line reader and the arming of the alarm with any lines.
//
// Input: two bytes that choose now (hour, minute), then the appointment lines,
// split at LF: each gives at most 78 bytes to one of lines 4-24, zero-terminated
// (a zero byte in it ends it early). The other lines of the page are blanks.
//
// What the rest of the program relies on: a line gives no time or a time of day
// (hours 0-23, minutes 0-59), a flag 'y', 'Y' or none, and text of at most 67
// characters; writing what was read gives a line that reads the same; arming sets
// once, no cancel first, with 2 seconds, for the earliest flagged time later than now,
// and with none cancels at most once (the folder armed the setting it reads).
#include <cstring>
#include <ctime>

#include "fuzz_check.h"
#include "page.h"

namespace {

struct ClockCalls {
    int count;
    char order[4];  // 'c' cancel, 's' set
    int hours, minutes, seconds;
};

ClockCalls calls;

void record_cancel() {
    if (calls.count < 4) calls.order[calls.count] = 'c';
    ++calls.count;
}
bool record_set(const AlarmSetting& setting) {
    if (calls.count < 4) calls.order[calls.count] = 's';
    ++calls.count;
    calls.hours = setting.time.hour;
    calls.minutes = setting.time.minute;
    calls.seconds = setting.seconds;
    return true;
}
// The setting in place names the folder arming from, so a page with nothing to arm
// takes it back.
bool read_own_setting(AlarmSetting& setting) {
    setting = {};
    std::strcpy(setting.folder, "/calendar");
    setting.day = {1990, 3, 15};
    return true;
}

bool note_no_folder(const char*, int64_t) {
    return true;
}

const AlarmStore recording_store = {record_cancel, record_set, read_own_setting, note_no_folder};

void fill_page(FuzzBytes& input, DayPage& page) {
    for (auto& line : page.lines) {
        std::memset(line, ' ', page_width);
        line[page_width] = '\0';
    }
    for (int n = first_appointment_line; n < page_lines && fuzz_more(input); ++n) {
        std::size_t length = 0;
        while (fuzz_more(input)) {
            const uint8_t byte = fuzz_byte(input);
            if (byte == '\n') break;
            if (length < page_width) page.lines[n][length++] = static_cast<char>(byte);
        }
        page.lines[n][length] = '\0';
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzBytes input{data, size, 0};
    ClockTime now{};
    now.hour = static_cast<int8_t>(fuzz_byte(input) % 24);
    now.minute = static_cast<int8_t>(fuzz_byte(input) % 60);
    DayPage page;
    fill_page(input, page);

    // The time that arming must choose: the earliest flagged one later than now.
    int chosen = -1;
    ClockTime chosen_time{};
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AppointmentLine read{};
        read_appointment_line(page.lines[n], read);
        FUZZ_REQUIRE(read.flag == 0 || read.flag == 'y' || read.flag == 'Y');
        FUZZ_REQUIRE(std::strlen(read.text) <= static_cast<std::size_t>(text_width));
        char written[page_width + 1];
        std::memcpy(written, page.lines[n], sizeof written);
        write_appointment_line(read, written);
        AppointmentLine again{};
        read_appointment_line(written, again);
        FUZZ_REQUIRE(again.has_time == read.has_time);
        FUZZ_REQUIRE(!read.has_time || same_time(again.time, read.time));
        FUZZ_REQUIRE(std::strcmp(again.text, read.text) == 0);
        if (!read.has_time) continue;
        const ClockTime time = read.time;
        FUZZ_REQUIRE(time.hour >= 0 && time.hour <= 23);
        FUZZ_REQUIRE(time.minute >= 0 && time.minute <= 59);
        if (!line_rings(read)) continue;
        // Only a line with a time and an alarm flag asks for an alarm.
        const char* line = page.lines[n];
        FUZZ_REQUIRE(std::strchr(line, ':') != nullptr);
        FUZZ_REQUIRE(std::strchr(line, 'y') != nullptr || std::strchr(line, 'Y') != nullptr);
        const bool later = minutes_of_day(time) > minutes_of_day(now);
        const bool earlier = chosen < 0 || minutes_of_day(time) < minutes_of_day(chosen_time);
        if (later && earlier) {
            chosen = n;
            chosen_time = time;
        }
    }

    calls = {};
    arm_alarm(Day{1990, 3, 15}, now, page, "/calendar", recording_store);
    if (chosen < 0) {
        FUZZ_REQUIRE(calls.count == 1 && calls.order[0] == 'c');
        return 0;
    }
    FUZZ_REQUIRE(calls.count == 1);
    FUZZ_REQUIRE(calls.order[0] == 's');
    FUZZ_REQUIRE(calls.seconds == 2);
    FUZZ_REQUIRE(calls.hours == chosen_time.hour && calls.minutes == chosen_time.minute);
    return 0;
}
