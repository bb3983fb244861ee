// Fuzzes the alarm setting reader with any bytes the setting file could hold.
//
// Input: the file's bytes.
//
// What the ringer and the arming rely on: a setting reads whole or not at all (a
// damaged one leaves the record untouched); one that reads has BCD fields in range,
// a real day or the year 0 of a one-line setting, and an absolute folder (or none
// with year 0); writing it and reading that back gives the same setting, and a
// one-line setting is never written.
#include <cstring>

#include "daypage.h"
#include "fuzz_check.h"

namespace {

bool bcd_in_range(uint8_t byte, int limit) {
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9 && (byte >> 4) * 10 + (byte & 0x0F) <= limit;
}

bool same(const AlarmSetting& a, const AlarmSetting& b) {
    return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds &&
           a.year == b.year && a.month == b.month && a.day == b.day &&
           std::strcmp(a.folder, b.folder) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static AlarmSetting setting;
    std::memset(&setting, 0x5A, sizeof setting);
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (!parse_alarm_setting(bytes, size, setting)) {
        for (std::size_t i = 0; i < sizeof setting; ++i)
            FUZZ_REQUIRE(reinterpret_cast<const uint8_t*>(&setting)[i] == 0x5A);
        return 0;
    }
    FUZZ_REQUIRE(bcd_in_range(setting.hours, 23));
    FUZZ_REQUIRE(bcd_in_range(setting.minutes, 59));
    FUZZ_REQUIRE(bcd_in_range(setting.seconds, 59));
    FUZZ_REQUIRE(std::memchr(setting.folder, '\0', sizeof setting.folder) != nullptr);

    static char written[alarm_setting_bytes];
    const std::size_t length = format_alarm_setting(setting, written);
    if (setting.year == 0) {
        FUZZ_REQUIRE(setting.month == 0 && setting.day == 0 && setting.folder[0] == '\0');
        FUZZ_REQUIRE(length == 0);
        return 0;
    }
    FUZZ_REQUIRE(setting.month >= 1 && setting.month <= 12);
    FUZZ_REQUIRE(setting.day >= 1 && setting.day <= 31);
    FUZZ_REQUIRE(setting.folder[0] == '/');
    // A folder ending in CR cannot be told from a CR LF line end, so it is not written.
    if (length == 0) {
        FUZZ_REQUIRE(setting.folder[std::strlen(setting.folder) - 1] == '\r');
        return 0;
    }
    static AlarmSetting back;
    FUZZ_REQUIRE(parse_alarm_setting(written, length, back));
    FUZZ_REQUIRE(same(back, setting));
    return 0;
}
