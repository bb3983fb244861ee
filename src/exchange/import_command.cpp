// `kalviro import`: reads the whole iCalendar text first, so that a broken file
// writes nothing, then puts the events into the month and page files, one file
// at a time, each written once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "exchange.h"

namespace {

constexpr const char* usage = "usage: kalviro import FILE|- [--from DATE] [--to DATE]";
constexpr std::size_t largest_input = 64u << 20;

struct ImportRequest {
    const char* file;
    ImportRange range;
};

struct Tally {
    long imported;
    long already_there;
    long failed;
};

bool read_all(int fd, std::string& text) {
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(block, static_cast<std::size_t>(got));
        if (text.size() > largest_input) {
            errno = EFBIG;
            return false;
        }
    }
}

bool read_request(int argc, char** argv, const std::tm& now, ImportRequest& request,
                  std::FILE* err) {
    request.file = nullptr;
    request.range.from = add_days(now, 0);
    const std::tm today = request.range.from;
    const int last_day = days_in_month(today.tm_mon, today.tm_year + 1);
    request.range.to = date_of_day_number(
        day_number(today.tm_year + 1901, today.tm_mon + 1, std::min(today.tm_mday, last_day)));
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        std::tm* bound = nullptr;
        const char* value = nullptr;
        if (std::strcmp(argument, "--from") == 0 || std::strcmp(argument, "--to") == 0) {
            bound = argument[2] == 'f' ? &request.range.from : &request.range.to;
            value = n + 1 < argc ? argv[++n] : nullptr;
        } else if (std::strncmp(argument, "--from=", 7) == 0) {
            bound = &request.range.from;
            value = argument + 7;
        } else if (std::strncmp(argument, "--to=", 5) == 0) {
            bound = &request.range.to;
            value = argument + 5;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            std::fprintf(err, "kalviro import: unknown option %s\n%s\n", argument, usage);
            return false;
        } else if (request.file != nullptr) {
            std::fprintf(err, "kalviro import: one file only, not also %s\n%s\n", argument, usage);
            return false;
        } else {
            request.file = argument;
            continue;
        }
        if (value == nullptr || !parse_date_argument(value, now, *bound)) {
            std::fprintf(err, "kalviro import: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                         value == nullptr ? "nothing" : value);
            return false;
        }
    }
    if (request.file == nullptr) {
        std::fprintf(err, "kalviro import: which file? (- reads standard input)\n%s\n", usage);
        return false;
    }
    if (day_number_of(request.range.from) > day_number_of(request.range.to)) {
        std::fprintf(err, "kalviro import: --from is after --to\n");
        return false;
    }
    return true;
}

void describe(const ImportEvent& event, std::FILE* err, const char* problem) {
    char date[16];
    format_iso_date(event.date, date);
    char text[text_width * 3 + 1];
    if (event.hour >= 0) {
        cp437_to_utf8(event.text, std::strlen(event.text), text, sizeof text);
        std::fprintf(err, "kalviro import: %s %02d:%02d \"%s\" (line %d): %s\n", date, event.hour,
                     event.minute, text, static_cast<int>(event.source_line), problem);
    } else {
        std::fprintf(err, "kalviro import: %s \"", date);
        for (int n = 0; n < event.note_count; ++n) {
            cp437_to_utf8(event.notes[n], std::strlen(event.notes[n]), text, sizeof text);
            std::fprintf(err, n > 0 ? " %s" : "%s", text);
        }
        std::fprintf(err, "\" (line %d): %s\n", static_cast<int>(event.source_line), problem);
    }
}

void count(Placing placing, const ImportEvent& event, Tally& tally, long& placed_here,
           std::FILE* err) {
    if (placing == Placing::placed) {
        ++tally.imported;
        ++placed_here;
    } else if (placing == Placing::already_there) {
        ++tally.already_there;
    } else {
        ++tally.failed;
        describe(event, err,
                 event.hour >= 0 ? "no blank appointment line left on that page"
                                 : "not enough blank note lines left in that day's block");
    }
}

void lost_write(const char* name, long placed_here, Tally& tally, std::FILE* err) {
    tally.imported -= placed_here;
    tally.failed += placed_here;
    std::fprintf(err, "kalviro import: %s: %s (%ld events not imported)\n", name,
                 save_failure_message, placed_here);
}

bool same_month(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
}

void import_notes(const std::vector<ImportEvent>& events, Tally& tally, std::FILE* err) {
    static MonthGrid grid;
    static StoredFile base;  // the month file as read, for the merging save
    std::tm month{};
    long placed_here = 0;
    bool open = false;
    auto finish = [&] {
        if (!open || placed_here == 0) return;
        StoredText fresh;
        fresh_month_text(month, fresh);
        StoredText text;
        month_to_text(grid, text);
        if (write_imported(month_file_kind, month, fresh, text, base)) return;
        char name[32];
        calendar_file_name(month, name);
        lost_write(name, placed_here, tally, err);
    };
    for (const ImportEvent& event : events) {
        if (event.hour >= 0) continue;
        if (!open || !same_month(month, event.date)) {
            finish();
            // A month without a file starts as the full screen would show it, laid out
            // from the weekday of a day it knows.
            month = event.date;
            read_month_file(month, base);
            month_from_text(base.base, grid);
            placed_here = 0;
            open = true;
        }
        count(place_note_event(event, grid), event, tally, placed_here, err);
    }
    finish();
}

void import_appointments(const std::vector<ImportEvent>& events, Tally& tally, std::FILE* err) {
    DayPage page;
    StoredFile base;  // the page file as read, for the merging save
    std::tm day{};
    long placed_here = 0;
    bool open = false;
    auto finish = [&] {
        if (!open || placed_here == 0) return;
        StoredText blank;
        blank_stored_text(page_file_kind, blank);
        StoredText text;
        page_to_text(page, text);
        if (write_imported(page_file_kind, day, blank, text, base)) {
            arm_alarm_after_import(day);
            return;
        }
        char name[32];
        page_file_name(day, name);
        lost_write(name, placed_here, tally, err);
    };
    for (const ImportEvent& event : events) {
        if (event.hour < 0) continue;
        if (!open || day_number_of(day) != day_number_of(event.date)) {
            finish();
            day = event.date;
            read_page(day, base);
            page_from_text(day, base.base, page);
            placed_here = 0;
            open = true;
        }
        count(place_timed_event(event, page), event, tally, placed_here, err);
    }
    finish();
}

}  // namespace

int import_command(int argc, char** argv, int origin, const std::tm& now, std::FILE* in,
                   std::FILE* out, std::FILE* err) {
    ImportRequest request{};
    if (!read_request(argc, argv, now, request, err)) return 2;

    std::string text;
    const bool from_input = std::strcmp(request.file, "-") == 0;
    const int fd = from_input ? fileno(in) : openat(origin, request.file, O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && read_all(fd, text);
    const int error_number = errno;
    if (fd >= 0 && !from_input) ::close(fd);
    if (!read) {
        std::fprintf(err, "kalviro import: %s: %s\n", from_input ? "standard input" : request.file,
                     std::strerror(error_number));
        return 2;
    }

    std::vector<ImportEvent> events;
    ImportError error{};
    if (!read_calendar_text(text.data(), text.size(), request.range, events, error)) {
        const char* name = from_input ? "standard input" : request.file;
        if (error.line > 0)
            std::fprintf(err, "kalviro import: %s: line %d: %s\n", name,
                         static_cast<int>(error.line), error.message);
        else
            std::fprintf(err, "kalviro import: %s: %s\n", name, error.message);
        return 2;
    }
    // Each day's events in the order of their times, so that a page reads down the day.
    std::stable_sort(events.begin(), events.end(), [](const ImportEvent& a, const ImportEvent& b) {
        const int64_t day_a = day_number_of(a.date);
        const int64_t day_b = day_number_of(b.date);
        if (day_a != day_b) return day_a < day_b;
        return a.hour * 60 + a.minute < b.hour * 60 + b.minute;
    });

    Tally tally{};
    import_notes(events, tally, err);
    import_appointments(events, tally, err);
    std::fprintf(out, "imported %ld event%s (%ld already there)\n", tally.imported,
                 tally.imported == 1 ? "" : "s", tally.already_there);
    return tally.failed > 0 ? 1 : 0;
}

int run_import(int argc, char** argv, int origin) {
    const std::tm now = system_clock.local_time();
    const int status = import_command(argc, argv, origin, now, stdin, stdout, stderr);
    return std::fflush(stdout) == 0 ? status : 1;
}
