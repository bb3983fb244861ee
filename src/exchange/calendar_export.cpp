// Export: the days of the folder's month and page files as one iCalendar stream.
//
// Events are written one at a time between the calendar's opening and closing lines,
// so a folder of many years costs the memory of one event.
#include <dirent.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange_internal.h"
#include "files.h"
#include "import_internal.h"

namespace {

constexpr const char* usage = "usage: kalviro export [FROM [TO]] [-o FILE]";
constexpr const char* product = "-//KALVIRO//kalviro " KALVIRO_VERSION "//EN";
constexpr std::size_t utf8_note_capacity = note_lines * (note_width * 3 + 1) + 1;
constexpr std::size_t utf8_text_capacity = text_width * 3 + 1;
constexpr char end_line[] = "END:VCALENDAR\r\n";

// A DTSTART or DTEND of a day, or of a time (UTC when utc, else floating). Made from
// its text, as a parser reads it: libical will not make a time of a year past 3000
// from its fields, though its parser takes any year up to 9999.
icalproperty* time_property(const char* name, const Day& date, int hour, int minute, bool utc) {
    char text[64];
    if (hour < 0)
        std::snprintf(text, sizeof text, "%s;VALUE=DATE:%04d%02d%02d", name, date.year, date.month,
                      date.day);
    else
        std::snprintf(text, sizeof text, "%s:%04d%02d%02dT%02d%02d00%s", name, date.year,
                      date.month, date.day, hour, minute, utc ? "Z" : "");
    return icalproperty_new_from_string(text);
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
bool file_day(const char* name, bool& month_file, int32_t& day) {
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
    day = day_number(Day{static_cast<int16_t>(year + 1900), static_cast<int8_t>(month),
                         static_cast<int8_t>(mday)});
    return true;
}

// Every day that a file of the folder may hold something for, in order.
bool folder_days(std::vector<int32_t>& days) {
    DIR* folder = opendir(".");
    if (folder == nullptr) return false;
    while (const dirent* entry = readdir(folder)) {
        bool month_file = false;
        int32_t first = 0;
        if (!file_day(entry->d_name, month_file, first)) continue;
        if (!month_file) {
            days.push_back(first);
            continue;
        }
        const Day month = day_of_number(first);
        const int length = month_length(month.year, month.month);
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

bool read_range(int argc, char** argv, const std::tm& today, int32_t& from, int32_t& to,
                const char*& output, std::FILE* err) {
    from = INT32_MIN;
    to = INT32_MAX;
    output = nullptr;
    int dates = 0;
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        if (std::strcmp(argument, "-o") == 0 || std::strcmp(argument, "--output") == 0) {
            if (n + 1 == argc || argv[n + 1][0] == '\0') {
                std::fprintf(err, "kalviro export: %s needs a FILE\n%s\n", argument, usage);
                return false;
            }
            output = argv[++n];
            continue;
        }
        if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "kalviro export: unknown option %s\n%s\n", argument, usage);
            return false;
        }
        if (dates == 2) {
            std::fprintf(err, "kalviro export: at most two dates, FROM and TO\n%s\n", usage);
            return false;
        }
        Day date{};
        if (!parse_date_argument(argument, day_of(today), date)) {
            std::fprintf(err, "kalviro export: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                         argument);
            return false;
        }
        (dates++ == 0 ? from : to) = day_number(date);
    }
    if (from > to) {
        std::fprintf(err, "kalviro export: FROM is after TO\n");
        return false;
    }
    return true;
}

// The end of an all-day event of one day: the next day, except after 31 December
// 9999, where the start alone says one day (a year of five digits cannot be written).
void add_day_end(icalcomponent* event, const Day& date) {
    if (date.year >= last_year && date.month == 12 && date.day == 31) return;
    icalcomponent_add_property(event, time_property("DTEND", add_days(date, 1), -1, -1, false));
}

// A page line with text and no time: an all-day event that other calendars show on
// its day, marked so that import puts it back on the page as a line, with its flag.
icalcomponent* untimed_line_event(const Day& date, const AgendaLine& line, const char* uid,
                                  const char* summary, icaltimetype stamp) {
    if (summary[0] == '\0') return nullptr;
    icalcomponent* event = icalcomponent_vanew(ICAL_VEVENT_COMPONENT, icalproperty_new_uid(uid),
                                               icalproperty_new_dtstamp(stamp),
                                               time_property("DTSTART", date, -1, -1, false),
                                               icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT),
                                               icalproperty_new_summary(summary), nullptr);
    add_day_end(event, date);
    add_x_property(event, untimed_line_mark, "TRUE");
    if (line.held.flag != '\0') {
        const char flag[2] = {line.held.flag, '\0'};
        add_x_property(event, untimed_flag_mark, flag);
    }
    return event;
}

// A page line with a time: a timed event at its wall time as a UTC instant, an hour
// long (what most calendars give a new event; some servers refuse one of no length),
// with a display alarm at the start when flagged.
icalcomponent* timed_line_event(const Day& date, const AgendaLine& line, const char* uid,
                                const char* summary, icaltimetype stamp) {
    // The wall time of that day, with whatever clock change the zone has then.
    std::tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = line.held.time.hour;
    local.tm_min = line.held.time.minute;
    local.tm_isdst = -1;
    const time_t instant = std::mktime(&local);
    std::tm universal{};
    gmtime_r(&instant, &universal);
    // Late on 31 December 9999 west of Greenwich the instant is in a year of five
    // digits, which iCalendar cannot write: the wall time, floating, says the same here.
    const bool floating = universal.tm_year + 1900 > last_year;
    icalproperty* start =
        floating ? time_property("DTSTART", date, line.held.time.hour, line.held.time.minute, false)
                 : time_property("DTSTART", day_of(universal), universal.tm_hour, universal.tm_min,
                                 true);
    icalproperty* end = nullptr;
    if (floating) {
        // Only on 31 December 9999: an end past midnight would be a year of five digits.
        if (line.held.time.hour < 23)
            end =
                time_property("DTEND", date, line.held.time.hour + 1, line.held.time.minute, false);
    } else {
        const time_t later = instant + 3600;
        std::tm universal_end{};
        gmtime_r(&later, &universal_end);
        if (universal_end.tm_year + 1900 <= last_year)
            end = time_property("DTEND", day_of(universal_end), universal_end.tm_hour,
                                universal_end.tm_min, true);
    }

    icalcomponent* event = icalcomponent_vanew(ICAL_VEVENT_COMPONENT, icalproperty_new_uid(uid),
                                               icalproperty_new_dtstamp(stamp), start,
                                               icalproperty_new_summary(summary), nullptr);
    if (end != nullptr) icalcomponent_add_property(event, end);
    if (line.held.flag == '\0') return event;

    // A display alarm needs a description; a line with a time alone shows that.
    add_display_alarm(event, summary[0] != '\0' ? summary : line.shown);
    if (line.held.flag == 'Y') add_x_property(event, loud_mark, "TRUE");
    return event;
}

}  // namespace

void add_x_property(icalcomponent* event, const char* name, const char* value) {
    icalproperty* property = icalproperty_new_x(value);
    icalproperty_set_x_name(property, name);
    icalcomponent_add_property(event, property);
}

void add_display_alarm(icalcomponent* event, const char* description) {
    icaltriggertype trigger{};
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    icalcomponent_add_component(
        event,
        icalcomponent_vanew(ICAL_VALARM_COMPONENT, icalproperty_new_action(ICAL_ACTION_DISPLAY),
                            icalproperty_new_trigger(trigger),
                            icalproperty_new_description(description), nullptr));
}

void folder_key(const char* real_path, char (&key)[folder_key_digits + 1]) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, std::strlen(real_path), reinterpret_cast<const uint8_t*>(real_path));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    for (int n = 0; n < folder_key_digits / 2; ++n)
        std::snprintf(key + 2 * n, 3, "%02x", digest[n]);
}

void event_uid(const Day& date, int line, const char* key, char (&uid)[64]) {
    char unit[16] = "notes";
    if (line > 0) std::snprintf(unit, sizeof unit, "L%d", line);
    std::snprintf(uid, sizeof uid, "%04d%02d%02d-%s-%s@kalviro", date.year, date.month, date.day,
                  unit, key);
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

    icalcomponent* event = icalcomponent_vanew(
        ICAL_VEVENT_COMPONENT, icalproperty_new_uid(uid), icalproperty_new_dtstamp(stamp),
        time_property("DTSTART", day.date, -1, -1, false),
        icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT), icalproperty_new_summary(summary),
        icalproperty_new_description(description), nullptr);
    add_day_end(event, day.date);
    return event;
}

icalcomponent* appointment_event(const Day& date, const AgendaLine& line, const char* key,
                                 icaltimetype stamp) {
    const char* first = line.held.text;
    while (*first == ' ') ++first;
    char summary[utf8_text_capacity];
    cp437_to_utf8(first, std::strlen(first), summary, sizeof summary);
    char uid[64];
    event_uid(date, line.line, key, uid);
    icalcomponent* event = line.held.has_time ? timed_line_event(date, line, uid, summary, stamp)
                                              : untimed_line_event(date, line, uid, summary, stamp);
    // Other calendars show the summary trimmed; the mark lets import give the line back
    // as it stood.
    if (event != nullptr && first != line.held.text && summary[0] != '\0') {
        char indent[4];
        std::snprintf(indent, sizeof indent, "%d", static_cast<int>(first - line.held.text));
        add_x_property(event, indent_mark, indent);
    }
    return event;
}

namespace {

// The whole stream of the days from..to, to out, the files read through calls. False
// when out could not be written; all_read false when a file could not be read (named
// on err).
bool write_days(int32_t from, int32_t to, const std::vector<int32_t>& days, const char* key,
                icaltimetype stamp, std::FILE* out, std::FILE* err, const FileSystemCalls& calls,
                bool& all_read) {
    all_read = true;
    const char* closing = nullptr;
    bool written = put_calendar_start(out, closing);
    MonthCache cache;
    cache.year = -1;
    DayAgenda day;
    for (const int32_t number : days) {
        if (number < from || number > to) continue;
        read_day(day_of_number(number), cache, day, calls);
        if (!report_unread_files(day, "export", err)) all_read = false;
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
    return std::fflush(out) == 0 && written;
}

// The path of a FILE argument: relative ones name a file of the origin folder.
bool output_path(const char* file, int origin, std::string& path) {
    if (file[0] == '/' || origin < 0) {
        path = file;
        return true;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", origin);
    char folder[PATH_MAX];
    const ssize_t length = readlink(link, folder, sizeof folder - 1);
    if (length <= 0) return false;
    folder[length] = '\0';
    path = std::string(folder) + "/" + file;
    return true;
}

}  // namespace

int export_command(int argc, char** argv, int origin, const std::tm& today, std::FILE* out,
                   std::FILE* err, const FileSystemCalls& calls) {
    std::tm local = today;
    const time_t now = std::mktime(&local);
    int32_t from = 0;
    int32_t to = 0;
    const char* output = nullptr;
    if (!read_range(argc, argv, today, from, to, output, err)) return 2;

    char real_path[PATH_MAX];
    std::vector<int32_t> days;
    if (realpath(".", real_path) == nullptr || !folder_days(days)) {
        std::fprintf(err, "kalviro export: cannot read the calendar folder\n");
        return 1;
    }
    char key[folder_key_digits + 1];
    folder_key(real_path, key);
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());

    bool all_read = true;
    if (output == nullptr) {
        if (write_days(from, to, days, key, stamp, out, err, calls, all_read))
            return all_read ? 0 : 1;
        std::fprintf(err, "kalviro export: cannot write the calendar out\n");
        return 1;
    }
    // Into a file: the whole stream first, then one whole-file save.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&bytes, &size);
    // A file that could not be read leaves the export short: FILE stays as it was.
    bool made = stream != nullptr &&
                write_days(from, to, days, key, stamp, stream, err, calls, all_read) && all_read;
    if (stream != nullptr) made = std::fclose(stream) == 0 && made;
    std::string path;
    bool saved = made && output_path(output, origin, path);
    if (saved) saved = replace_file(path.c_str(), bytes, size);
    const int error_number = errno;
    std::free(bytes);
    if (saved) return 0;
    std::fprintf(err, "kalviro export: %s: %s (left as it was)\n", output,
                 made ? std::strerror(error_number) : "the calendar could not be made");
    return 1;
}

int run_export(int argc, char** argv, int origin) {
    return export_command(argc, argv, origin, system_wall_clock.local_time(), stdout, stderr);
}
