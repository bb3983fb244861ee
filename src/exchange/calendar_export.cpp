// Export: the days of the folder's month and page files as one iCalendar stream.
//
// Events are written one at a time between the calendar's opening and closing lines,
// so a folder of many years costs the memory of one event.
#include <dirent.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "exchange_internal.h"

namespace {

constexpr const char* usage = "usage: kalviro export [FROM [TO]]";
constexpr const char* product = "-//KALVIRO//kalviro " KALVIRO_VERSION "//EN";
constexpr std::size_t utf8_note_capacity = note_lines * (note_width * 3 + 1) + 1;
constexpr std::size_t utf8_text_capacity = text_width * 3 + 1;

icaltimetype date_value(const std::tm& date) {
    icaltimetype value = icaltime_null_date();
    value.year = date.tm_year + 1900;
    value.month = date.tm_mon + 1;
    value.day = date.tm_mday;
    return value;
}

// The note lines joined with single blanks, leading and trailing blanks dropped: what
// a calendar shows in one line.
void joined_notes(const DayAgenda& day, char (&joined)[note_lines * (note_width + 1) + 1]) {
    std::size_t length = 0;
    for (const auto& note : day.notes) {
        const char* start = note;
        while (*start == ' ') ++start;
        if (*start == '\0') continue;
        if (length > 0) joined[length++] = ' ';
        const std::size_t size = std::strlen(start);
        std::memcpy(joined + length, start, size);
        length += size;
    }
    joined[length] = '\0';
}

// The lines as the block holds them, blank ones in between kept, so that an import
// puts them back where they were.
void described_notes(const DayAgenda& day, char (&described)[utf8_note_capacity]) {
    int last = note_lines - 1;
    while (last >= 0 && day.notes[last][0] == '\0') --last;
    std::size_t length = 0;
    for (int line = 0; line <= last; ++line) {
        if (line > 0) described[length++] = '\n';
        length += cp437_to_utf8(day.notes[line], std::strlen(day.notes[line]), described + length,
                                sizeof described - length);
    }
    described[length] = '\0';
}

// A folder entry that names a month file ("CAL3.90") or a page file ("app03-15.90"),
// as its day number: day 1 of the month for a month file. False for any other name.
bool file_day(const char* name, bool& month_file, int64_t& day) {
    int month = 0;
    int mday = 0;
    int year = 0;
    char again[32];
    std::tm date{};
    if (std::sscanf(name, "CAL%d.%d", &month, &year) == 2) {
        month_file = true;
        mday = 1;
    } else if (std::sscanf(name, "app%d-%d.%d", &month, &mday, &year) == 3) {
        month_file = false;
    } else {
        return false;
    }
    if (month < 1 || month > 12 || year < 0 || year > 8099 || mday < 1) return false;
    if (mday > days_in_month(month - 1, year)) return false;
    date.tm_year = year;
    date.tm_mon = month - 1;
    date.tm_mday = mday;
    // Only the names the program itself gives count, not "CAL03.090" or "app3-15.90".
    if (month_file)
        calendar_file_name(date, again);
    else
        page_file_name(date, again);
    if (std::strcmp(again, name) != 0) return false;
    day = day_number(year + 1900, month, mday);
    return true;
}

// Every day that a file of the folder may hold something for, in order.
bool folder_days(std::vector<int64_t>& days) {
    DIR* folder = opendir(".");
    if (folder == nullptr) return false;
    while (const dirent* entry = readdir(folder)) {
        bool month_file = false;
        int64_t first = 0;
        if (!file_day(entry->d_name, month_file, first)) continue;
        if (!month_file) {
            days.push_back(first);
            continue;
        }
        const std::tm date = date_of_day_number(first);
        const int length = days_in_month(date.tm_mon, date.tm_year);
        for (int n = 0; n < length; ++n) days.push_back(first + n);
    }
    closedir(folder);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return true;
}

bool put_component(icalcomponent* component, std::FILE* out) {
    char* text = icalcomponent_as_ical_string_r(component);
    const std::size_t size = std::strlen(text);
    const bool written = std::fwrite(text, 1, size, out) == size;
    std::free(text);
    return written;
}

// The calendar's opening lines, as libical lays them out, and its closing line.
bool put_calendar_start(std::FILE* out, const char*& closing) {
    static const char end_line[] = "END:VCALENDAR\r\n";
    icalcomponent* calendar = icalcomponent_vanew(
        ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"), icalproperty_new_prodid(product),
        icalproperty_new_calscale("GREGORIAN"), nullptr);
    char* text = icalcomponent_as_ical_string_r(calendar);
    icalcomponent_free(calendar);
    const std::size_t size = std::strlen(text);
    const std::size_t end_size = sizeof end_line - 1;
    bool written = size >= end_size && std::strcmp(text + size - end_size, end_line) == 0 &&
                   std::fwrite(text, 1, size - end_size, out) == size - end_size;
    std::free(text);
    closing = end_line;
    return written;
}

bool read_range(int argc, char** argv, const std::tm& today, int64_t& from, int64_t& to,
                std::FILE* err) {
    from = INT64_MIN;
    to = INT64_MAX;
    int dates = 0;
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "kalviro export: unknown option %s\n%s\n", argument, usage);
            return false;
        }
        if (dates == 2) {
            std::fprintf(err, "kalviro export: at most two dates, FROM and TO\n%s\n", usage);
            return false;
        }
        std::tm date{};
        if (!parse_date_argument(argument, today, date)) {
            std::fprintf(err, "kalviro export: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                         argument);
            return false;
        }
        (dates++ == 0 ? from : to) = day_number_of(date);
    }
    if (from > to) {
        std::fprintf(err, "kalviro export: FROM %s is after TO %s\n", argv[1], argv[2]);
        return false;
    }
    return true;
}

}  // namespace

void folder_key(const char* real_path, char (&key)[folder_key_digits + 1]) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, std::strlen(real_path), reinterpret_cast<const uint8_t*>(real_path));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    for (int n = 0; n < folder_key_digits / 2; ++n)
        std::snprintf(key + 2 * n, 3, "%02x", digest[n]);
}

void event_uid(const std::tm& date, int line, const char* key, char (&uid)[64]) {
    char unit[16] = "notes";
    if (line > 0) std::snprintf(unit, sizeof unit, "L%d", line);
    std::snprintf(uid, sizeof uid, "%04d%02d%02d-%s-%s@kalviro", date.tm_year + 1900,
                  date.tm_mon + 1, date.tm_mday, unit, key);
}

icalcomponent* note_event(const DayAgenda& day, const char* key, icaltimetype stamp) {
    if (day.note_count == 0) return nullptr;
    char joined[note_lines * (note_width + 1) + 1];
    joined_notes(day, joined);
    char summary[utf8_note_capacity];
    cp437_to_utf8(joined, std::strlen(joined), summary, sizeof summary);
    char description[utf8_note_capacity];
    described_notes(day, description);
    char uid[64];
    event_uid(day.date, 0, key, uid);

    return icalcomponent_vanew(
        ICAL_VEVENT_COMPONENT, icalproperty_new_uid(uid), icalproperty_new_dtstamp(stamp),
        icalproperty_new_dtstart(date_value(day.date)),
        icalproperty_new_dtend(date_value(add_days(day.date, 1))),
        icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT), icalproperty_new_summary(summary),
        icalproperty_new_description(description), nullptr);
}

icalcomponent* appointment_event(const std::tm& date, const AgendaLine& line, const char* key,
                                 icaltimetype stamp) {
    if (line.hour < 0) return nullptr;
    // The wall time of that day, with whatever clock change the zone has then.
    std::tm local{};
    local.tm_year = date.tm_year;
    local.tm_mon = date.tm_mon;
    local.tm_mday = date.tm_mday;
    local.tm_hour = line.hour;
    local.tm_min = line.minute;
    local.tm_isdst = -1;
    const time_t instant = std::mktime(&local);
    const icaltimetype start =
        icaltime_from_timet_with_zone(instant, 0, icaltimezone_get_utc_timezone());

    const char* first = line.text;
    while (*first == ' ') ++first;
    char summary[utf8_text_capacity];
    cp437_to_utf8(first, std::strlen(first), summary, sizeof summary);
    char uid[64];
    event_uid(date, line.line, key, uid);

    icalcomponent* event = icalcomponent_vanew(
        ICAL_VEVENT_COMPONENT, icalproperty_new_uid(uid), icalproperty_new_dtstamp(stamp),
        icalproperty_new_dtstart(start), icalproperty_new_summary(summary), nullptr);
    if (line.alarm == '\0') return event;

    icaltriggertype trigger{};
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    // A display alarm needs a description; a line with a time alone shows that.
    icalcomponent_add_component(
        event,
        icalcomponent_vanew(ICAL_VALARM_COMPONENT, icalproperty_new_action(ICAL_ACTION_DISPLAY),
                            icalproperty_new_trigger(trigger),
                            icalproperty_new_description(summary[0] != '\0' ? summary : line.shown),
                            nullptr));
    if (line.alarm == 'Y') {
        icalproperty* loud = icalproperty_new_x("TRUE");
        icalproperty_set_x_name(loud, "X-KALVIRO-LOUD");
        icalcomponent_add_property(event, loud);
    }
    return event;
}

int export_command(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    int64_t from = 0;
    int64_t to = 0;
    if (!read_range(argc, argv, today, from, to, err)) return 2;

    char real_path[PATH_MAX];
    std::vector<int64_t> days;
    if (realpath(".", real_path) == nullptr || !folder_days(days)) {
        std::fprintf(err, "kalviro export: cannot read the calendar folder\n");
        return 1;
    }
    char key[folder_key_digits + 1];
    folder_key(real_path, key);
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());

    const char* closing = nullptr;
    bool written = put_calendar_start(out, closing);
    static MonthCache cache;
    cache.year = -1;
    static DayAgenda day;
    for (const int64_t number : days) {
        if (number < from || number > to) continue;
        read_day(date_of_day_number(number), cache, day);
        if (icalcomponent* event = note_event(day, key, stamp)) {
            written = put_component(event, out) && written;
            icalcomponent_free(event);
        }
        for (int n = 0; n < day.line_count; ++n) {
            icalcomponent* event = appointment_event(day.date, day.lines[n], key, stamp);
            if (event == nullptr) continue;
            written = put_component(event, out) && written;
            icalcomponent_free(event);
        }
    }
    written = std::fputs(closing, out) >= 0 && written;
    if (std::fflush(out) != 0 || !written) {
        std::fprintf(err, "kalviro export: cannot write the calendar out\n");
        return 1;
    }
    return 0;
}

int run_export(int argc, char** argv) {
    return export_command(argc, argv, stdout, stderr);
}
