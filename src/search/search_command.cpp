// `kalviro search TEXT [--from DATE] [--to DATE] [--json] [--regex]`: the folder's
// file names read once for the days that have a month file or a page file, those days
// read newest first, each note line and page line folded and matched.
#include <dirent.h>
#include <regex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agenda.h"
#include "cp437.h"
#include "days.h"
#include "month.h"
#include "search.h"
#include "text_trim.h"

namespace {

constexpr const char* usage =
    "usage: kalviro search TEXT [--from DATE] [--to DATE] [--json] [--regex]";

// Room for a page line's text folded, as UTF-8: a few characters fold to three (a
// ligature's letters).
constexpr std::size_t folded_capacity = text_width * 11 + 1;

struct SearchRequest {
    const char* text;
    Day from;
    Day to;
    bool json;
    bool regex;
};

struct Matcher {
    TextFold fold;
    char folded_query[1024];
    bool regex;
    regex_t compiled;
};

bool matches(Matcher& matcher, const char* cp437) {
    char folded[folded_capacity];
    fold_cp437(matcher.fold, cp437, std::strlen(cp437), folded, sizeof folded);
    if (matcher.regex) return regexec(&matcher.compiled, folded, 0, nullptr, 0) == 0;
    return std::strstr(folded, matcher.folded_query) != nullptr;
}

bool read_request(int argc, char** argv, const std::tm& now, SearchRequest& request,
                  std::FILE* err) {
    const Day today = day_of(now);
    request = {nullptr, {first_year, 1, 1}, {last_year, 12, 31}, false, false};
    bool words_only = false;
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        if (!words_only && std::strcmp(argument, "--") == 0) {
            words_only = true;
        } else if (!words_only && std::strcmp(argument, "--json") == 0) {
            request.json = true;
        } else if (!words_only && std::strcmp(argument, "--regex") == 0) {
            request.regex = true;
        } else if (!words_only &&
                   (std::strcmp(argument, "--from") == 0 || std::strcmp(argument, "--to") == 0 ||
                    std::strncmp(argument, "--from=", 7) == 0 ||
                    std::strncmp(argument, "--to=", 5) == 0)) {
            Day& bound = argument[2] == 'f' ? request.from : request.to;
            const char* equals = std::strchr(argument, '=');
            const char* value = equals != nullptr ? equals + 1 : n + 1 < argc ? argv[++n] : nullptr;
            if (value == nullptr || !parse_date_argument(value, today, bound)) {
                std::fprintf(err, "kalviro search: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                             value == nullptr || *value == '\0' ? "nothing" : value);
                return false;
            }
        } else if (!words_only && argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(
                err,
                "kalviro search: unknown option %s (-- before a TEXT that starts with -)\n%s\n",
                argument, usage);
            return false;
        } else if (request.text != nullptr) {
            std::fprintf(err, "kalviro search: one TEXT only, not also %s (quote the words)\n%s\n",
                         argument, usage);
            return false;
        } else {
            request.text = argument;
        }
    }
    if (request.text == nullptr || request.text[0] == '\0') {
        std::fprintf(err, "kalviro search: what to look for? (TEXT)\n%s\n", usage);
        return false;
    }
    if (compare_days(request.from, request.to) > 0) {
        std::fprintf(err, "kalviro search: --from is after --to\n");
        return false;
    }
    return true;
}

bool in_range(const SearchRequest& request, const Day& date) {
    return compare_days(request.from, date) <= 0 && compare_days(date, request.to) <= 0;
}

// A day a month file or a page file of the folder may hold something for.
struct DayToRead {
    int32_t number;  // day_number
    bool page;       // a page file of that day's name stands in the folder
};

// Every day in range that a month file or a page file of the folder may hold
// something for, newest first. False when the folder cannot be listed.
bool days_to_read(const OpenFolder& calendar, const SearchRequest& request,
                  std::vector<DayToRead>& days, std::FILE* err) {
    DIR* folder = list_folder(calendar);
    if (folder == nullptr) {
        std::fprintf(err, "kalviro search: cannot read the folder: %s\n", std::strerror(errno));
        return false;
    }
    while (const dirent* entry = readdir(folder)) {
        const CalendarFileName file = calendar_file_of_name(entry->d_name);
        Day date = file.date;
        if (file.kind == CalendarFileKind::page) {
            if (in_range(request, date)) days.push_back({day_number(date), true});
        } else if (file.kind == CalendarFileKind::month) {
            for (int day = 1; day <= month_length(date.year, date.month); ++day) {
                date.day = static_cast<int8_t>(day);
                if (in_range(request, date)) days.push_back({day_number(date), false});
            }
        }
    }
    closedir(folder);
    // Newest first, a day's page before its month's mention of it, which then goes.
    std::sort(days.begin(), days.end(), [](const DayToRead& a, const DayToRead& b) {
        return a.number != b.number ? a.number > b.number : a.page > b.page;
    });
    days.erase(
        std::unique(days.begin(), days.end(),
                    [](const DayToRead& a, const DayToRead& b) { return a.number == b.number; }),
        days.end());
    return true;
}

// Prints matches as it finds them; counts them for the JSON's commas.
struct Printer {
    const SearchRequest& request;
    std::FILE* out;
    long shown;
};

void open_json_item(Printer& printer, const Day& date, const char* place, int line) {
    char iso[iso_day_size];
    format_iso_day(date, iso);
    std::fputs(printer.shown > 0 ? ",\n  " : "\n  ", printer.out);
    std::fprintf(printer.out, "{\"date\": \"%s\", \"place\": \"%s\", \"line\": %d, ", iso, place,
                 line);
}

void print_note(Printer& printer, const Day& date, int line, const char* note) {
    if (printer.request.json) {
        open_json_item(printer, date, "block", line);
        std::fputs("\"text\": ", printer.out);
        put_json_string(note, printer.out);
        std::fputc('}', printer.out);
    } else {
        put_day_title(date, printer.out);
        std::fputs("  ", printer.out);
        put_utf8(note, printer.out);
        std::fputc('\n', printer.out);
    }
    ++printer.shown;
}

void print_line(Printer& printer, const Day& date, const AgendaLine& line) {
    if (printer.request.json) {
        open_json_item(printer, date, "page", line.line);
        put_json_line_fields(line, printer.out);
        std::fputc('}', printer.out);
    } else {
        // As the agenda prints a line, after the day.
        put_day_title(date, printer.out);
        std::fprintf(printer.out, "  %-*s  %c  ", shown_time_width, line.shown,
                     line.held.flag == '\0' ? ' ' : line.held.flag);
        put_utf8(line.held.text, printer.out);
        std::fputc('\n', printer.out);
    }
    ++printer.shown;
}

// One day's matches in the agenda's order: the notes, then the lines by time (those
// of one time, and those without one, in page order).
void search_day(Matcher& matcher, const DayAgenda& day, Printer& printer) {
    for (int n = 0; n < note_lines; ++n)
        if (day.notes[n][0] != '\0' && matches(matcher, day.notes[n]))
            print_note(printer, day.date, n + 1, day.notes[n]);
    TimeOrder order{};
    order_by_time(day, order);
    for (int n = 0; n < order.count; ++n) {
        const AgendaLine& line = day.lines[order.lines[n]];
        if (matches(matcher, line.held.text)) print_line(printer, day.date, line);
    }
}

// Whether a page file may hold a matching line, from its bytes alone: a page as the
// program writes it (every line of 78 characters and CR LF, the 1Ah after them) has
// each line's text in columns 11-77, so its lines are matched there without the
// line reader, and only a page with a match is read whole. Anything else (a page cut
// short or edited by hand, a file that will not open or read) may: the reader then
// reads it, and names it when it cannot.
bool page_may_match(const OpenFolder& calendar, Matcher& matcher, const Day& date,
                    const FileSystemCalls& calls) {
    char path[PATH_MAX];
    if (!stored_file_path(page_file_kind, calendar, noon_of(date), path)) return true;
    const int fd = open_regular_file(path, calls);
    if (fd < 0) return true;
    char bytes[page_file_size + 1];
    std::size_t size = 0;
    bool failed = false;
    while (size < sizeof bytes) {
        const long got = calls.read(fd, bytes + size, sizeof bytes - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    calls.close(fd);
    constexpr std::size_t line_size = page_width + 2;
    if (failed || size != page_file_size || bytes[page_file_size - 1] != '\x1A') return true;
    for (int n = 0; n < page_lines; ++n) {
        const char* line = bytes + n * line_size;
        if (line[page_width] != '\r' || line[page_width + 1] != '\n') return true;
        for (int column = 0; column < page_width; ++column)
            if (line[column] == '\r' || line[column] == '\n' || line[column] == '\x1A') return true;
    }
    for (int n = first_appointment_line; n < page_lines; ++n) {
        const char* text = bytes + n * line_size + text_column;
        const int length = static_cast<int>(
            right_trimmed(std::string_view(text, text_width), field_blanks).size());
        char held[text_width + 1];
        // A zero byte reads as a blank, as the reader makes it.
        for (int column = 0; column < length; ++column)
            held[column] = text[column] == '\0' ? ' ' : text[column];
        held[length] = '\0';
        if (matches(matcher, held)) return true;
    }
    return false;
}

// Loads the month of date into cache when it holds another, as read_day would, and
// names the month file on err when it cannot be read. False then.
bool load_month(const OpenFolder& calendar, const Day& date, MonthCache& cache, std::FILE* err,
                const FileSystemCalls& calls) {
    if (cache.year == date.year && cache.month == date.month) return true;
    cache.year = date.year;
    cache.month = date.month;
    static StoredFile month;  // a month's text is too big for the stack of a long run
    errno = 0;
    read_month_file(calendar, noon_of(date), month, calls);
    cache.found = month.found;
    if (month.found) month_from_text(month.base, cache.grid);
    if (month.end != TextEnd::read_error) return true;
    DayAgenda failed{};
    failed.date = date;
    failed.month_error = errno != 0 ? errno : EIO;
    report_unread_files(calendar, failed, "search", err);
    return false;
}

}  // namespace

int search_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                   std::FILE* out, std::FILE* err, const FileSystemCalls& calls) {
    SearchRequest request{};
    if (!read_request(argc, argv, now, request, err)) return 2;
    static Matcher matcher;  // the fold table and the pattern: 3 KB, once a run
    matcher.regex = request.regex;
    if (!make_text_fold(matcher.fold)) {
        std::fprintf(err, "kalviro search: ICU cannot fold text here\n");
        return 2;
    }
    if (!fold_utf8(request.text, request.regex, matcher.folded_query,
                   sizeof matcher.folded_query)) {
        std::fprintf(err, "kalviro search: TEXT is no UTF-8, or too long\n");
        return 2;
    }
    if (request.regex) {
        const int failure =
            regcomp(&matcher.compiled, matcher.folded_query, REG_EXTENDED | REG_NOSUB);
        if (failure != 0) {
            char message[160];
            regerror(failure, &matcher.compiled, message, sizeof message);
            std::fprintf(err, "kalviro search: %s is no regular expression: %s\n", request.text,
                         message);
            return 2;
        }
    }

    std::vector<DayToRead> days;
    bool all_read = days_to_read(calendar, request, days, err);
    Printer printer{request, out, 0};
    if (request.json) std::fputc('[', out);
    static MonthCache cache;  // a month grid, 2 KB: once a run
    cache.year = -1;
    static DayAgenda day;
    for (const DayToRead& entry : days) {
        const Day date = day_of_number(entry.number);
        if (!load_month(calendar, date, cache, err, calls)) all_read = false;
        if (entry.page && page_may_match(calendar, matcher, date, calls)) {
            read_day(calendar, date, cache, day, calls);
            if (!report_unread_files(calendar, day, "search", err)) all_read = false;
        } else {
            day.date = date;
            day.line_count = 0;
            if (cache.found)
                read_day_notes(cache.grid, date.day, day);
            else
                day = DayAgenda{date, 0, 0, {}, 0, 0, {}};
        }
        search_day(matcher, day, printer);
    }
    if (request.json) std::fputs(printer.shown > 0 ? "\n]\n" : "]\n", out);
    if (request.regex) regfree(&matcher.compiled);
    return all_read ? 0 : 1;
}

int run_search(int argc, char** argv, const OpenFolder& calendar) {
    const std::tm now = system_wall_clock.local_time();
    const int status = search_command(argc, argv, calendar, now, stdout, stderr);
    return std::fflush(stdout) == 0 ? status : 1;
}
