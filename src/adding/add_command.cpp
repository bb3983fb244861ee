// `kalviro add DATE [TIME] [--alarm | --loud] TEXT...`: the words read, the text
// turned into code page 437, the entry placed, and where it went said.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "adding.h"
#include "cp437.h"
#include "files.h"
#include "state.h"

namespace {

constexpr const char* usage =
    "usage: kalviro add DATE [TIME] [--alarm | --loud] [--] TEXT...\n"
    "  DATE: today, tomorrow, a weekday (monday, mon: the next one), YYYY-MM-DD\n"
    "  TIME: 15:00, 9:30, 3pm, 3:30pm, 3 pm, 0930";

struct AddRequest {
    Day date;
    bool has_time;
    ClockTime time;
    char flag;        // ' ', 'y' or 'Y'
    char text[1024];  // UTF-8, the words joined by one blank: far more than a page
                      // line or a block holds, so the cut is still made at a word
    std::size_t length;
};

int usage_error(std::FILE* err, const char* format, const char* what) {
    std::fputs("kalviro add: ", err);
    std::fprintf(err, format, what);
    std::fprintf(err, "\n%s\n", usage);
    return 2;
}

// Reads the arguments; 0, or the exit status after saying what is wrong on err.
int read_request(int argc, char** argv, const Day& today, AddRequest& request, std::FILE* err) {
    request = {today, false, {}, ' ', {}, 0};
    if (argc < 2) return usage_error(err, "%s", "which day?");
    if (!read_add_date(argv[1], today, request.date))
        return usage_error(err, "%s is no date", argv[1]);
    AddWords words{false, true, 0, false, {}};
    for (int n = 2; n < argc; ++n) {
        const char* word = argv[n];
        switch (read_add_word(argc, argv, n, words)) {
            case AddWord::taken:
                continue;
            case AddWord::option:
                return usage_error(err, "unknown option %s (-- before text that starts with -)",
                                   word);
            case AddWord::both_flags:
                return usage_error(err, "%s", "--alarm or --loud, not both");
            case AddWord::bad_time:
                return usage_error(err, "%s is no time", word);
            case AddWord::text:
                break;
        }
        const std::size_t room = sizeof request.text - request.length;
        const int written = std::snprintf(request.text + request.length, room, "%s%s",
                                          request.length > 0 ? " " : "", word);
        request.length += std::min<std::size_t>(static_cast<std::size_t>(written), room - 1);
    }
    request.has_time = words.has_time;
    request.time = words.time;
    if (words.flag != 0) request.flag = words.flag;
    const std::size_t start = std::strspn(request.text, " ");
    std::memmove(request.text, request.text + start, request.length - start + 1);
    request.length -= start;
    if (request.length == 0) return usage_error(err, "%s", "what to add? (TEXT)");
    if (request.flag != ' ' && !request.has_time)
        return usage_error(err, "%s", "an alarm needs a TIME to ring at");
    return 0;
}

long count_of(const char* text, char c) {
    long count = 0;
    for (const char* at = text; *at != '\0'; ++at) count += *at == c;
    return count;
}

void say_where(const AddRequest& request, const PlacingEntry& entry, const PlacedAt& at, bool cut,
               std::FILE* out) {
    char date[iso_day_size];
    format_iso_day(request.date, date);
    if (at.on_page)
        std::fprintf(out, "%s page line %d", date, at.line);
    else if (entry.note_count > 1 && at.placing == Placing::placed)
        std::fprintf(out, "%s block lines %d-%d", date, at.line, at.line + entry.note_count - 1);
    else
        std::fprintf(out, "%s block line %d", date, at.line);
    if (at.placing == Placing::already_there) std::fputs(", already there", out);
    if (cut && at.on_page && at.placing == Placing::placed) std::fputs(", cut", out);
    std::fputc('\n', out);
}

// The lines the other running copies of calendar are typing in on the entry's day;
// none when the state folder cannot be had.
void held_lines_of(const OpenFolder& calendar, const Day& date, HeldLines& held) {
    held = {};
    char recovery[PATH_MAX];
    if (state_folder(recovery_copies_name, recovery, false))
        find_held_lines(recovery, calendar.path, date, held);
}

}  // namespace

int add_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                std::FILE* out, std::FILE* err) {
    AddRequest request;
    if (const int status = read_request(argc, argv, day_of(now), request, err); status != 0)
        return status;

    // Code page 437 as the key decoder types it: a character the code page lacks
    // becomes "?", and the user is told, so that nothing changes unseen.
    char text[sizeof request.text];
    utf8_to_cp437(request.text, request.length, text, sizeof text - 1);
    const long lacking = count_of(text, '?') - count_of(request.text, '?');

    PlacingEntry entry{};
    entry.date = request.date;
    entry.has_time = request.has_time;
    entry.time = request.time;
    entry.flag = request.flag;
    const bool cut = shape_entry_text(text, entry);

    HeldLines held;
    held_lines_of(calendar, request.date, held);
    const PlacingResult result = place_in_folder(calendar, entry, &held);
    if (!result.written) {
        char file[32];
        if (result.at.on_page)
            page_file_name(noon_of(request.date), file);
        else
            calendar_file_name(noon_of(request.date), file);
        std::fprintf(err, "kalviro add: %s: %s: %s\n", file, save_failure_message,
                     save_failure_reason(result.outcome, result.error));
        return 1;
    }
    if (result.at.placing == Placing::no_room) {
        char date[iso_day_size];
        format_iso_day(request.date, date);
        std::fprintf(err, "kalviro add: %s: no blank appointment line left on that page\n", date);
        return 1;
    }
    say_where(request, entry, result.at, cut, out);
    if (lacking > 0 && result.at.placing == Placing::placed)
        std::fprintf(err, "kalviro add: %ld character%s code page 437 lacks written as \"?\"\n",
                     lacking, lacking == 1 ? "" : "s");
    if (cut && result.at.on_page && result.at.placing == Placing::placed)
        std::fprintf(err, "kalviro add: the text was cut to fit the line (%d characters)\n",
                     text_width);
    // The ringer reads the pages of the folders in use: a flagged line rings from here.
    if (result.at.on_page && result.at.placing == Placing::placed)
        if (const char* notice = note_folder_after_save(calendar, noon_of(request.date),
                                                        system_wall_clock, system_alarm_store))
            std::fprintf(err, "kalviro add: %s\n", notice);
    return 0;
}

int run_add(int argc, char** argv, const OpenFolder& calendar) {
    const std::tm now = system_wall_clock.local_time();
    const int status = add_command(argc, argv, calendar, now, stdout, stderr);
    return std::fflush(stdout) == 0 ? status : 1;
}
