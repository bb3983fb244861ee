// The zone a TZID names. Calendars from other systems name zones three ways: with a
// VTIMEZONE of their own, with a name of the zone database ("Europe/Berlin"), or with
// a Windows zone name ("W. Europe Standard Time"), which ICU's table turns into one of
// the database.
#include <unicode/ucal.h>

#include <cstring>

#include "import_internal.h"

namespace {

constexpr int longest_zone_name = 128;

}  // namespace

icaltimezone* zone_of_tzid(const char* tzid, icalcomponent* calendar) {
    if (calendar != nullptr)
        if (icaltimezone* own = icalcomponent_get_timezone(calendar, tzid)) return own;
    // Some programs put a slash before a database name to say it is a global one.
    const char* name = tzid[0] == '/' ? tzid + 1 : tzid;
    if (icaltimezone* system = icaltimezone_get_builtin_timezone(name)) return system;

    UChar windows[longest_zone_name];
    int32_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length + 1 == longest_zone_name || static_cast<unsigned char>(name[length]) > 0x7F)
            return nullptr;
        windows[length] = static_cast<UChar>(name[length]);
    }
    UChar found[longest_zone_name];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t found_length =
        ucal_getTimeZoneIDForWindowsID(windows, length, nullptr, found, longest_zone_name, &status);
    if (U_FAILURE(status) || found_length <= 0 || found_length >= longest_zone_name) return nullptr;
    char database[longest_zone_name];
    for (int32_t n = 0; n < found_length; ++n) database[n] = static_cast<char>(found[n]);
    database[found_length] = '\0';
    return icaltimezone_get_builtin_timezone(database);
}
