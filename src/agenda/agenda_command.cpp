// `kalviro agenda`: the days from a date as text for a shell greeting, as JSON for
// other programs, or the next flagged appointment of today for a status line.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agenda.h"
#include "cp437.h"
#include "days.h"
#include "month.h"

namespace {

constexpr const char* usage =
    "usage: kalviro agenda [DATE] [--days N] [--json] | kalviro agenda --next";
// The bound also keeps the day offset small enough for the narrowing to int32_t in print_days.
constexpr long most_days = 36600;  // a hundred years

// One parsed command line, filled by read_request. When next is set the other three fields still
// hold their defaults, since read_request refuses --next beside a date, --days or --json.
struct AgendaRequest {
    Day first;
    long days;
    bool json;
    bool next;
};

// A line without a flag gets a blank in its place, so that the texts of flagged and unflagged
// lines start in the same column.
void put_alarm_flag(char alarm, std::FILE* out) {
    std::fputc(alarm == '\0' ? ' ' : alarm, out);
}

void print_day_text(const DayAgenda& day, std::FILE* out) {
    put_day_title(day.date, out);
    std::fputc('\n', out);
    for (const auto& note : day.notes) {
        if (note[0] == '\0') continue;
        put_utf8(note, out);
        std::fputc('\n', out);
    }
    TimeOrder order{};
    order_by_time(day, order);
    for (int n = 0; n < order.count; ++n) {
        const AgendaLine& line = day.lines[order.lines[n]];
        // The time is padded to shown_time_width, which lines up what follows; a longer one would
        // be printed whole, not cut.
        std::fprintf(out, "%-*s", shown_time_width, line.shown);
        // A line with neither flag nor text ends after its time column. One with a flag alone gets
        // the flag but not the blanks that lead to a text.
        if (line.held.flag == '\0' && line.held.text[0] == '\0') {
            std::fputc('\n', out);
            continue;
        }
        std::fputs("  ", out);
        put_alarm_flag(line.held.flag, out);
        if (line.held.text[0] != '\0') {
            std::fputs("  ", out);
            put_utf8(line.held.text, out);
        }
        std::fputc('\n', out);
    }
}

void print_day_json(const DayAgenda& day, std::FILE* out) {
    char date[iso_day_size];
    format_iso_day(day.date, date);
    std::fprintf(out, "  {\"date\": \"%s\", \"notes\": [", date);
    // Empty notes are skipped, so the comma depends on whether a note has been printed, not on the
    // index. The appointments below are all printed, and there n > 0 is enough.
    bool first = true;
    for (const auto& note : day.notes) {
        if (note[0] == '\0') continue;
        if (!first) std::fputs(", ", out);
        first = false;
        put_json_string(note, out);
    }
    std::fputs("], \"appointments\": [", out);
    TimeOrder order{};
    order_by_time(day, order);
    for (int n = 0; n < order.count; ++n) {
        if (n > 0) std::fputs(", ", out);
        std::fputc('{', out);
        put_json_line_fields(day.lines[order.lines[n]], out);
        std::fputc('}', out);
    }
    std::fputs("]}", out);
}

// False when a file could not be read.
bool print_days(const OpenFolder& folder, const AgendaRequest& request, std::FILE* out,
                std::FILE* err, const FileSystemCalls& calls) {
    MonthCache cache;
    // The cache is declared without an initialiser, so its year must be set before the first
    // read_day. The same cache then serves every day of the run.
    cache.year = -1;
    DayAgenda day;
    int shown = 0;
    bool all_read = true;
    if (request.json) std::fputc('[', out);
    for (long n = 0; n < request.days; ++n) {
        read_day(folder, add_days(request.first, static_cast<int32_t>(n)), cache, day, calls);
        // This comes before the test for an empty day: a day that shows nothing because its file
        // could not be read must still be reported and turn the exit status to 1.
        if (!report_unread_files(folder, day, "agenda", err)) all_read = false;
        if (!day_has_something(day)) continue;
        if (request.json) {
            // Separators go by the days printed, not by n, because empty days are skipped. If only
            // the second and third of three days hold something, the second follows "[" and a line
            // end, and the third follows a comma.
            std::fputs(shown > 0 ? ",\n" : "\n", out);
            print_day_json(day, out);
        } else {
            if (shown > 0) std::fputc('\n', out);
            print_day_text(day, out);
        }
        ++shown;
    }
    // With no day printed the output is "[]" and a line end, still a valid JSON array.
    if (request.json) std::fputs(shown > 0 ? "\n]\n" : "]\n", out);
    return all_read;
}

// The flagged line of today with the earliest time still to come (the first in page
// order among equals), as a status line shows it. False when a file could not be read.
bool print_next(const OpenFolder& folder, const std::tm& now, std::FILE* out, std::FILE* err,
                const FileSystemCalls& calls) {
    MonthCache cache;
    cache.year = -1;
    DayAgenda day;
    read_day(folder, day_of(now), cache, day, calls);
    const bool all_read = report_unread_files(folder, day, "agenda", err);
    // Times are compared in whole minutes of today, so the search ends at midnight and tomorrow's
    // lines are not considered.
    const int now_minutes = minutes_of_day(clock_time_of(now));
    const AgendaLine* next = nullptr;
    for (int n = 0; n < day.line_count; ++n) {
        const AgendaLine& line = day.lines[n];
        if (!line_rings(line.held)) continue;
        const int minutes = minutes_of_day(line.held.time);
        // A line of the current minute counts as past. At 14:30 (870) a line for 14:30 is passed
        // over, while one for 15:00 (900) is printed with "in 30 min".
        if (minutes <= now_minutes) continue;
        if (next == nullptr || minutes < minutes_of_day(next->held.time)) next = &line;
    }
    // With nothing left to ring, nothing is printed, and the status tells only whether the files
    // could be read.
    if (next == nullptr) return all_read;
    std::fputs(next->shown, out);
    if (next->held.text[0] != '\0') {
        std::fputs("  ", out);
        put_utf8(next->held.text, out);
    }
    std::fprintf(out, " (in %d min)\n", minutes_of_day(next->held.time) - now_minutes);
    return all_read;
}

bool read_day_count(const char* text, long& days) {
    // strtol would accept leading blanks and a sign, so the first character must be a digit. This
    // also turns away a missing or empty count.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an older error
    // must be cleared first. On a false return days may already be overwritten; read_request then
    // gives up.
    errno = 0;
    days = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && days >= 1 && days <= most_days;
}

// Reads the arguments; false after saying what is wrong on err.
bool read_request(int argc, char** argv, const std::tm& now, AgendaRequest& request,
                  std::FILE* err) {
    request = {day_of(now), 1, false, false};
    bool dated = false;
    bool counted = false;
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        const char* count = nullptr;
        if (std::strcmp(argument, "--json") == 0) {
            request.json = true;
        } else if (std::strcmp(argument, "--next") == 0) {
            request.next = true;
        } else if (std::strcmp(argument, "--days") == 0 ||
                   std::strncmp(argument, "--days=", 7) == 0) {
            // "--days" has six characters, so index 6 holds either "=" or the closing zero byte.
            // In the second form the next argument is consumed as the count, and nullptr stands
            // for one that is not there.
            count = argument[6] == '=' ? argument + 7 : (n + 1 < argc ? argv[++n] : nullptr);
            if (!read_day_count(count, request.days)) {
                std::fprintf(err, "kalviro agenda: --days takes a number of days from 1 to %ld\n",
                             most_days);
                return false;
            }
            // The flag is needed because "--days 1" leaves the same value as the default, yet must
            // still clash with --next. The dated flag does likewise for today's date.
            counted = true;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "kalviro agenda: unknown option %s\n%s\n", argument, usage);
            return false;
        } else if (dated) {
            std::fprintf(err, "kalviro agenda: one date only, not also %s\n%s\n", argument, usage);
            return false;
        } else {
            if (!parse_date_argument(argument, day_of(now), request.first)) {
                std::fprintf(err, "kalviro agenda: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                             argument);
                return false;
            }
            dated = true;
        }
    }
    // Checked after the loop, so that the order of the arguments does not matter.
    if (request.next && (dated || counted || request.json)) {
        std::fprintf(err, "kalviro agenda: --next stands alone\n%s\n", usage);
        return false;
    }
    return true;
}

}  // namespace

// ---- The pieces search prints with too -------------------------------------------------

namespace {

constexpr const char* weekday_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr const char* month_titles[12] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};

// A page line's text (67 characters) as UTF-8 takes at most three bytes a character.
constexpr std::size_t utf8_capacity = text_width * 3 + 1;

// Where a line stands in time order: lines without a time come after all that have one.
int order_key(const AgendaLine& line) {
    // 24 * 60 is 1440, one more than 23:59 gives (1439).
    return line.held.has_time ? minutes_of_day(line.held.time) : 24 * 60;
}

}  // namespace

void put_utf8(const char* cp437, std::FILE* out) {
    char text[utf8_capacity];
    cp437_to_utf8(cp437, std::strlen(cp437), text, sizeof text);
    std::fputs(text, out);
}

// The glyph table turns every control byte into a printable glyph, but they are
// escaped all the same.
void put_json_string(const char* cp437, std::FILE* out) {
    char text[utf8_capacity];
    cp437_to_utf8(cp437, std::strlen(cp437), text, sizeof text);
    std::fputc('"', out);
    for (const char* at = text; *at != '\0'; ++at) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // bytes below; the unsigned value lets them through unescaped.
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '"' || byte == '\\')
            std::fprintf(out, "\\%c", byte);
        else if (byte < 0x20)
            std::fprintf(out, "\\u%04x", byte);
        else
            std::fputc(byte, out);
    }
    std::fputc('"', out);
}

void put_day_title(const Day& date, std::FILE* out) {
    std::fprintf(out, "%s %d %s %d", weekday_names[weekday_of(date)], date.day,
                 month_titles[date.month - 1], date.year);
}

void put_json_line_fields(const AgendaLine& line, std::FILE* out) {
    char time[16] = "";
    if (line.held.has_time)
        std::snprintf(time, sizeof time, "%02d:%02d", line.held.time.hour, line.held.time.minute);
    // A line without a flag has a zero byte here, which makes this the empty string.
    const char alarm[2] = {line.held.flag, '\0'};
    std::fprintf(out, "\"time\": \"%s\", \"shown\": ", time);
    put_json_string(line.shown, out);
    std::fprintf(out, ", \"alarm\": \"%s\", \"text\": ", alarm);
    put_json_string(line.held.text, out);
}

// An insertion sort, stable, over at most 21 lines.
void order_by_time(const DayAgenda& day, TimeOrder& order) {
    order.count = 0;
    for (int16_t n = 0; n < day.line_count; ++n) {
        int at = order.count++;
        // Only a strictly later line moves up, which keeps equal times in page order. For lines at
        // 15:00, without a time and at 09:30 the keys are 900, 1440 and 570; the third moves past
        // both, giving the indexes 2, 0, 1.
        while (at > 0 && order_key(day.lines[order.lines[at - 1]]) > order_key(day.lines[n])) {
            order.lines[at] = order.lines[at - 1];
            --at;
        }
        order.lines[at] = n;
    }
}

int agenda_command(int argc, char** argv, const OpenFolder& folder, const std::tm& now,
                   std::FILE* out, std::FILE* err, const FileSystemCalls& calls) {
    AgendaRequest request{};
    if (!read_request(argc, argv, now, request, err)) return 2;
    const bool all_read = request.next ? print_next(folder, now, out, err, calls)
                                       : print_days(folder, request, out, err, calls);
    return all_read ? 0 : 1;
}

int run_agenda(int argc, char** argv, const OpenFolder& folder) {
    // The clock is read once, so the day and the minute come from the same moment.
    const std::tm now = system_wall_clock.local_time();
    const int status = agenda_command(argc, argv, folder, now, stdout, stderr);
    // Output may sit in the buffer until here, so a failed write, as on a full disk, may first
    // show in the flush. It then makes the status 1, whatever the command returned.
    return std::fflush(stdout) == 0 ? status : 1;
}
