// The store of series: a series written as one iCalendar file through the vdir side,
// listed, removed, and its occurrences kept on the pages by the store's sync.
#include "sync_series.h"

#include <libical/ical.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adding.h"
#include "cp437.h"
#include "days.h"
#include "sync_engine.h"
#include "sync_internal.h"
#include "sync_vdir.h"

namespace {

constexpr const char* add_usage =
    "usage: kalviro add DATE [TIME] [--alarm | --loud] --every day|week|month|year\n"
    "                   [--interval N] [--until DATE | --count N] [--] TEXT...";

// --window is accepted by repeats_command too but is not listed here.
constexpr const char* repeats_usage = "usage: kalviro repeats [--json] | --remove N";

// What the arguments of one add come to. frequency stays null until --every is read, and rule_of
// may only be called once it is set; an interval of 1 and a count of 0 are left out of the rule.
struct SeriesRequest {
    Day date{};
    bool has_time = false;
    ClockTime time{};
    char flag = 0;  // 'y', 'Y' or 0
    std::string text;
    const char* frequency = nullptr;  // DAILY, WEEKLY, MONTHLY, YEARLY
    long interval = 1;
    bool has_until = false;
    Day until{};
    long count = 0;  // 0: no count
};

// Returns 2, the exit status for a wrong command line, so callers can write "return
// add_error(...)". Failures at work, such as a file that cannot be written, give 1 instead.
int add_error(const std::string& what) {
    std::fprintf(stderr, "kalviro add: %s\n%s\n", what.c_str(), add_usage);
    return 2;
}

// Takes the whole of text as a decimal number from low to high. errno is cleared first because
// strtol only sets it on overflow; end == text catches an empty word and *end a tail, so "12x" is
// refused. number is written even when the answer is false, so callers must not use it then.
bool read_number(const char* text, long low, long high, long& number) {
    char* end = nullptr;
    errno = 0;
    number = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && number >= low && number <= high;
}

// The iCalendar FREQ word for a unit, matched exactly: "week" gives WEEKLY, while "weeks" or
// "Week" gives nullptr. The pointer is to a literal and stays valid, so SeriesRequest may keep it.
const char* frequency_of(const char* unit) {
    constexpr const char* units[][2] = {
        {"day", "DAILY"}, {"week", "WEEKLY"}, {"month", "MONTHLY"}, {"year", "YEARLY"}};
    for (const auto& row : units)
        if (std::strcmp(unit, row[0]) == 0) return row[1];
    return nullptr;
}

// Today in the user's time zone. Only the two run_ functions at the end call it; below them the
// day is a parameter, so a command that runs past midnight still works with one day throughout.
Day today_here() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return day_of(local);
}

// The day as "YYYY-MM-DD". Days in this form sort as plain strings, which the comparisons of days
// further down count on.
std::string iso_of(const Day& day) {
    char text[iso_day_size];
    format_iso_day(day, text);
    return text;
}

// Reads the arguments; 0, or the exit status after saying what is wrong.
int read_series_request(int argc, char** argv, const Day& today, SeriesRequest& request) {
    if (argc < 2) return add_error("which day?");
    if (!read_add_date(argv[1], today, request.date))
        return add_error(std::string(argv[1]) + " is no date");
    // Carries what read_add_word has found so far from one argument to the next; the time and the
    // flag are copied out of it after the loop.
    AddWords words{false, true, 0, false, {}};
    for (int n = 2; n < argc; ++n) {
        const char* word = argv[n];
        // Takes the next argument as the option's value and moves n past it, so the loop does not
        // read it again as a word. Gives nullptr when the option comes last. word was fetched
        // before, so it still names the option.
        auto value = [&]() -> const char* { return n + 1 < argc ? argv[++n] : nullptr; };
        const AddWord read = read_add_word(argc, argv, n, words);
        if (read == AddWord::taken) continue;
        if (read == AddWord::both_flags) return add_error("--alarm or --loud, not both");
        if (read == AddWord::bad_time) return add_error(std::string(word) + " is no time");
        if (read == AddWord::text) {
            // Words are joined by one space: the arguments Pay and rent become "Pay rent".
            if (!request.text.empty()) request.text += ' ';
            request.text += word;
        } else if (std::strcmp(word, "--every") == 0) {
            const char* unit = value();
            request.frequency = unit != nullptr ? frequency_of(unit) : nullptr;
            if (request.frequency == nullptr)
                return add_error("--every takes day, week, month or year");
        } else if (std::strcmp(word, "--interval") == 0) {
            // An option given twice is no error, the later value wins: --interval 2 --interval 3
            // leaves 3.
            const char* number = value();
            if (number == nullptr || !read_number(number, 1, 999, request.interval))
                return add_error("--interval takes a number from 1 to 999");
        } else if (std::strcmp(word, "--count") == 0) {
            const char* number = value();
            if (number == nullptr || !read_number(number, 1, 9999, request.count))
                return add_error("--count takes a number from 1 to 9999");
        } else if (std::strcmp(word, "--until") == 0) {
            const char* date = value();
            if (date == nullptr || !read_add_date(date, today, request.until))
                return add_error("--until takes a DATE");
            request.has_until = true;
        } else {
            return add_error(std::string("unknown option ") + word +
                             " (-- before text that starts with -)");
        }
    }
    request.has_time = words.has_time;
    request.time = words.time;
    request.flag = words.flag;
    // What depends on more than one option is checked only here, after the loop, so the options
    // may come in any order.
    if (request.frequency == nullptr) return add_error("--every is missing");
    if (request.text.empty()) return add_error("what to add? (TEXT)");
    if (request.flag != 0 && !request.has_time)
        return add_error("an alarm needs a TIME to ring at");
    // iCalendar does not allow UNTIL and COUNT in the same rule. A count above 0 means the option
    // was given, since read_number takes nothing below 1.
    if (request.has_until && request.count > 0) return add_error("--until or --count, not both");
    // The same day for both passes: a series may end on the day it starts.
    if (request.has_until && day_number(request.until) < day_number(request.date))
        return add_error("--until is before the first day");
    return 0;
}

// The RRULE value for a checked request. Every week with --interval 2 and --count 10 gives
// "FREQ=WEEKLY;INTERVAL=2;COUNT=10". INTERVAL is left out at 1, which is what iCalendar assumes
// without it. frequency must not be null.
std::string rule_of(const SeriesRequest& request) {
    std::string rule = std::string("FREQ=") + request.frequency;
    if (request.interval > 1) rule += ";INTERVAL=" + std::to_string(request.interval);
    if (request.count > 0) rule += ";COUNT=" + std::to_string(request.count);
    if (request.has_until) {
        char until[32];
        if (request.has_time) {
            // UNTIL of a timed series is UTC: the end of the last day where the user is.
            std::tm end = noon_of(request.until);
            // The last second of the day, so that an occurrence at any time on the until day still
            // counts. Two hours ahead of UTC, 30 June 2025 becomes 20250630T215959Z; five hours
            // behind, it becomes 20250701T045959Z, a date later.
            end.tm_hour = 23;
            end.tm_min = 59;
            end.tm_sec = 59;
            // Lets mktime work out whether summer time holds on that day; a wrong value here would
            // move UNTIL by an hour.
            end.tm_isdst = -1;
            const time_t at = std::mktime(&end);
            std::tm utc{};
            gmtime_r(&at, &utc);
            std::strftime(until, sizeof until, "%Y%m%dT%H%M%SZ", &utc);
        } else {
            // Without a time the end is a plain date such as 20250630, with no shift to UTC that
            // could move it to another day.
            std::snprintf(until, sizeof until, "%04d%02d%02d", request.until.year,
                          request.until.month, request.until.day);
        }
        rule += std::string(";UNTIL=") + until;
    }
    return rule;
}

// The series' iCalendar text: the event a page line or a block note would go up as,
// with the text as typed and the rule; "" when it cannot be built.
std::string series_text(const SeriesRequest& request, const std::string& uid) {
    // The event builders take the text as a page shows it, in CP437, which cannot hold every
    // character. It only serves to build the event: the summary is set again below from the UTF-8
    // as typed.
    char shown[1024];
    utf8_to_cp437(request.text.data(), request.text.size(), shown, sizeof shown - 1);
    const std::string day = iso_of(request.date);
    const std::string base =
        request.has_time ? new_timed_event(uid, day,
                                           LineView{true, request.time.hour, request.time.minute,
                                                    request.flag, shown})
                         : new_note_event(uid, day, {shown});
    if (base.empty()) return {};
    icalcomponent* calendar = icalparser_parse_string(base.c_str());
    if (calendar == nullptr) return {};
    icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
    const icalrecurrencetype rule = icalrecurrencetype_from_string(rule_of(request).c_str());
    std::string text;
    // If there is no event or the rule did not parse, text stays empty, which add_series reports
    // as a series that cannot be built. The calendar is freed on either path.
    if (event != nullptr && rule.freq != ICAL_NO_RECURRENCE) {
        icalcomponent_set_summary(event, request.text.c_str());
        // What a block's narrow lines cut is no description of the entry.
        while (icalproperty* cut =
                   icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY)) {
            // Removing only detaches the property, so it has to be freed as well. The loop asks
            // for the first one again each time, since the one just found is gone.
            icalcomponent_remove_property(event, cut);
            icalproperty_free(cut);
        }
        // The event owns the new property from here on; icalcomponent_free releases it with the
        // calendar.
        icalcomponent_add_property(event, icalproperty_new_rrule(rule));
        // The _r form hands over memory of its own, which has to be released with free.
        char* out = icalcomponent_as_ical_string_r(calendar);
        if (out != nullptr) text = out;
        std::free(out);
    }
    icalcomponent_free(calendar);
    return text;
}

// One series of the store, as listed.
struct Series {
    // The etag is the one seen when listing; remove_series deletes with it, so a file changed
    // since then is noticed.
    std::string href, etag, text;
    std::string summary, rule, next;  // next: "YYYY-MM-DD", "" when none is to come
    std::string file;                 // "repeats/NAME.ics"
};

// The master's SUMMARY and RRULE.
void read_master(const std::string& text, std::string& summary, std::string& rule) {
    // Cleared first, so a text that does not parse leaves both empty rather than holding a former
    // series' values.
    summary.clear();
    rule.clear();
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    if (calendar == nullptr) return;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         event != nullptr;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        // An event with a RECURRENCE-ID is an override of one occurrence. The first event without
        // one is taken as the master, and the loop ends there.
        if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr)
            continue;
        if (const char* s = icalcomponent_get_summary(event)) summary = s;
        if (icalproperty* r = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
            icalrecurrencetype recurrence = icalproperty_get_rrule(r);
            char* written = icalrecurrencetype_as_string_r(&recurrence);
            if (written != nullptr) rule = written;
            std::free(written);
        }
        break;
    }
    icalcomponent_free(calendar);
}

// The master alone, without its EXDATEs: what an occurrence nobody touched shows.
std::string master_only(const std::string& text) {
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    if (calendar == nullptr) return {};
    // Overrides are collected first and removed after the loop: taking a component out while
    // walking the list would upset the walk.
    std::vector<icalcomponent*> overrides;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         event != nullptr;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
            overrides.push_back(event);
            continue;
        }
        // With its EXDATEs gone, the rule yields the excluded days again, so a line held on such a
        // day can still be compared with the master's text.
        while (icalproperty* exdate =
                   icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY)) {
            icalcomponent_remove_property(event, exdate);
            icalproperty_free(exdate);
        }
    }
    for (icalcomponent* event : overrides) {
        icalcomponent_remove_component(calendar, event);
        icalcomponent_free(event);
    }
    char* out = icalcomponent_as_ical_string_r(calendar);
    std::string only = out != nullptr ? out : "";
    std::free(out);
    icalcomponent_free(calendar);
    return only;
}

// The store's folder in calendar, and whether it is there.
std::string store_path(const OpenFolder& calendar) {
    return std::string(calendar.path) + "/" + series_store_name;
}

// Looks only whether the path exists. Callers ask this before opening, so that listing, removing
// or syncing makes no store where nobody has added a series.
bool store_there(const OpenFolder& calendar) {
    return access(store_path(calendar).c_str(), F_OK) == 0;
}

// Opens the store as a vdir side. Only add_series passes create; quiet drops the message for runs
// where a store that does not open is no reason to stop.
bool open_store(const OpenFolder& calendar, bool create, VdirSide& side, bool quiet) {
    std::string why;
    if (open_vdir(store_path(calendar), create, side, why)) return true;
    if (!quiet) std::fprintf(stderr, "kalviro: %s\n", why.c_str());
    return false;
}

// Every series of the store, by text then file; false when the store cannot be read.
bool list_series(VdirSide& side, const Day& today, std::vector<Series>& out) {
    out.clear();
    // The folder is driven through the same calls as a server and answers with HTTP status codes:
    // 207 for a listing, 200 for each resource that could be read.
    const ServerCalls calls = vdir_server_calls(side);
    Multistatus listing;
    if (calls.list_etags(calls.context, side.url, listing).status != 207) return false;
    std::vector<std::string> hrefs;
    for (const DavResource& r : listing.resources) hrefs.push_back(r.href);
    Multistatus got;
    if (calls.fetch_events(calls.context, side.url, hrefs, got).status != 207) return false;
    for (const DavResource& r : got.resources) {
        // One file that cannot be had is left out and the rest are still listed.
        if (r.status != 200) continue;
        Series series;
        series.href = r.href;
        series.etag = r.etag;
        series.text = r.calendar_data;
        read_master(series.text, series.summary, series.rule);
        std::vector<PlacedEvent> placed;
        // Looks for the next day from today up to 10980 days on, about thirty years. A series with
        // no occurrence in that span keeps next empty and is shown as having none.
        if (placed_events(series.text, noon_of(today), noon_of(add_days(today, 3660 * 3)), placed))
            for (const PlacedEvent& event : placed)
                if (series.next.empty() || event.day < series.next) series.next = event.day;
        // What follows the last slash. Without a slash rfind gives npos, and npos + 1 wraps to 0,
        // so the whole href is the name.
        const std::string name = r.href.substr(r.href.rfind('/') + 1);
        series.file = std::string(series_store_name) + "/" + name;
        out.push_back(series);
    }
    // The position in this order is the number that repeats prints and --remove takes, so the
    // order must be the same in both runs. The file name settles equal summaries; today plays no
    // part. Adding or removing a series can shift the numbers.
    std::sort(out.begin(), out.end(), [](const Series& a, const Series& b) {
        return a.summary != b.summary ? a.summary < b.summary : a.file < b.file;
    });
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and be taken for a
        // control character below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

int print_series(const OpenFolder& calendar, bool json, const Day& today) {
    VdirSide side;
    std::vector<Series> all;
    // No store is no error: the list stays empty, and the output is "[]" or the line saying there
    // are none, with status 0.
    if (store_there(calendar)) {
        if (!open_store(calendar, false, side, false)) return 1;
        if (!list_series(side, today, all)) {
            std::fprintf(stderr, "kalviro repeats: %s cannot be read\n", side.folder.c_str());
            return 1;
        }
    }
    if (json) std::printf("[");
    // The entries count from 0, the numbers shown from 1; remove_series takes the 1 off again.
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Series& s = all[n];
        if (json)
            std::printf(
                "%s\n  {\"number\": %zu, \"text\": %s, \"rule\": %s, \"next\": %s, "
                "\"file\": %s}",
                n > 0 ? "," : "", n + 1, json_string(s.summary).c_str(),
                json_string(s.rule).c_str(), s.next.empty() ? "null" : json_string(s.next).c_str(),
                json_string(s.file).c_str());
        else
            std::printf("%zu  %s  |  %s  |  next %s  |  %s\n", n + 1, s.summary.c_str(),
                        s.rule.c_str(), s.next.empty() ? "none" : s.next.c_str(), s.file.c_str());
    }
    if (json) std::printf("%s]\n", all.empty() ? "" : "\n");
    if (!json && all.empty()) std::printf("no repeating entries\n");
    return 0;
}

// Whether line shows an occurrence of the master nobody changed.
bool untouched(const HeldLine& line, const std::vector<PlacedEvent>& occurrences) {
    // Both sides are compared as views made by view_of_line, so that differences of form between a
    // held line and an event's text do not count as edits.
    const LineView view = view_of_line(line);
    for (const PlacedEvent& p : occurrences) {
        if (p.day != line.day) continue;
        // A note has no time to compare and must match one of that day's notes in full; a note
        // line is never matched against a page line's text.
        if (line.kind == LineKind::note) {
            for (const std::string& note : p.notes)
                if (view_of_line({line.day, LineKind::note, 1, note}).text == view.text)
                    return true;
            continue;
        }
        const std::string text = view_of_line({line.day, LineKind::note, 1, p.text}).text;
        // Two untimed entries agree, and two timed ones when hour and minute do. The text then
        // only has to begin with what the line shows: "Dentist app" matches "Dentist appointment".
        // An empty line is ruled out, as it would be the beginning of any text.
        const bool same_time =
            view.timed == p.timed && (!p.timed || (view.hour == p.hour && view.minute == p.minute));
        // A page line holds what fits of a longer text.
        if (same_time && !view.text.empty() && text.compare(0, view.text.size(), view.text) == 0)
            return true;
    }
    return false;
}

int remove_series(const OpenFolder& calendar, const char* which, const Day& today) {
    long number = 0;
    VdirSide side;
    std::vector<Series> all;
    // Checked before the store is touched. The lower limit of 1 also makes the subtraction for the
    // index below sound.
    if (!read_number(which, 1, LONG_MAX, number)) {
        std::fprintf(stderr, "kalviro repeats: --remove takes the number repeats lists\n");
        return 2;
    }
    if (!store_there(calendar) || !open_store(calendar, false, side, false) ||
        !list_series(side, today, all) || static_cast<std::size_t>(number) > all.size()) {
        std::fprintf(stderr, "kalviro repeats: there is no repeating entry %ld\n", number);
        return 1;
    }
    const Series& series = all[static_cast<std::size_t>(number) - 1];
    std::string status_path, why;
    bool busy = false;
    // Held from before the status is read until after it is written, so no sync can change the
    // lines or the status in between. busy tells a lock held by another run from one that could
    // not be made.
    const int lock = lock_vdir_sync(calendar, side, false, status_path, busy, why);
    if (lock < 0) {
        std::fprintf(stderr, "kalviro repeats: %s\n",
                     busy ? "the store is being synced; try again in a moment" : why.c_str());
        return 1;
    }
    SyncStatus* status = nullptr;
    std::map<std::string, SyncItem> items;
    const StatusOpening opening = open_status(status_path, true, false, status, why);
    if (opening != StatusOpening::opened || !load_items(*status, items)) {
        std::fprintf(stderr, "kalviro repeats: %s: %s\n", status_path.c_str(), why.c_str());
        // The status may have been opened and only its items not loaded, so it is closed when
        // there is one, and the lock after it.
        if (status != nullptr) close_status(status);
        close(lock);
        return 1;
    }
    // The lines it holds that still show the series as made: blanked. Those the user
    // edited (an override now) or changed since the last sync stay, as plain lines.
    std::vector<HeldLine> to_blank;
    std::size_t held = 0;
    // A series that was never synced has no item in the status: it is removed with nothing to
    // blank.
    const auto item = items.find(series.href);
    if (item != items.end()) {
        held = item->second.lines.size();
        // Start values beyond either end of any "YYYY-MM-DD" day, so the first line replaces both.
        // The loop then leaves the span from the earliest to the latest held day, and the rule is
        // expanded over that span only.
        std::string first = "9999", last = "0000";
        for (const HeldLine& line : item->second.lines) {
            first = std::min(first, line.day);
            last = std::max(last, line.day);
        }
        std::vector<PlacedEvent> occurrences;
        if (held > 0)
            placed_events(master_only(series.text), parse_day(first), parse_day(last), occurrences);
        for (const HeldLine& line : item->second.lines)
            if (untouched(line, occurrences)) to_blank.push_back(line);
    }
    // The file goes first: a series changed meanwhile stays whole, its lines with it.
    const ServerCalls calls = vdir_server_calls(side);
    // The etag makes the delete conditional: a file changed since it was listed answers 412 and is
    // left alone.
    const HttpAnswer gone = calls.delete_event(
        calls.context, side.url + series.file.substr(series.file.find('/') + 1), series.etag);
    // 404 counts as done, for a file already gone is what was asked for.
    const bool deleted = gone.status == 204 || gone.status == 404;
    std::string blank_why;
    bool all_blanked = true;
    if (deleted) {
        all_blanked = blank_lines(calendar, to_blank, blank_why);
        // Without this the status would still link the kept lines to an event that is gone. By the
        // plan's table, an item gone there has its unchanged lines blanked and its changed ones
        // put up again as new.
        if (item != items.end()) drop_item(*status, series.href);
    }
    close_status(status);
    close(lock);
    if (!deleted) {
        std::fprintf(stderr, "kalviro repeats: %s: %s\n", series.file.c_str(),
                     gone.status == 412 ? "changed meanwhile, not removed" : gone.failure.c_str());
        return 1;
    }
    // Of 10 lines held with 8 matching the master, this says 8 blanked and 2 kept. to_blank is
    // drawn from the held lines, so the difference cannot go below zero.
    std::printf("removed %s (%s): %zu occurrences blanked, %zu kept\n", series.summary.c_str(),
                series.file.c_str(), to_blank.size(), held - to_blank.size());
    if (!all_blanked)
        std::printf("lines changed since the last sync were kept: %s\n", blank_why.c_str());
    return 0;
}

// A file name for a UID that may come from anywhere: what is not a letter, digit, '-', '_' or '.'
// becomes '_', so "a/b@c" gives "a_b_c.ics" and a slash cannot lead into another folder.
std::string uid_file_name(const std::string& uid) {
    std::string name;
    for (const char c : uid)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'
                    ? c
                    : '_';
    return name + ".ics";
}

int sync_window(const OpenFolder& calendar, bool quiet, const Day& today) {
    // A folder without series has nothing to place: no state is made for it.
    if (!store_there(calendar)) return 0;
    // Passes the caller's day on, so that the run's window is laid around that day and not around
    // a clock read again.
    return run_vdir_sync(calendar, store_path(calendar),
                         {false, false, false, quiet, true, nullptr, nullptr, &today});
}

// The lines status_path holds of href.
std::vector<HeldLine> held_lines_of(const OpenFolder& calendar, const VdirSide& side,
                                    const std::string& href) {
    // Serves only the report of add_series. Whatever fails here, a busy lock included, gives an
    // empty list and no error.
    std::string status_path, why;
    bool busy = false;
    const int lock = lock_vdir_sync(calendar, side, false, status_path, busy, why);
    if (lock < 0) return {};
    std::vector<HeldLine> lines;
    SyncStatus* status = nullptr;
    std::map<std::string, SyncItem> items;
    if (open_status(status_path, false, true, status, why) == StatusOpening::opened) {
        // count is asked first because items[href] would add an empty item for an unknown href.
        if (load_items(*status, items) && items.count(href) > 0) lines = items[href].lines;
        close_status(status);
    }
    close(lock);
    return lines;
}

}  // namespace

int add_series(int argc, char** argv, const OpenFolder& calendar, const Day& today) {
    SeriesRequest request;
    if (const int status = read_series_request(argc, argv, today, request); status != 0)
        return status;
    const std::string uid = random_uid();
    const std::string text = series_text(request, uid);
    // Tested before the store is opened, so a request that cannot be built leaves no new folder
    // behind.
    if (text.empty()) {
        std::fprintf(stderr, "kalviro add: the series cannot be built\n");
        return 1;
    }
    VdirSide side;
    if (!open_store(calendar, true, side, false)) return 1;
    const ServerCalls calls = vdir_server_calls(side);
    const std::string name = uid + ".ics";
    const HttpAnswer put = calls.put_event(calls.context, side.url + name, text, "");
    // Only 201, created, will do, as the name is new. Status 0 means there was no answer at all,
    // and failure then holds the reason.
    if (put.status != 201) {
        std::fprintf(stderr, "kalviro add: %s/%s: %s\n", side.folder.c_str(), name.c_str(),
                     put.status == 0 ? put.failure.c_str() : "cannot be written");
        return 1;
    }
    // The series is already written at this point. If placing its days fails, the command returns
    // 1 but the file stays, and a later sync of the store can place them.
    const int placed = sync_window(calendar, true, today);
    const std::vector<HeldLine> lines = held_lines_of(calendar, side, side.url.substr(7) + name);
    // A day with several lines counts once, and the set's order gives the first and last day for
    // the message.
    std::set<std::string> days;
    for (const HeldLine& line : lines) days.insert(line.day);
    std::printf("%s/%s: %s, %zu placed", series_store_name, name.c_str(), rule_of(request).c_str(),
                days.size());
    if (!days.empty()) std::printf(", %s to %s", days.begin()->c_str(), days.rbegin()->c_str());
    std::printf("\n");
    return placed == 0 ? 0 : 1;
}

// Puts series that are fully placed on the pages up to the server as one event each. Nothing
// leaves the store here: hand_over lists what went up and keeps the store locked, and
// finish_series_hand_over drops those series once the server's status holds their lines. It has to
// be called afterwards even if nothing went up, to release the lock.
SeriesHandOver hand_series_up(const OpenFolder& calendar, const SyncSetup& setup,
                              const ServerCalls& server, const SyncOptions& options,
                              const Day& today, SyncTally& tally) {
    SeriesHandOver hand_over;
    if (options.dry_run || !store_there(calendar)) return hand_over;
    // The store's window first, for the same day as the run with the server.
    if (sync_window(calendar, true, today) != 0)
        tally.lines.push_back("the store of repeating entries could not be synced in full");
    VdirSide side;
    std::string why;
    bool busy = false;
    if (!open_store(calendar, false, side, true)) return hand_over;
    // Taken only after sync_window has returned. From here each return leaves the lock in
    // hand_over, also when the status cannot be opened.
    hand_over.lock = lock_vdir_sync(calendar, side, false, hand_over.store_status, busy, why);
    if (hand_over.lock < 0) return hand_over;
    SyncStatus* status = nullptr;
    std::map<std::string, SyncItem> items;
    if (open_status(hand_over.store_status, false, true, status, why) != StatusOpening::opened)
        return hand_over;
    const bool loaded = load_items(*status, items);
    for (auto& [href, item] : items) {
        if (!loaded || item.lines.empty() || !load_item_text(*status, item)) continue;
        const EventTraits traits = event_traits(item.ical);
        std::vector<PlacedEvent> placed;
        // One with no day in the window yet goes when it has: the run links what it finds.
        if (!traits.recurring || traits.uid.empty() ||
            !placed_events(item.ical, options.from, options.to, placed) || placed.empty())
            continue;
        std::set<std::string> held;
        for (const HeldLine& line : item.lines) held.insert(line.day);
        // Compares days only: an occurrence counts as placed when some line of the series is held
        // on its day. With occurrences on the 3rd, 10th and 17th and lines on the 3rd and 10th,
        // the series stays in the store and is looked at again on the next run.
        const bool all_placed =
            std::all_of(placed.begin(), placed.end(),
                        [&](const PlacedEvent& e) { return held.count(e.day) > 0; });
        std::string summary, rule;
        read_master(item.ical, summary, rule);
        if (!all_placed) {
            tally.lines.push_back(
                "the repeating entry \"" + summary +
                "\" waits to go up: not all of its days in the window are placed");
            continue;
        }
        std::string url = setup.url;
        // The calendar's URL may be given with or without its last slash; either way there is just
        // one before the file name.
        if (url.empty() || url.back() != '/') url += '/';
        url += uid_file_name(traits.uid);
        const HttpAnswer answer = server.put_event(server.context, url, item.ical, "");
        // 412: a run cut short put it up already.
        if ((answer.status >= 200 && answer.status < 300) || answer.status == 412) {
            // Pairs the store's href with the server's URL, which is all the second half needs to
            // find the series on both sides.
            hand_over.up.push_back({href, url});
            tally.lines.push_back("put up the repeating entry \"" + summary + "\" as one event (" +
                                  rule + ")");
        } else {
            // Not added to up, so the series stays in the store and keeps its lines.
            ++tally.failed;
            tally.lines.push_back(describe_failure(answer, url) +
                                  ", not sent: the repeating entry \"" + summary + "\"");
        }
    }
    close_status(status);
    return hand_over;
}

void finish_series_hand_over(const OpenFolder& calendar, SeriesHandOver& hand_over,
                             const std::string& status_path, SyncTally& tally) {
    // No lock means the first half never got as far as the store. A second call ends here as well,
    // since the lock is set to -1 at the end.
    if (hand_over.lock < 0) return;
    // Both start as null because the chain of conditions below can stop between the two openings;
    // at the end only what was opened is closed.
    SyncStatus* server_status = nullptr;
    SyncStatus* store_status = nullptr;
    std::map<std::string, SyncItem> linked;
    std::string why;
    VdirSide side;
    if (!hand_over.up.empty() &&
        open_status(status_path, false, true, server_status, why) == StatusOpening::opened &&
        load_items(*server_status, linked) &&
        open_status(hand_over.store_status, false, false, store_status, why) ==
            StatusOpening::opened &&
        open_store(calendar, false, side, true)) {
        const ServerCalls calls = vdir_server_calls(side);
        for (const auto& [store_href, url] : hand_over.up) {
            // Cuts scheme and host off the URL: the search for a slash starts after "://", which
            // leaves a path such as "/cal/x.ics", the form the server's status is searched by.
            const std::string path = url.substr(url.find('/', url.find("://") + 3));
            const auto found = linked.find(path);
            // The store lets go only when the server's status holds lines of the event. Otherwise
            // the series stays in both places, and the next hand-over gets 412 for it and tries
            // again.
            if (found == linked.end() || found->second.lines.empty()) continue;
            Multistatus got;
            calls.fetch_events(calls.context, side.url, {store_href}, got);
            // Read again just before the delete, because the listing of the first half kept no
            // etag.
            const std::string etag = got.resources.empty() ? "" : got.resources[0].etag;
            const HttpAnswer gone = calls.delete_event(calls.context, "file://" + store_href, etag);
            if (gone.status == 204 || gone.status == 404) {
                // Only the store's record goes. The lines stay on the pages, as they are now held
                // by the server's status.
                drop_item(*store_status, store_href);
                tally.lines.push_back("the repeating entry " +
                                      store_href.substr(store_href.rfind('/') + 1) +
                                      " is kept there from now on");
            }
        }
    }
    if (server_status != nullptr) close_status(server_status);
    if (store_status != nullptr) close_status(store_status);
    // Last, after both statuses are closed, so another run cannot open the store's status while
    // this one still has it open.
    close(hand_over.lock);
    hand_over.lock = -1;
}

int repeats_command(int argc, char** argv, const OpenFolder& calendar, const Day& today) {
    bool json = false, window = false;
    const char* remove = nullptr;
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[n], "--window") == 0) {
            window = true;
        } else if (std::strcmp(argv[n], "--remove") == 0 && n + 1 < argc) {
            // --remove as the last argument, without a number, does not get here but falls through
            // to the usage message.
            remove = argv[++n];
        } else {
            std::fprintf(stderr, "kalviro repeats: %s?\n%s\n", argv[n], repeats_usage);
            return 2;
        }
    }
    // When several options are given, --window goes before --remove, and --remove before a
    // listing, where alone --json matters.
    if (window) return sync_window(calendar, true, today);
    if (remove != nullptr) return remove_series(calendar, remove, today);
    return print_series(calendar, json, today);
}

int run_add_series(int argc, char** argv, const OpenFolder& calendar) {
    return add_series(argc, argv, calendar, today_here());
}

int run_repeats(int argc, char** argv, const OpenFolder& calendar) {
    return repeats_command(argc, argv, calendar, today_here());
}
