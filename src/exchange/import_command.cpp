// `kalviro import`: reads the whole iCalendar text first, so that a broken file
// writes nothing, then puts the events into the month and page files, one file
// at a time, each written once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "import_internal.h"
#include "state.h"

namespace {

// Control runs from the arguments through reading and parsing the whole input to sorting, placing
// and reporting, and a failure before placing ends with status 2. Sorting by day comes first
// because both placing passes keep one file open and write it when the month or day changes. The
// block pass runs before the page pass, since it hands on the all-day events its blocks can't
// hold. Everything shares one ImportRun, whose outcomes and to_page vectors are indexed like the
// sorted events, so the events must not be reordered once it is set up.
constexpr const char* usage =
    "usage: kalviro import FILE|- [--from DATE] [--to DATE] [--dry-run] [--verbose]";
// 67,108,864 bytes. An input of exactly this size is still accepted; one byte more is refused.
constexpr std::size_t largest_input = 64u << 20;

// Must start out value-initialised: read_request sets the flags to true when it meets their
// options but never sets them to false.
struct ImportRequest {
    // Points into argv, not a copy; "-" means standard input.
    const char* file;
    ImportRange range;
    bool dry_run;  // say where each event would go, write nothing
    bool verbose;  // name each event whose text was cut or transliterated
};

struct Tally {
    // Goes down again when a file's write fails, see lost_write.
    long imported;
    // Not a loss: these events leave the exit status at 0.
    long already_there;
    long skipped;  // events or occurrences not imported, each named
    // Counts events placed on a page only; one placed in a block keeps its whole text there.
    long cut;
    long transliterated;
    bool failed;  // a file could not be written
};

// A message about the file's text, with each control character it quotes shown as
// an escape (\n, \x1B), so that a message is one line and sends the terminal
// nothing.
void say(std::FILE* err, const char* name, int32_t line, const char* message) {
    std::fprintf(err, "kalviro import: %s: ", name);
    if (line > 0) std::fprintf(err, "line %d: ", static_cast<int>(line));
    for (const char* at = message; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '\n')
            std::fputs("\\n", err);
        else if (byte == '\r')
            std::fputs("\\r", err);
        else if (byte == '\t')
            std::fputs("\\t", err);
        else if (byte < 0x20 || byte == 0x7F)
            std::fprintf(err, "\\x%02X", byte);
        else
            std::fputc(byte, err);
    }
    std::fputc('\n', err);
}

// Appends fd's bytes to text until end of input. On false, errno holds the reason for the caller's
// message, and text may hold a part of the input.
bool read_all(int fd, std::string& text) {
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(block, static_cast<std::size_t>(got));
        // Checked after each block, so text exceeds the limit by at most one block before reading
        // stops, even on an endless pipe.
        if (text.size() > largest_input) {
            // No system call failed here, so errno is set by hand to give the caller's strerror a
            // fitting reason.
            errno = EFBIG;
            return false;
        }
    }
}

// Fills request from the arguments, or prints the reason to err and returns false. Options and the
// file may come in any order, and a repeated --from or --to replaces the earlier one.
bool read_request(int argc, char** argv, const std::tm& now, ImportRequest& request,
                  std::FILE* err) {
    request.file = nullptr;
    const Day today = day_of(now);
    request.range.from = today;
    const int next_year = today.year + 1;
    // Without --to the range ends on the same day next year, cut to that month's length: from 29
    // February it ends on 28 February, as the next year has only 28 days there.
    request.range.to = {
        static_cast<int16_t>(next_year), today.month,
        static_cast<int8_t>(std::min<int>(today.day, month_length(next_year, today.month)))};
    for (int n = 1; n < argc; ++n) {
        const char* argument = argv[n];
        Day* bound = nullptr;
        const char* value = nullptr;
        if (std::strcmp(argument, "--from") == 0 || std::strcmp(argument, "--to") == 0) {
            // The third character tells the two apart: "--from" has 'f' there, "--to" has 't'.
            bound = argument[2] == 'f' ? &request.range.from : &request.range.to;
            // The value is the next argument, and ++n keeps the loop from taking it for the file.
            // As the last argument the option has no value, which is reported below as "nothing".
            value = n + 1 < argc ? argv[++n] : nullptr;
        } else if (std::strncmp(argument, "--from=", 7) == 0) {
            bound = &request.range.from;
            value = argument + 7;
        } else if (std::strncmp(argument, "--to=", 5) == 0) {
            bound = &request.range.to;
            value = argument + 5;
        } else if (std::strcmp(argument, "--dry-run") == 0) {
            request.dry_run = true;
            continue;
        } else if (std::strcmp(argument, "--verbose") == 0) {
            request.verbose = true;
            continue;
        } else if (argument[0] == '-' && argument[1] != '\0') {
            // A lone "-" gets past this test and becomes the file. A file whose name starts with
            // '-' needs a path in front, such as ./-name.
            std::fprintf(err, "kalviro import: unknown option %s\n%s\n", argument, usage);
            return false;
        } else if (request.file != nullptr) {
            std::fprintf(err, "kalviro import: one file only, not also %s\n%s\n", argument, usage);
            return false;
        } else {
            request.file = argument;
            continue;
        }
        // Only the date options get here, as the other branches continue or return. The bound they
        // chose is filled in place.
        if (value == nullptr || !parse_date_argument(value, today, *bound)) {
            std::fprintf(err, "kalviro import: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                         value == nullptr ? "nothing" : value);
            return false;
        }
    }
    if (request.file == nullptr) {
        std::fprintf(err, "kalviro import: which file? (- reads standard input)\n%s\n", usage);
        return false;
    }
    // Equal days pass and give a range of one day. The default end doesn't move with --from, so a
    // --from more than a year ahead needs its own --to.
    if (compare_days(request.range.from, request.range.to) > 0) {
        std::fprintf(err, "kalviro import: --from is after --to\n");
        return false;
    }
    return true;
}

// The run of one import: what it read, where each event went, and where it reports.
struct ImportRun {
    const OpenFolder& calendar;  // where the events go
    const ImportRequest& request;
    const char* name;  // the file's name in messages
    CalendarReading& reading;
    std::vector<PlacedAt> outcomes;  // one for each event, in the events' order
    std::vector<bool> to_page;       // events that go onto their day's page
    Tally tally;
    std::FILE* out;
    std::FILE* err;
};

// The event's day, time (or "all day") and its first words, in UTF-8.
void event_words(const ImportEvent& event, char (&words)[256]) {
    // Page text is shown when there is some; an all-day event without it shows its note lines
    // joined with blanks. The buffers allow for three UTF-8 bytes per code page character and for
    // a blank between note lines, and snprintf cuts what words can't hold.
    char date[iso_day_size];
    format_iso_day(event.date, date);
    char text[text_width * 3 + 1];
    char joined[note_lines * (note_width + 1) + 1] = "";
    const char* shown = event.text;
    if (!event.has_time && event.text[0] == '\0') {
        for (int n = 0; n < event.note_count; ++n) {
            if (n > 0) std::strcat(joined, " ");
            std::strcat(joined, event.notes[n]);
        }
        shown = joined;
    }
    cp437_to_utf8(shown, std::strlen(shown), text, sizeof text);
    if (event.has_time)
        std::snprintf(words, sizeof words, "%s %02d:%02d \"%s\"", date, event.time.hour,
                      event.time.minute, text);
    else
        std::snprintf(words, sizeof words, "%s \"%s\"", date, text);
}

// Names one event on err by its day, words and source line, followed by problem.
void describe(const ImportEvent& event, std::FILE* err, const char* problem) {
    char words[256];
    event_words(event, words);
    std::fprintf(err, "kalviro import: %s (line %d): %s\n", words,
                 static_cast<int>(event.source_line), problem);
}

// Records the final outcome of one event and adds it to the totals. It must run once per event:
// the block pass leaves out those it sends to the page, and the page pass counts them. placed_here
// is the caller's count for the file now open, which lost_write needs if the write fails.
void count(ImportRun& run, std::size_t index, PlacedAt placed, long& placed_here) {
    const ImportEvent& event = run.reading.events[index];
    run.outcomes[index] = placed;
    if (placed.placing == Placing::placed) {
        ++run.tally.imported;
        ++placed_here;
        // Only the page's text columns lose words, so an event that found room in its block isn't
        // counted as cut even when text_cut is set.
        if (placed.on_page && event.text_cut) ++run.tally.cut;
        if (event.transliterated) ++run.tally.transliterated;
    } else if (placed.placing == Placing::already_there) {
        ++run.tally.already_there;
    } else {
        ++run.tally.skipped;
        // Occurrences share their VEVENT's source, so the misfits of a recurring event add up in
        // one place for show_unfit.
        EventSource& source = run.reading.sources[static_cast<std::size_t>(event.source)];
        const int64_t day = day_number(event.date);
        // While unfit is 0 the first and last days hold nothing to compare with, so the first
        // misfit sets both. That is why unfit is raised only after these two tests.
        if (source.unfit == 0 || day < source.unfit_first) source.unfit_first = day;
        if (source.unfit == 0 || day > source.unfit_last) source.unfit_last = day;
        ++source.unfit;
        // An event of many days is named once, at the end.
        if (!source.many) describe(event, run.err, "no blank appointment line left on that page");
    }
}

// When a save wrote nothing: the reason, the system's or what the save found.
void lost_write(ImportRun& run, const char* file, long placed_here, SaveOutcome outcome,
                int error) {
    run.tally.imported -= placed_here;
    run.tally.skipped += placed_here;
    run.tally.failed = true;
    std::fprintf(run.err, "kalviro import: %s: %s: %s (%ld %s not imported)\n", file,
                 save_failure_message, save_failure_reason(outcome, error), placed_here,
                 placed_here == 1 ? "event" : "events");
}

// The year counts too: a yearly event can bring the same month of two years next to each other.
bool same_month(const Day& a, const Day& b) {
    return a.year == b.year && a.month == b.month;
}

// All-day events into their blocks; those whose text needs more lines than the block
// has free go onto the page instead.
void import_notes(ImportRun& run) {
    MonthGrid grid;
    StoredFile base;  // the month file as read, for the merging save
    std::tm month{};
    long placed_here = 0;
    bool open = false;
    auto finish = [&] {
        if (!open || placed_here == 0 || run.request.dry_run) return;
        const SaveOutcome outcome = save_month(run.calendar, month, grid, base);
        if (outcome == SaveOutcome::saved) return;
        const int error = errno;
        char file[32];
        calendar_file_name(month, file);
        lost_write(run, file, placed_here, outcome, error);
    };
    for (std::size_t n = 0; n < run.reading.events.size(); ++n) {
        const ImportEvent& event = run.reading.events[n];
        if (event.has_time || event.untimed_line) continue;
        if (!open || !same_month(day_of(month), event.date)) {
            finish();
            // A month without a file starts as the full screen would show it, laid out
            // from the weekday of a day it knows.
            month = noon_of(event.date);
            read_month_file(run.calendar, month, base);
            month_from_text(base.base, grid);
            placed_here = 0;
            open = true;
        }
        const PlacedAt placed = place_in_block(event, grid);
        if (placed.placing == Placing::no_room)
            run.to_page[n] = true;
        else
            count(run, n, placed, placed_here);
    }
    finish();
}

void import_page_lines(ImportRun& run) {
    DayPage page;
    StoredFile base;  // the page file as read, for the merging save
    std::tm day{};
    long placed_here = 0;
    bool open = false;
    auto finish = [&] {
        if (!open || placed_here == 0 || run.request.dry_run) return;
        const SaveOutcome outcome = save_page(run.calendar, day, page, base);
        if (outcome == SaveOutcome::saved) {
            arm_alarm_after_import(run.calendar, day);
            return;
        }
        const int error = errno;
        char file[32];
        page_file_name(day, file);
        lost_write(run, file, placed_here, outcome, error);
    };
    for (std::size_t n = 0; n < run.reading.events.size(); ++n) {
        const ImportEvent& event = run.reading.events[n];
        if (!run.to_page[n]) continue;
        if (!open || !same_day(day_of(day), event.date)) {
            finish();
            day = noon_of(event.date);
            read_page(run.calendar, day, base);
            page_from_text(day, base.base, page);
            placed_here = 0;
            open = true;
        }
        count(run, n, place_on_page(event, page), placed_here);
    }
    finish();
}

// For --dry-run: each event, where it would go and what it would lose.
void show_plan(const ImportRun& run) {
    for (std::size_t n = 0; n < run.reading.events.size(); ++n) {
        const ImportEvent& event = run.reading.events[n];
        const PlacedAt& placed = run.outcomes[n];
        char words[256];
        event_words(event, words);
        char where[48];
        if (placed.on_page)
            std::snprintf(where, sizeof where, "page line %d%s", placed.line,
                          event.has_time ? "" : ", no time");
        else
            std::snprintf(where, sizeof where, "block line%s %d-%d",
                          event.note_count > 1 ? "s" : "", placed.line,
                          placed.line + event.note_count - 1);
        if (placed.placing == Placing::placed)
            std::fprintf(run.out, "%s: %s%s%s\n", words, where,
                         placed.on_page && event.text_cut ? ", cut" : "",
                         event.transliterated ? ", transliterated" : "");
        else if (placed.placing == Placing::already_there)
            std::fprintf(run.out, "%s: already there (%s)\n", words, where);
        else
            std::fprintf(run.out, "%s: skipped, no blank line left on that page\n", words);
    }
}

// For --verbose: each event placed whose text was cut or transliterated.
void show_changed(const ImportRun& run) {
    for (std::size_t n = 0; n < run.reading.events.size(); ++n) {
        const ImportEvent& event = run.reading.events[n];
        const PlacedAt& placed = run.outcomes[n];
        if (placed.placing != Placing::placed) continue;
        // The same test as in count, so the events named here are those the summary counts as cut
        // or transliterated.
        const bool cut = placed.on_page && event.text_cut;
        if (!cut && !event.transliterated) continue;
        describe(event, run.err,
                 cut && event.transliterated ? "cut and transliterated"
                 : cut                       ? "cut at the last word that fits"
                                             : "transliterated");
    }
}

// Once for each event of many days some of which found no room.
void show_unfit(const ImportRun& run) {
    for (const EventSource& source : run.reading.sources) {
        // An event that isn't of many days was already named by count when it found no room.
        if (source.unfit == 0 || !source.many) continue;
        char first[iso_day_size];
        char last[iso_day_size];
        format_iso_day(day_of_number(static_cast<int32_t>(source.unfit_first)), first);
        format_iso_day(day_of_number(static_cast<int32_t>(source.unfit_last)), last);
        std::fprintf(
            run.err,
            "kalviro import: %s: line %d: UID %s: %s%ld occurrence%s did not fit, %s..%s\n",
            run.name, static_cast<int>(source.line), source.uid[0] != '\0' ? source.uid : "none",
            source.unfit_more ? "more than " : "", source.unfit, source.unfit == 1 ? "" : "s",
            first, last);
    }
}

// When nothing fell within the days imported but events lie outside them: how many,
// the days they span, and how to name other days.
void show_outside(const ImportRun& run) {
    if (run.tally.imported > 0 || run.tally.already_there > 0) return;
    long count = 0;
    int64_t first = INT64_MAX;
    int64_t last = INT64_MIN;
    for (const EventSource& source : run.reading.sources) {
        if (!source.outside) continue;
        ++count;
        first = std::min(first, source.first_day);
        last = std::max(last, source.last_day);
    }
    if (count == 0) return;
    // The days the files can hold are the days there are to name.
    first = std::max<int64_t>(first, day_number(Day{first_year, 1, 1}));
    if (last != INT64_MAX) last = std::min<int64_t>(last, day_number(Day{last_year, 12, 31}));
    char from[iso_day_size];
    char to[iso_day_size];
    char first_day[iso_day_size];
    format_iso_day(run.request.range.from, from);
    format_iso_day(run.request.range.to, to);
    format_iso_day(day_of_number(static_cast<int32_t>(first)), first_day);
    char span[48];
    if (last == INT64_MAX) {
        std::snprintf(span, sizeof span, "from %s on", first_day);
    } else {
        char last_day[iso_day_size];
        format_iso_day(day_of_number(static_cast<int32_t>(last)), last_day);
        std::snprintf(span, sizeof span, "from %s to %s", first_day, last_day);
    }
    std::fprintf(run.out,
                 "%ld event%s outside %s..%s, %s: name the days with --from DATE and --to DATE\n",
                 count, count == 1 ? " lies" : "s lie", from, to, span);
}

// Each day's events in the order of their times, those without one after them, so
// that a page reads down the day.
void sort_by_time(std::vector<ImportEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const ImportEvent& a, const ImportEvent& b) {
        const int order = compare_days(a.date, b.date);
        if (order != 0) return order < 0;
        // Timed events give 0 to 1439, so 1440 puts those without a time after 23:59. The stable
        // sort keeps events of equal time in the order they were read.
        const int minutes_a = a.has_time ? minutes_of_day(a.time) : 24 * 60;
        const int minutes_b = b.has_time ? minutes_of_day(b.time) : 24 * 60;
        return minutes_a < minutes_b;
    });
}

}  // namespace

int import_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                   std::FILE* in, std::FILE* out, std::FILE* err) {
    ImportRequest request{};
    if (!read_request(argc, argv, now, request, err)) return 2;

    std::string text;
    const bool from_input = std::strcmp(request.file, "-") == 0;
    const int fd = from_input ? fileno(in) : open(request.file, O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && read_all(fd, text);
    const int error_number = errno;
    if (fd >= 0 && !from_input) ::close(fd);
    const char* name = from_input ? "standard input" : request.file;
    if (!read) {
        std::fprintf(err, "kalviro import: %s: %s\n", name, std::strerror(error_number));
        return 2;
    }

    CalendarReading reading{};
    ImportError error{};
    if (!read_calendar(text.data(), text.size(), request.range, reading, error)) {
        say(err, name, error.line, error.message);
        return 2;
    }
    std::string().swap(text);
    for (const ImportWarning& warning : reading.warnings)
        say(err, name, warning.line, warning.message);
    sort_by_time(reading.events);

    // The ringer reads the pages of the folders in use: imported alarms ring from here.
    // The folder is named after the reason, for a user with many.
    if (!request.dry_run && !record_calendar_folder(calendar.path, std::time(nullptr)))
        std::fprintf(err, "kalviro import: alarms can't ring from this folder: %s (%s)\n",
                     std::strerror(errno), calendar.path);

    ImportRun run{calendar, request, name, reading, {}, {}, {}, out, err};
    run.outcomes.assign(reading.events.size(), PlacedAt{Placing::no_room, false, 0});
    run.to_page.assign(reading.events.size(), false);
    for (std::size_t n = 0; n < reading.events.size(); ++n)
        run.to_page[n] = reading.events[n].has_time || reading.events[n].untimed_line;
    run.tally.skipped = reading.skipped;
    for (const EventSource& source : reading.sources) run.tally.skipped += source.unfit;
    // Hundreds of files into one folder: each folder is synced once, at the end, before
    // the import says what it did.
    start_saving_many();
    import_notes(run);
    import_page_lines(run);
    finish_saving_many();
    if (request.dry_run) show_plan(run);
    if (request.verbose) show_changed(run);
    show_unfit(run);

    std::fprintf(out, "%s %ld event%s (%ld already there)",
                 request.dry_run ? "would import" : "imported", run.tally.imported,
                 run.tally.imported == 1 ? "" : "s", run.tally.already_there);
    if (run.tally.skipped > 0) std::fprintf(out, ", %ld skipped", run.tally.skipped);
    if (run.tally.cut > 0) std::fprintf(out, ", %ld cut", run.tally.cut);
    if (run.tally.transliterated > 0)
        std::fprintf(out, ", %ld transliterated", run.tally.transliterated);
    std::fputc('\n', out);
    show_outside(run);
    // A property skipped costs nothing the pages show; only a lost event or occurrence
    // makes the import a failure.
    const bool lost = run.tally.skipped > 0 || run.tally.failed;
    return lost ? 1 : 0;
}

int run_import(int argc, char** argv, const OpenFolder& calendar) {
    const std::tm now = system_wall_clock.local_time();
    const int status = import_command(argc, argv, calendar, now, stdin, stdout, stderr);
    return std::fflush(stdout) == 0 ? status : 1;
}
