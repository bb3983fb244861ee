// The zone a TZID names. Calendars from other systems name zones in many ways: with
// a VTIMEZONE of their own, with a name of the zone database ("Europe/Berlin"), with
// a vendor's path before such a name ("/softwarestudio.org/Olson_20011030_5/Europe/
// Berlin"), with a Windows zone name ("W. Europe Standard Time"), which ICU's table
// turns into one of the database, or with the name Windows shows for a zone ("(UTC+01:00)
// Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"), which Microsoft's published list
// turns into a Windows zone name.
//
// A VTIMEZONE that cannot be read whole is no zone: an observance without its onset
// puts every time at UTC. Then the zone of that name stands in for it, as for a TZID
// without a VTIMEZONE. One that can be read covers times from its first onset on;
// before that libical would use the first onset's TZOFFSETFROM, which exporters fill
// with anything, so there the system's zone of that name is used when there is one.
#include <unicode/ucal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import_internal.h"

namespace {

constexpr int longest_zone_name = 128;

// The names Windows shows for its zones, after the "(UTC+hh:mm) " that starts them, as
// Microsoft publishes them, with those of older Windows and Outlook ("(GMT+hh:mm) ")
// where they differ; each with the Windows zone it stands for.
struct DisplayName {
    const char* shown;
    const char* windows;
};

constexpr DisplayName display_names[] = {
    {"International Date Line West", "Dateline Standard Time"},
    {"Coordinated Universal Time-11", "UTC-11"},
    {"Midway Island, Samoa", "UTC-11"},
    {"Hawaii", "Hawaiian Standard Time"},
    {"Alaska", "Alaskan Standard Time"},
    {"Baja California", "Pacific Standard Time (Mexico)"},
    {"Tijuana, Baja California", "Pacific Standard Time (Mexico)"},
    {"Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"Pacific Time (US & Canada); Tijuana", "Pacific Standard Time"},
    {"Arizona", "US Mountain Standard Time"},
    {"Chihuahua, La Paz, Mazatlan", "Mountain Standard Time (Mexico)"},
    {"Mountain Time (US & Canada)", "Mountain Standard Time"},
    {"Central America", "Central America Standard Time"},
    {"Central Time (US & Canada)", "Central Standard Time"},
    {"Guadalajara, Mexico City, Monterrey", "Central Standard Time (Mexico)"},
    {"Saskatchewan", "Canada Central Standard Time"},
    {"Bogota, Lima, Quito, Rio Branco", "SA Pacific Standard Time"},
    {"Bogota, Lima, Quito", "SA Pacific Standard Time"},
    {"Eastern Time (US & Canada)", "Eastern Standard Time"},
    {"Indiana (East)", "US Eastern Standard Time"},
    {"Caracas", "Venezuela Standard Time"},
    {"Asuncion", "Paraguay Standard Time"},
    {"Atlantic Time (Canada)", "Atlantic Standard Time"},
    {"Cuiaba", "Central Brazilian Standard Time"},
    {"Georgetown, La Paz, Manaus, San Juan", "SA Western Standard Time"},
    {"La Paz", "SA Western Standard Time"},
    {"Santiago", "Pacific SA Standard Time"},
    {"Newfoundland", "Newfoundland Standard Time"},
    {"Brasilia", "E. South America Standard Time"},
    {"City of Buenos Aires", "Argentina Standard Time"},
    {"Buenos Aires", "Argentina Standard Time"},
    {"Cayenne, Fortaleza", "SA Eastern Standard Time"},
    {"Buenos Aires, Georgetown", "SA Eastern Standard Time"},
    {"Greenland", "Greenland Standard Time"},
    {"Montevideo", "Montevideo Standard Time"},
    {"Coordinated Universal Time-02", "UTC-02"},
    {"Azores", "Azores Standard Time"},
    {"Cabo Verde Is.", "Cape Verde Standard Time"},
    {"Cape Verde Is.", "Cape Verde Standard Time"},
    {"Casablanca", "Morocco Standard Time"},
    {"Coordinated Universal Time", "UTC"},
    {"Dublin, Edinburgh, Lisbon, London", "GMT Standard Time"},
    {"Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London", "GMT Standard Time"},
    {"Monrovia, Reykjavik", "Greenwich Standard Time"},
    {"Casablanca, Monrovia", "Greenwich Standard Time"},
    {"Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "W. Europe Standard Time"},
    {"Belgrade, Bratislava, Budapest, Ljubljana, Prague", "Central Europe Standard Time"},
    {"Brussels, Copenhagen, Madrid, Paris", "Romance Standard Time"},
    {"Sarajevo, Skopje, Warsaw, Zagreb", "Central European Standard Time"},
    {"West Central Africa", "W. Central Africa Standard Time"},
    {"Amman", "Jordan Standard Time"},
    {"Athens, Bucharest", "GTB Standard Time"},
    {"Athens, Bucharest, Istanbul", "GTB Standard Time"},
    {"Beirut", "Middle East Standard Time"},
    {"Cairo", "Egypt Standard Time"},
    {"Damascus", "Syria Standard Time"},
    {"Chisinau", "E. Europe Standard Time"},
    {"Harare, Pretoria", "South Africa Standard Time"},
    {"Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius", "FLE Standard Time"},
    {"Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius", "FLE Standard Time"},
    {"Istanbul", "Turkey Standard Time"},
    {"Jerusalem", "Israel Standard Time"},
    {"Tripoli", "Libya Standard Time"},
    {"Kaliningrad", "Kaliningrad Standard Time"},
    {"Baghdad", "Arabic Standard Time"},
    {"Kuwait, Riyadh", "Arab Standard Time"},
    {"Minsk", "Belarus Standard Time"},
    {"Moscow, St. Petersburg", "Russian Standard Time"},
    {"Moscow, St. Petersburg, Volgograd", "Russian Standard Time"},
    {"Nairobi", "E. Africa Standard Time"},
    {"Tehran", "Iran Standard Time"},
    {"Abu Dhabi, Muscat", "Arabian Standard Time"},
    {"Yerevan", "Caucasus Standard Time"},
    {"Tbilisi", "Georgian Standard Time"},
    {"Kabul", "Afghanistan Standard Time"},
    {"Ashgabat, Tashkent", "West Asia Standard Time"},
    {"Ekaterinburg", "Ekaterinburg Standard Time"},
    {"Islamabad, Karachi", "Pakistan Standard Time"},
    {"Chennai, Kolkata, Mumbai, New Delhi", "India Standard Time"},
    {"Sri Jayawardenepura", "Sri Lanka Standard Time"},
    {"Kathmandu", "Nepal Standard Time"},
    {"Astana", "Central Asia Standard Time"},
    {"Dhaka", "Bangladesh Standard Time"},
    {"Yangon (Rangoon)", "Myanmar Standard Time"},
    {"Bangkok, Hanoi, Jakarta", "SE Asia Standard Time"},
    {"Novosibirsk", "N. Central Asia Standard Time"},
    {"Krasnoyarsk", "North Asia Standard Time"},
    {"Beijing, Chongqing, Hong Kong, Urumqi", "China Standard Time"},
    {"Irkutsk", "North Asia East Standard Time"},
    {"Kuala Lumpur, Singapore", "Singapore Standard Time"},
    {"Perth", "W. Australia Standard Time"},
    {"Taipei", "Taipei Standard Time"},
    {"Ulaanbaatar", "Ulaanbaatar Standard Time"},
    {"Osaka, Sapporo, Tokyo", "Tokyo Standard Time"},
    {"Seoul", "Korea Standard Time"},
    {"Yakutsk", "Yakutsk Standard Time"},
    {"Adelaide", "Cen. Australia Standard Time"},
    {"Darwin", "AUS Central Standard Time"},
    {"Brisbane", "E. Australia Standard Time"},
    {"Canberra, Melbourne, Sydney", "AUS Eastern Standard Time"},
    {"Guam, Port Moresby", "West Pacific Standard Time"},
    {"Hobart", "Tasmania Standard Time"},
    {"Vladivostok", "Vladivostok Standard Time"},
    {"Solomon Is., New Caledonia", "Central Pacific Standard Time"},
    {"Magadan, Solomon Is., New Caledonia", "Central Pacific Standard Time"},
    {"Auckland, Wellington", "New Zealand Standard Time"},
    {"Coordinated Universal Time+12", "UTC+12"},
    {"Fiji", "Fiji Standard Time"},
    {"Fiji, Kamchatka, Marshall Is.", "Fiji Standard Time"},
    {"Nuku'alofa", "Tonga Standard Time"},
    {"Samoa", "Samoa Standard Time"},
};

// The database zone a Windows zone name stands for, through ICU's table.
icaltimezone* windows_zone(const char* name) {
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

// The zone of a database name, or of one that a vendor's path ends with: each tail
// of the name after a slash is tried, the longest first.
icaltimezone* database_zone(const char* name) {
    for (const char* tail = name; tail != nullptr;) {
        if (*tail != '\0')
            if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tail)) return zone;
        tail = std::strchr(tail, '/');
        if (tail != nullptr) ++tail;
    }
    return nullptr;
}

// A display name's leading "(UTC+05:30) " or "(GMT-05:00) " ("(UTC) " for none): its
// offset in seconds east of UTC and where the rest begins. False when it has none.
bool stated_offset(const char* name, int& offset, const char*& rest) {
    if (name[0] != '(' ||
        (std::strncmp(name + 1, "UTC", 3) != 0 && std::strncmp(name + 1, "GMT", 3) != 0))
        return false;
    const char* at = name + 4;
    offset = 0;
    if (*at == '+' || *at == '-') {
        const int sign = *at == '-' ? -1 : 1;
        int hours = 0;
        int minutes = 0;
        int used = 0;
        if (std::sscanf(at + 1, "%2d:%2d%n", &hours, &minutes, &used) != 2 || used != 5 ||
            hours > 14 || minutes > 59)
            return false;
        offset = sign * (hours * 3600 + minutes * 60);
        at += 1 + used;
    }
    if (*at != ')') return false;
    ++at;
    while (*at == ' ') ++at;
    rest = at;
    return true;
}

// A zone of one offset all year, made here; the caller frees it.
icaltimezone* fixed_zone(int offset) {
    const char sign = offset < 0 ? '-' : '+';
    const int magnitude = offset < 0 ? -offset : offset;
    char text[320];
    std::snprintf(text, sizeof text,
                  "BEGIN:VTIMEZONE\r\nTZID:UTC%c%02d:%02d\r\nBEGIN:STANDARD\r\n"
                  "DTSTART:16010101T000000\r\nTZOFFSETFROM:%c%02d%02d\r\n"
                  "TZOFFSETTO:%c%02d%02d\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
                  sign, magnitude / 3600, magnitude / 60 % 60, sign, magnitude / 3600,
                  magnitude / 60 % 60, sign, magnitude / 3600, magnitude / 60 % 60);
    icalcomponent* component = icalparser_parse_string(text);
    if (component == nullptr) return nullptr;
    icaltimezone* zone = icaltimezone_new();
    if (zone == nullptr || icaltimezone_set_component(zone, component) == 0) {
        if (zone != nullptr) icaltimezone_free(zone, 1);
        icalcomponent_free(component);
        return nullptr;
    }
    return zone;
}

// What an observance of a VTIMEZONE needs to be read: its onset and both offsets.
bool observance_whole(icalcomponent* observance) {
    return icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY) != nullptr &&
           icalcomponent_get_first_property(observance, ICAL_TZOFFSETFROM_PROPERTY) != nullptr &&
           icalcomponent_get_first_property(observance, ICAL_TZOFFSETTO_PROPERTY) != nullptr;
}

// Whether the VTIMEZONE can be read whole, and its first onset (a wall time) when so.
bool read_whole(icaltimezone* own, icaltimetype& first_onset) {
    icalcomponent* component = icaltimezone_get_component(own);
    if (component == nullptr) return false;
    bool any = false;
    first_onset = icaltime_null_time();
    for (icalcomponent* observance =
             icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
         observance != nullptr;
         observance = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(observance);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
        if (!observance_whole(observance)) return false;
        const icaltimetype onset = icalcomponent_get_dtstart(observance);
        if (icaltime_is_null_time(onset)) return false;
        if (!any || icaltime_compare(onset, first_onset) < 0) first_onset = onset;
        any = true;
    }
    return any;
}

// The zone a name stands for without the calendar's VTIMEZONE; sets built when it was
// made here from the offset a display name states, and warning then.
icaltimezone* named_zone(const char* tzid, bool& built, char (&warning)[200]) {
    if (icaltimezone* zone = database_zone(tzid)) return zone;
    if (icaltimezone* zone = windows_zone(tzid)) return zone;
    int offset = 0;
    const char* rest = nullptr;
    if (!stated_offset(tzid, offset, rest)) return nullptr;
    for (const DisplayName& name : display_names)
        if (std::strcmp(rest, name.shown) == 0)
            if (icaltimezone* zone = windows_zone(name.windows)) return zone;
    icaltimezone* zone = fixed_zone(offset);
    if (zone == nullptr) return nullptr;
    built = true;
    const int magnitude = std::abs(offset);
    std::snprintf(warning, sizeof warning,
                  "TZID \"%.60s\" names no time zone known here: read as UTC%c%02d:%02d all year",
                  tzid, offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return zone;
}

}  // namespace

TzidZone zone_of_tzid(const char* tzid, icalcomponent* calendar) {
    TzidZone found{};
    found.first_onset = icaltime_null_time();
    icaltimezone* own = calendar != nullptr ? icalcomponent_get_timezone(calendar, tzid) : nullptr;
    if (own != nullptr && read_whole(own, found.first_onset)) {
        found.zone = own;
        char ignored[200];
        bool built = false;
        icaltimezone* system = named_zone(tzid, built, ignored);
        // Only a zone of the database knows the years before the calendar's own.
        if (built)
            icaltimezone_free(system, 1);
        else
            found.before = system;
        return found;
    }
    found.zone = named_zone(tzid, found.built, found.warning);
    if (own != nullptr)
        std::snprintf(found.warning, sizeof found.warning,
                      "TZID \"%.60s\": its VTIMEZONE cannot be read whole: read as %s", tzid,
                      found.zone == nullptr ? "local time"
                      : found.built         ? "the offset its name states"
                                            : "the system's zone of that name");
    else if (found.zone == nullptr)
        std::snprintf(found.warning, sizeof found.warning,
                      "TZID \"%.60s\" names no time zone known here: read as local time", tzid);
    return found;
}
