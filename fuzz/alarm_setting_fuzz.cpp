// Fuzzes the alarm setting reader with any bytes the setting file could hold.
//
// Input: the file's bytes.
//
// What the ringer and the arming rely on: a setting reads whole or not at all (a
// damaged one leaves the record untouched); one that reads has its time in range,
// a real day or the zero day of a one-line setting, and an absolute folder (or none
// with the zero day); writing it and reading that back gives the same setting, and a
// one-line setting is never written.
#include <cstring>

#include "alarm.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    AlarmSetting setting;
    std::memset(&setting, 0x5A, sizeof setting);
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (!parse_alarm_setting(bytes, size, setting)) {
        for (std::size_t i = 0; i < sizeof setting; ++i)
            FUZZ_REQUIRE(reinterpret_cast<const uint8_t*>(&setting)[i] == 0x5A);
        return 0;
    }
    FUZZ_REQUIRE(setting.time.hour >= 0 && setting.time.hour <= 23);
    FUZZ_REQUIRE(setting.time.minute >= 0 && setting.time.minute <= 59);
    FUZZ_REQUIRE(setting.seconds >= 0 && setting.seconds <= 59);
    FUZZ_REQUIRE(std::memchr(setting.folder, '\0', sizeof setting.folder) != nullptr);

    char written[alarm_setting_bytes];
    const std::size_t length = format_alarm_setting(setting, written);
    if (one_line_setting(setting)) {
        FUZZ_REQUIRE(setting.day.month == 0 && setting.day.day == 0 && setting.folder[0] == '\0');
        FUZZ_REQUIRE(length == 0);
        return 0;
    }
    FUZZ_REQUIRE(is_real_day(setting.day));
    FUZZ_REQUIRE(setting.folder[0] == '/');
    // A folder ending in CR cannot be told from a CR LF line end, so it is not written.
    if (length == 0) {
        FUZZ_REQUIRE(setting.folder[std::strlen(setting.folder) - 1] == '\r');
        return 0;
    }
    AlarmSetting back;
    FUZZ_REQUIRE(parse_alarm_setting(written, length, back));
    FUZZ_REQUIRE(same_setting(back, setting));
    return 0;
}
