// Fuzzes the alarm reader and the arming of the alarm with any appointment lines.
//
// Input: two bytes that choose now (hour, minute), then the appointment lines,
// split at LF: each gives at most 78 bytes to one of lines 4-24, zero-terminated
// (a zero byte in it ends it early). The other lines of the page are blanks.
//
// What the rest of the program relies on: a line gives no alarm or a time of day
// (hours 0-23, minutes 0-59); arming calls cancel and then set once, with BCD digits
// and 02h seconds, for the earliest flagged time later than now, and with none
// cancels at most once (the folder armed the setting it reads).
#include <cstring>
#include <ctime>

#include "daypage.h"
#include "fuzz_check.h"

namespace {

struct ClockCalls {
    int count;
    char order[4];  // 'c' cancel, 's' set
    uint8_t hours, minutes, seconds;
};

ClockCalls calls;

std::tm fixed_now() {
    return {};
}
void record_cancel() {
    if (calls.count < 4) calls.order[calls.count] = 'c';
    ++calls.count;
}
void record_set(const AlarmSetting& setting) {
    if (calls.count < 4) calls.order[calls.count] = 's';
    ++calls.count;
    calls.hours = setting.hours;
    calls.minutes = setting.minutes;
    calls.seconds = setting.seconds;
}
// The setting in place names the folder arming from, so a page with nothing to arm
// takes it back.
bool read_own_setting(AlarmSetting& setting) {
    setting = {};
    std::strcpy(setting.folder, "/calendar");
    setting.year = 1990;
    return true;
}

const Clock recording_clock = {fixed_now, record_cancel, record_set, read_own_setting};

// The value of a BCD byte whose digits are both 0-9; -1 otherwise.
int from_bcd(uint8_t byte) {
    const int tens = byte >> 4;
    const int units = byte & 0x0F;
    if (tens > 9 || units > 9) return -1;
    return tens * 10 + units;
}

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
    std::tm now{};
    now.tm_hour = fuzz_byte(input) % 24;
    now.tm_min = fuzz_byte(input) % 60;
    static DayPage page;
    fill_page(input, page);

    // The time that arming must choose: the earliest flagged one later than now.
    int chosen = -1;
    AlarmTime chosen_time{};
    for (int n = first_appointment_line; n < page_lines; ++n) {
        AlarmTime time{-1, -1};
        if (!read_alarm_line(page.lines[n], time)) continue;
        FUZZ_REQUIRE(time.hour >= 0 && time.hour <= 23);
        FUZZ_REQUIRE(time.minute >= 0 && time.minute <= 59);
        // Only a line with a time and an alarm flag asks for an alarm.
        const char* line = page.lines[n];
        FUZZ_REQUIRE(std::strchr(line, ':') != nullptr);
        FUZZ_REQUIRE(std::strchr(line, 'y') != nullptr || std::strchr(line, 'Y') != nullptr);
        const bool later =
            time.hour > now.tm_hour || (time.hour == now.tm_hour && time.minute > now.tm_min);
        const bool earlier =
            chosen < 0 || time.hour * 60 + time.minute < chosen_time.hour * 60 + chosen_time.minute;
        if (later && earlier) {
            chosen = n;
            chosen_time = time;
        }
    }

    calls = {};
    arm_alarm(now, page, "/calendar", recording_clock);
    if (chosen < 0) {
        FUZZ_REQUIRE(calls.count == 1 && calls.order[0] == 'c');
        return 0;
    }
    FUZZ_REQUIRE(calls.count == 2);
    FUZZ_REQUIRE(calls.order[0] == 'c' && calls.order[1] == 's');
    const int hours = from_bcd(calls.hours);
    const int minutes = from_bcd(calls.minutes);
    FUZZ_REQUIRE(hours >= 0 && hours <= 23);
    FUZZ_REQUIRE(minutes >= 0 && minutes <= 59);
    FUZZ_REQUIRE(calls.seconds == 0x02);
    FUZZ_REQUIRE(hours == chosen_time.hour && minutes == chosen_time.minute);
    return 0;
}
