// The one place the sync meets the pages and the month files: reading their lines,
// placing events as import places them, the merging saves, and the events export
// would write for a line. Everything here goes through the exchange, agenda, page
// and month rooms, so that their rules are the sync's rules too.
#include <dirent.h>
#include <libical/ical.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cp437.h"
#include "days.h"
#include "exchange.h"
#include "ical_events.h"
#include "month.h"
#include "page.h"
#include "stored.h"
#include "sync_internal.h"
#include "text_trim.h"

namespace {

// The days room's day numbers, for the std::tm days the engine keeps.
int64_t number_of(const std::tm& date) {
    return day_number(day_of(date));
}

int64_t number_of(int full_year, int month, int day) {
    return day_number(
        Day{static_cast<int16_t>(full_year), static_cast<int8_t>(month), static_cast<int8_t>(day)});
}

std::tm date_of_number(int64_t number) {
    return noon_of(day_of_number(static_cast<int32_t>(number)));
}

// Blanks an appointment line as the page editor would leave it: nothing typed, the
// model page's separators kept.
void blank_page_line(char (&line)[page_width + 1]) {
    // A default AppointmentLine has no time, no flag and no text, so the writer fills in the
    // separators and leaves the fields blank.
    const AppointmentLine nothing{};
    write_appointment_line(nothing, line);
}

// The pointer leads into the grid itself, so writing through it changes what the next
// save_month_of stores. It is null when no cell of the grid carries that day, and callers must
// test for that.
DayCell* cell_of(MonthGrid& grid, int day) {
    for (DayCell& cell : grid.cells)
        if (cell_day_number(cell) == day) return &cell;
    return nullptr;
}

// A day's page and a month as read, in the records the placing works on, and their
// merging saves; after a save the record holds what the file now holds.
struct PageRead {
    // The text as read stays here beside the parsed page, because the save needs both: the page as
    // changed, and the base it was read from to merge against.
    StoredFile file;
    DayPage page;
};

void read_page_of(const OpenFolder& calendar, const std::tm& date, PageRead& read) {
    read_page(calendar, date, read.file);
    page_from_text(date, read.file.base, read.page);
}

// Why a save of what ("the page", "the month") wrote nothing, with the system's reason
// when the writing failed.
std::string not_saved(const char* what, SaveOutcome outcome) {
    // errno is taken before any string is built, since an allocation or a later library call may
    // overwrite it. The caller must therefore come here straight after the failed save.
    const int error = errno;
    if (outcome == SaveOutcome::failed)
        return std::string(what) + " could not be written: " + save_failure_reason(outcome, error);
    if (outcome == SaveOutcome::not_read_whole)
        return std::string(what) + " could not be read whole";
    return std::string(what) + " changed meanwhile";
}

// False with why when nothing was written.
bool save_page_of(const OpenFolder& calendar, const std::tm& date, PageRead& read,
                  std::string& why) {
    // The page is handed over together with the file record it was read into, so a PageRead must
    // have gone through read_page_of first. On success why is left as it was.
    const SaveOutcome outcome = save_page(calendar, date, read.page, read.file);
    if (outcome == SaveOutcome::saved) return true;
    why = not_saved("the page", outcome);
    return false;
}

struct MonthRead {
    StoredFile file;
    MonthGrid grid;
};

void read_month_of(const OpenFolder& calendar, const std::tm& date, MonthRead& read) {
    read_month_file(calendar, date, read.file);
    month_from_text(read.file.base, read.grid);
}

// The month's counterpart of save_page_of, with the same contract: true when saved, otherwise
// false with the reason in why.
bool save_month_of(const OpenFolder& calendar, const std::tm& date, MonthRead& read,
                   std::string& why) {
    const SaveOutcome outcome = save_month(calendar, date, read.grid, read.file);
    if (outcome == SaveOutcome::saved) return true;
    why = not_saved("the month", outcome);
    return false;
}

// Note lines count from 1 up to note_lines, and the first character of each row is not part of the
// note, hence the + 1. The blanking in blank_lines steps over the same character.
std::string note_text(const DayCell& cell, int line) {
    return std::string(field_text(cell.lines[line] + 1, note_width));
}

// As the merging saves count it: only a failed read leaves a file partly read.
bool file_read_whole(bool found, TextEnd end) {
    // A file that was not found counts as not whole too, so callers that need a complete file can
    // make this one test.
    return found && end != TextEnd::read_error;
}

// The system zone's IANA name: TZ when it names one, else where /etc/localtime leads;
// "" when it has none (then times go up in UTC).
std::string system_zone_name() {
    const char* tz = std::getenv("TZ");
    std::string name;
    if (tz != nullptr && tz[0] != '\0') {
        // POSIX lets TZ begin with a colon, and it may also hold a full path. Both ":Europe/Paris"
        // and "/usr/share/zoneinfo/Europe/Paris" come out as "Europe/Paris"; the 20 is the length
        // of that folder prefix.
        name = tz[0] == ':' ? tz + 1 : tz;
        if (name.rfind("/usr/share/zoneinfo/", 0) == 0) name = name.substr(20);
    } else {
        char target[PATH_MAX];
        // readlink does not end its result with a zero, so one byte is kept back for it. When
        // /etc/localtime is a plain file or is absent the call gives -1, and the name stays empty.
        const ssize_t size = readlink("/etc/localtime", target, sizeof target - 1);
        if (size > 0) {
            target[size] = '\0';
            const char* at = std::strstr(target, "zoneinfo/");
            // The 9 is the length of "zoneinfo/". Searching for that part instead of a fixed
            // prefix also handles relative links such as "../usr/share/zoneinfo/Europe/Paris".
            if (at != nullptr) name = at + 9;
        }
    }
    // The UTC names give an empty name as well, so new_timed_event looks up no zone and writes no
    // VTIMEZONE for them.
    if (name == "UTC" || name == "Etc/UTC" || name == "UTC0" || name == "GMT") return {};
    return name;
}

// The zone's VTIMEZONE under its IANA name, its rules from a year before day on: the
// whole history is long, and some readers trip over its oldest rules.
icalcomponent* zone_component(icaltimezone* zone, const std::string& name, const std::tm& day) {
    // A clone is changed because the original belongs to libical's shared zone; renaming or
    // truncating that one would affect each later use of it in the process. The clone belongs to
    // the caller, who passes it on to calendar_text.
    icalcomponent* component = icalcomponent_new_clone(icaltimezone_get_component(zone));
    icalproperty* tzid = icalcomponent_get_first_property(component, ICAL_TZID_PROPERTY);
    if (tzid != nullptr) icalproperty_set_tzid(tzid, name.c_str());
    icaltimetype start = icaltime_null_time();
    // tm_year counts from 1900, so a day in 2025 gives a start of 1 January 2024. The year of
    // margin keeps the rule already in force on the day itself. The null end time leaves the later
    // rules uncut.
    start.year = day.tm_year + 1900 - 1;
    start.month = 1;
    start.day = 1;
    start.zone = icaltimezone_get_utc_timezone();
    icaltimezone_truncate_vtimezone(component, start, icaltime_null_time(), 0);
    return component;
}

// Takes over event and zone: both become children of the calendar and are freed with it, so the
// caller must not use or free them afterwards. A null zone leaves the VTIMEZONE out.
std::string calendar_text(icalcomponent* event, icalcomponent* zone) {
    icalcomponent* calendar =
        icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                            icalproperty_new_prodid("-//KALVIRO//KALVIRO sync//EN"), nullptr);
    if (zone != nullptr) icalcomponent_add_component(calendar, zone);
    icalcomponent_add_component(calendar, event);
    char* text = icalcomponent_as_ical_string(calendar);
    // The text is copied at once, because libical keeps the returned buffer for itself and reuses
    // it later.
    std::string out = text != nullptr ? text : "";
    icalcomponent_free(calendar);
    return out;
}

void set_uid(icalcomponent* event, const std::string& uid) {
    icalcomponent_set_uid(event, uid.c_str());
}

}  // namespace

// Text that is no ISO day does not fail here: it becomes day number 0, and the caller gets no sign
// of it.
std::tm parse_day(const std::string& day) {
    Day date{};
    if (!parse_iso_day(day.c_str(), day.size(), date)) date = day_of_number(0);
    return noon_of(date);
}

// The ISO form matters beyond display. Comparing two such strings orders them by date, and their
// first seven characters, "2025-03" for 2025-03-14, name the month; place_events and lines_in
// depend on both.
std::string format_day(const std::tm& date) {
    char text[iso_day_size];
    format_iso_day(day_of(date), text);
    return text;
}

// Splits a held line into what an event needs. A note is just its trimmed text, with no time and
// no flag, while a page line is read back through the page's own column reader.
LineView view_of_line(const HeldLine& line) {
    LineView view{};
    if (line.kind == LineKind::note) {
        view.text = trimmed(line.text);
        return view;
    }
    // The reader works on fixed columns, so the held text is laid over a full row of blanks: a
    // shorter text leaves blanks behind it, a longer one is cut at page_width.
    char padded[page_width + 1];
    std::memset(padded, ' ', page_width);
    padded[page_width] = '\0';
    std::memcpy(padded, line.text.data(), std::min<std::size_t>(line.text.size(), page_width));
    AppointmentLine read{};
    read_appointment_line(padded, read);
    view.timed = read.has_time;
    view.hour = read.has_time ? read.time.hour : 0;
    view.minute = read.has_time ? read.time.minute : 0;
    view.flag = read.flag;
    view.text = trimmed(read.text);
    return view;
}

// The index into texts is the line number itself, so a page gets page_lines entries and a block
// note_lines + 1, with entry 0 unused. The vector has its full size even when the file is not
// there, so callers may index it without looking at found.
FileLines read_file_lines(const OpenFolder& calendar, LineKind kind, const std::string& day) {
    FileLines out{};
    const std::tm date = parse_day(day);
    if (kind == LineKind::page) {
        PageRead read{};
        read_page_of(calendar, date, read);
        out.found = read.file.found;
        out.whole = file_read_whole(read.file.found, read.file.end);
        out.texts.resize(page_lines);
        if (!read.file.found) return out;
        // A blank page line still holds separators, so it is reported as an empty string; lines_in
        // tells used lines from blank ones by that.
        for (int n = first_appointment_line; n < page_lines; ++n)
            out.texts[n] = appointment_line_blank(read.page.lines[n])
                               ? std::string()
                               : std::string(field_text(read.page.lines[n], page_width));
        return out;
    }
    MonthRead read{};
    read_month_of(calendar, date, read);
    out.found = read.file.found;
    out.whole = file_read_whole(read.file.found, read.file.end);
    out.texts.resize(note_lines + 1);
    DayCell* cell = cell_of(read.grid, date.tm_mday);
    if (!read.file.found || cell == nullptr) return out;
    for (int n = 1; n <= note_lines; ++n) out.texts[n] = note_text(*cell, n);
    return out;
}

// False means the text could not be read as a calendar. True with an empty out means that nothing
// in it falls within from and to, both days included.
bool placed_events(const std::string& ical, const std::tm& from, const std::tm& to,
                   std::vector<PlacedEvent>& out) {
    out.clear();
    std::vector<ImportEvent> events;
    ImportError error{};
    ImportRange range{day_of(from), day_of(to)};
    if (!read_calendar_text(ical.data(), ical.size(), range, events, error)) return false;
    for (const ImportEvent& event : events) {
        // The range has already gone to the reader, but the days are tested again here, so that no
        // event outside the window gets through to the placing.
        if (compare_days(event.date, range.from) < 0 || compare_days(event.date, range.to) > 0)
            continue;
        PlacedEvent placed{};
        // A page line without a time goes back onto the page as a line.
        placed.page_line = event.untimed_line;
        placed.day = format_day(noon_of(event.date));
        placed.timed = event.has_time;
        // An event without a time carries -1 for hour and minute, which keeps it apart from one at
        // midnight, 0 and 0.
        placed.hour = event.has_time ? event.time.hour : -1;
        placed.minute = event.has_time ? event.time.minute : -1;
        placed.flag = event.alarm;
        placed.text = event.text;
        // Notes are taken over just for events bound for the month's block. A timed event or a
        // page line goes onto the page by its text.
        if (!placed.timed && !placed.page_line)
            for (int n = 0; n < event.note_count; ++n) placed.notes.push_back(event.notes[n]);
        out.push_back(std::move(placed));
    }
    return true;
}

bool place_event(const OpenFolder& calendar, const PlacedEvent& placed,
                 std::vector<HeldLine>& lines, std::string& why) {
    std::vector<std::vector<HeldLine>> taken;
    std::vector<std::string> not_placed;
    // The same path as for many events, with a list of one. place_events sizes both results to its
    // input, so front() is there even when nothing was placed.
    place_events(calendar, {placed}, taken, not_placed);
    lines = taken.front();
    why = not_placed.front();
    return !lines.empty();
}

namespace {

// This is a marker as well as a message: the second pass of place_events finds the events to move
// onto their pages by comparing why with it. A block refusal worded differently would not be tried
// on the page.
constexpr const char* no_room_in_block = "not enough blank note lines left in that day's block";

// Turns a placed event back into the record import's placing functions take. Text and notes are
// cut to the sizes of their fields, and notes beyond note_lines are dropped.
ImportEvent import_event_of(const PlacedEvent& placed) {
    ImportEvent event{};
    event.date = day_of(parse_day(placed.day));
    event.has_time = placed.timed;
    if (placed.timed)
        event.time = {static_cast<int8_t>(placed.hour), static_cast<int8_t>(placed.minute)};
    event.alarm = placed.flag;
    std::snprintf(event.text, sizeof event.text, "%s", placed.text.c_str());
    event.note_count = static_cast<int16_t>(std::min<std::size_t>(placed.notes.size(), note_lines));
    event.lines_needed = event.note_count;
    for (int n = 0; n < event.note_count; ++n)
        std::snprintf(event.notes[n], sizeof event.notes[n], "%s", placed.notes[n].c_str());
    return event;
}

}  // namespace

// Works out a file for each event, reads each group's file once, places the group in memory and
// saves it once. taken[n] and why[n] answer events[n] whatever the sorting does. An event with no
// lines in taken has its reason in why, and a failed save takes back the lines of its whole group.
void place_events(const OpenFolder& calendar, const std::vector<PlacedEvent>& events,
                  std::vector<std::vector<HeldLine>>& taken, std::vector<std::string>& why) {
    taken.assign(events.size(), {});
    why.assign(events.size(), {});
    // Grouped by file, each day's timed events in the order of their times, as import
    // puts them, so that a page reads down the day.
    // The blocks first: what finds no room there is placed on the pages after them.
    std::vector<bool> on_page(events.size());
    for (std::size_t n = 0; n < events.size(); ++n)
        on_page[n] = events[n].timed || events[n].page_line;
    auto sorted = [&](std::vector<std::size_t>& order) {
        auto file_of = [&](std::size_t n) {
            // The key of the file an event goes into: the full day for a page, the month for a
            // block. Notes for 2025-03-02 and 2025-03-14 share the key "2025-03" and so one read
            // and one save.
            return on_page[n] ? events[n].day : events[n].day.substr(0, 7);
        };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const PlacedEvent& x = events[a];
            const PlacedEvent& y = events[b];
            // false sorts before true, so the blocks come ahead of the pages. Events that tie on
            // every key keep the order the caller gave, since the sort is stable.
            if (on_page[a] != on_page[b]) return on_page[a] < on_page[b];
            if (file_of(a) != file_of(b)) return file_of(a) < file_of(b);
            if (x.day != y.day) return x.day < y.day;
            // Lines without a time first, as import puts an all-day event's line.
            const int xt = x.timed ? x.hour * 60 + x.minute : -1;
            const int yt = y.timed ? y.hour * 60 + y.minute : -1;
            // Minutes since midnight: 09:30 is 570 and 00:00 is 0, so the -1 of an untimed line
            // comes before even a midnight appointment.
            return xt < yt;
        });
    };
    // Indices are sorted, not the events, so that results can be stored under the caller's own
    // positions.
    std::vector<std::size_t> order(events.size());
    for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
    sorted(order);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // The all-day events their blocks had no room for, onto their pages.
            order.clear();
            for (std::size_t n = 0; n < events.size(); ++n)
                if (!on_page[n] && why[n] == no_room_in_block) {
                    // Setting this moves the event's file key from its month to its day, so the
                    // list has to be sorted anew before it is split into groups.
                    on_page[n] = true;
                    order.push_back(n);
                }
            sorted(order);
        }
        // Each turn takes the run from first up to end that shares one file. This relies on the
        // sort having put such events side by side; a file split over two runs would be read and
        // saved twice.
        for (std::size_t first = 0; first < order.size();) {
            std::size_t end = first;
            const std::size_t head_n = order[first];
            const PlacedEvent& head = events[head_n];
            auto same_file = [&](std::size_t n) {
                return on_page[n] == on_page[head_n] &&
                       (on_page[n] ? events[n].day == head.day
                                   : events[n].day.substr(0, 7) == head.day.substr(0, 7));
            };
            while (end < order.size() && same_file(order[end])) ++end;
            const std::tm date = parse_day(head.day);
            // Events whose lines are changed in memory but not yet stored. Their results stay
            // provisional until the save below.
            std::vector<std::size_t> placed_here;
            if (on_page[head_n]) {
                PageRead read{};
                read_page_of(calendar, date, read);
                for (std::size_t k = first; k < end; ++k) {
                    const std::size_t n = order[k];
                    ImportEvent event = import_event_of(events[n]);
                    // On a page the event's text alone goes down, so an all-day event moved here
                    // from its block leaves its notes behind.
                    event.note_count = 0;
                    // The placing reports no line number, so the page is copied beforehand and the
                    // first line that differs afterwards is the one the event took.
                    const DayPage before = read.page;
                    const Placing placing = place_timed_event(event, read.page);
                    if (placing == Placing::no_room) {
                        why[n] = events[n].timed || events[n].page_line
                                     ? "no blank appointment line left on that page"
                                     : "no blank note line in that day's block, nor on its page";
                        continue;
                    }
                    why[n].clear();
                    int line = -1;
                    for (int l = first_appointment_line; l < page_lines && line < 0; ++l)
                        if (std::strcmp(read.page.lines[l], before.lines[l]) != 0) line = l;
                    const std::string wanted(trimmed(events[n].text));
                    // No line changed, so the text is looked for among the lines the page already
                    // had. This compares the text column alone, with the blanks around it trimmed.
                    for (int l = first_appointment_line; l < page_lines && line < 0; ++l)
                        if (trimmed(field_text(read.page.lines[l] + text_column, text_width)) ==
                            wanted)
                            line = l;
                    if (line < 0) {
                        why[n] = "the page holds it, on no line of its own";
                        continue;
                    }
                    // The line's text stays empty for now. It is filled in after the save, which
                    // may merge in changes from the file and so alter the row.
                    taken[n].push_back({events[n].day, LineKind::page, line, {}});
                    placed_here.push_back(n);
                }
                std::string unsaved;
                const bool saved = save_page_of(calendar, date, read, unsaved);
                // The alarm is armed after a successful save, when the stored page holds the new
                // lines.
                if (saved) arm_alarm_after_import(calendar, date);
                for (const std::size_t n : placed_here) {
                    // One failed save undoes the group's placed events with a shared reason.
                    // Events refused earlier are not in placed_here and keep their own.
                    if (!saved) {
                        taken[n].clear();
                        why[n] = unsaved;
                        continue;
                    }
                    HeldLine& held = taken[n].front();
                    held.text = field_text(read.page.lines[held.line], page_width);
                }
            } else {
                MonthRead read{};
                read_month_of(calendar, date, read);
                for (std::size_t k = first; k < end; ++k) {
                    const std::size_t n = order[k];
                    const ImportEvent event = import_event_of(events[n]);
                    const int day = parse_day(events[n].day).tm_mday;
                    MonthGrid before = read.grid;
                    const Placing placing = place_note_event(event, read.grid);
                    DayCell* was = cell_of(before, day);
                    DayCell* now = cell_of(read.grid, day);
                    // A grid without a cell for that day is treated like a full block, which sends
                    // the event to its page in the second pass.
                    if (placing == Placing::no_room || was == nullptr || now == nullptr) {
                        why[n] = no_room_in_block;
                        continue;
                    }
                    // The lines that differ between the two copies of the cell are the ones this
                    // event filled. An event with three notes can thus hold three lines.
                    for (int l = 1; l <= note_lines; ++l)
                        if (note_text(*was, l) != note_text(*now, l))
                            taken[n].push_back({events[n].day, LineKind::note, l, {}});
                    // Nothing changed when the notes were already there, so each note is matched
                    // by its trimmed text, and the first line that carries it is recorded.
                    if (placing == Placing::already_there)
                        for (const std::string& note : events[n].notes)
                            for (int l = 1; l <= note_lines; ++l)
                                if (trimmed(note_text(*now, l)) == trimmed(note)) {
                                    taken[n].push_back({events[n].day, LineKind::note, l, {}});
                                    break;
                                }
                    placed_here.push_back(n);
                }
                std::string unsaved;
                const bool saved = save_month_of(calendar, date, read, unsaved);
                for (const std::size_t n : placed_here) {
                    // The cell is looked up again because the save may have replaced the grid with
                    // the merged month; the texts recorded must be those the file now holds.
                    DayCell* cell = cell_of(read.grid, parse_day(events[n].day).tm_mday);
                    if (!saved || cell == nullptr) {
                        taken[n].clear();
                        why[n] = saved ? "the month changed meanwhile" : unsaved;
                        continue;
                    }
                    for (HeldLine& held : taken[n]) held.text = note_text(*cell, held.line);
                }
            }
            first = end;
        }
    }
}

// Neighbouring entries of the same day and kind are handled with one read and one save, so a list
// sorted that way costs the least. One failure does not stop the rest: the result is false if any
// line was left, and why is set when a save failed.
bool blank_lines(const OpenFolder& calendar, const std::vector<HeldLine>& lines, std::string& why) {
    bool all = true;
    for (std::size_t first = 0; first < lines.size();) {
        std::size_t end = first;
        while (end < lines.size() && lines[end].day == lines[first].day &&
               lines[end].kind == lines[first].kind)
            ++end;
        const std::tm date = parse_day(lines[first].day);
        bool changed = false;
        if (lines[first].kind == LineKind::page) {
            PageRead read{};
            read_page_of(calendar, date, read);
            // An absent or partly read file is left untouched and its lines count as not blanked.
            if (!file_read_whole(read.file.found, read.file.end)) {
                all = false;
                first = end;
                continue;
            }
            DayPage& page = read.page;
            for (std::size_t n = first; n < end; ++n) {
                char* line = page.lines[lines[n].line];
                // A line is blanked only while it still reads exactly as it was held. If someone
                // has edited it since, it stays and the result turns false.
                if (field_text(line, page_width) != lines[n].text) {
                    all = false;
                    continue;
                }
                blank_page_line(page.lines[lines[n].line]);
                changed = true;
            }
            if (changed && !save_page_of(calendar, date, read, why)) {
                all = false;
            } else if (changed) {
                // The removed line may have been the one an alarm was set for, so the alarm is
                // worked out again from the saved page.
                arm_alarm_after_import(calendar, date);
            }
        } else {
            MonthRead read{};
            read_month_of(calendar, date, read);
            DayCell* target = cell_of(read.grid, date.tm_mday);
            if (!file_read_whole(read.file.found, read.file.end) || target == nullptr) {
                all = false;
                first = end;
                continue;
            }
            for (std::size_t n = first; n < end; ++n) {
                if (note_text(*target, lines[n].line) != lines[n].text) {
                    all = false;
                    continue;
                }
                // Just the note columns are overwritten; the character in front of them stays as
                // the month file had it.
                std::memset(target->lines[lines[n].line] + 1, ' ', note_width);
                changed = true;
            }
            if (changed && !save_month_of(calendar, date, read, why)) {
                all = false;
            }
        }
        first = end;
    }
    return all;
}

// Gathers the used lines from first to last day, both included, in order of day. Within one day
// the block's notes come before the page's lines, since the months are read first and the final
// sort is stable.
void lines_in(const OpenFolder& calendar, const std::tm& from, const std::tm& to,
              std::vector<HeldLine>& lines) {
    lines.clear();
    // Only the files that stand in the folder are read, each month file once: a window
    // of a year is hundreds of days, most of them without a page.
    const int64_t first = number_of(from);
    const int64_t last = number_of(to);
    // readdir gives names in no set order; the sets sort them and drop duplicates.
    std::set<int64_t> page_days;
    std::set<std::pair<int, int>> months;  // full year, month 1-12
    DIR* here = list_folder(calendar);
    if (here == nullptr) return;
    while (const dirent* entry = readdir(here)) {
        const CalendarFileName file = calendar_file_of_name(entry->d_name);
        const Day& date = file.date;
        if (file.kind == CalendarFileKind::page) {
            const int64_t number = number_of(date.year, date.month, date.day);
            if (number >= first && number <= last) page_days.insert(number);
        } else if (file.kind == CalendarFileKind::month) {
            // Each month file in the folder is noted here, even one far from the window. Its days
            // are held against the window later, one by one, since a month can lie partly inside.
            months.insert({date.year, date.month});
        }
    }
    closedir(here);
    for (const auto& [year, month] : months) {
        MonthRead read{};
        read_month_of(calendar, date_of_number(number_of(year, month, 1)), read);
        // A month that could not be read to its end adds no lines, so a partial read is not
        // mistaken for the block's real content.
        if (!file_read_whole(read.file.found, read.file.end)) continue;
        for (int day = 1; day <= month_length(year, month); ++day) {
            const int64_t number = number_of(year, month, day);
            if (number < first || number > last) continue;
            const DayCell* cell = cell_of(read.grid, day);
            if (cell == nullptr) continue;
            const std::string name = format_day(date_of_number(number));
            for (int n = 1; n <= note_lines; ++n) {
                const std::string text = note_text(*cell, n);
                if (!trimmed(text).empty()) lines.push_back({name, LineKind::note, n, text});
            }
        }
    }
    for (const int64_t number : page_days) {
        const std::string day = format_day(date_of_number(number));
        const FileLines page = read_file_lines(calendar, LineKind::page, day);
        for (int n = first_appointment_line; n < page_lines; ++n)
            if (!page.texts[n].empty()) lines.push_back({day, LineKind::page, n, page.texts[n]});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const HeldLine& a, const HeldLine& b) { return a.day < b.day; });
}

// Writes the line through the agenda's own event builder and then puts uid over the one that
// builder set. The result is empty when no event could be built.
std::string new_timed_event(const std::string& uid, const std::string& day, const LineView& line) {
    const std::tm date = parse_day(day);
    AgendaLine agenda{};
    agenda.line = first_appointment_line;
    // An untimed line has no wall time to tie to a zone, so it is finished here without a
    // VTIMEZONE.
    if (!line.timed) {
        agenda.held.has_time = false;
        agenda.held.flag = line.flag;
        std::snprintf(agenda.held.text, sizeof agenda.held.text, "%s", line.text.c_str());
        icalcomponent* event =
            appointment_event(day_of(date), agenda, "0000000000000000",
                              icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
        if (event == nullptr) return {};
        set_uid(event, uid);
        return calendar_text(event, nullptr);
    }
    agenda.held.has_time = true;
    agenda.held.time = {static_cast<int8_t>(line.hour), static_cast<int8_t>(line.minute)};
    agenda.held.flag = line.flag;
    std::snprintf(agenda.held.text, sizeof agenda.held.text, "%s", line.text.c_str());
    format_twelve_hour(agenda.held.time, HourPadding::zero, agenda.shown);
    icalcomponent* event =
        appointment_event(day_of(date), agenda, "0000000000000000",
                          icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
    if (event == nullptr) return {};
    set_uid(event, uid);
    icaltimezone* zone = nullptr;
    const std::string zone_name = system_zone_name();
    // libical gives null for a name it does not know. The event then keeps the start that
    // appointment_event wrote, as it does when the system has no zone name.
    if (!zone_name.empty()) zone = icaltimezone_get_builtin_timezone(zone_name.c_str());
    if (zone != nullptr) {
        // The wall time of the page, in the zone the page is kept in.
        icaltimetype start = icaltime_null_time();
        start.year = date.tm_year + 1900;
        start.month = date.tm_mon + 1;
        start.day = date.tm_mday;
        start.hour = line.hour;
        start.minute = line.minute;
        // This attaches the zone without converting: 14:30 on the page stays 14:30 in DTSTART.
        start = icaltime_set_timezone(&start, zone);
        icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        icalproperty_set_dtstart(dtstart, start);
        // The TZID here must match the one zone_component writes into the VTIMEZONE, or a reader
        // could not connect the two. Both therefore use zone_name and not libical's own
        // identifier.
        icalproperty_set_parameter(dtstart, icalparameter_new_tzid(zone_name.c_str()));
        return calendar_text(event, zone_component(zone, zone_name, date));
    }
    return calendar_text(event, nullptr);
}

// Makes one event out of a day's notes. Notes past note_lines are left out, each is cut to its
// field, and the count is limited to match the notes copied.
std::string new_note_event(const std::string& uid, const std::string& day,
                           const std::vector<std::string>& notes) {
    DayAgenda agenda{};
    agenda.date = day_of(parse_day(day));
    for (std::size_t n = 0; n < notes.size() && n < note_lines; ++n)
        std::snprintf(agenda.notes[n], sizeof agenda.notes[n], "%s", notes[n].c_str());
    agenda.note_count = static_cast<int16_t>(std::min<std::size_t>(notes.size(), note_lines));
    icalcomponent* event =
        note_event(agenda, "0000000000000000",
                   icaltime_current_time_with_zone(icaltimezone_get_utc_timezone()));
    if (event == nullptr) return {};
    set_uid(event, uid);
    return calendar_text(event, nullptr);
}

std::string utf8_of_cp437(const std::string& cp437) {
    // A CP437 character takes at most three bytes in UTF-8, as the line-drawing ones do, so three
    // times the size plus one for a closing zero is enough. The resize then cuts the string to the
    // length really written.
    std::string out(cp437.size() * 3 + 1, '\0');
    out.resize(cp437_to_utf8(cp437.data(), cp437.size(), out.data(), out.size()));
    return out;
}

bool copy_calendar_files(const OpenFolder& calendar, const std::string& folder, std::string& why) {
    // A folder that already exists is fine, and its files of the same names are replaced. mkdir
    // makes one level, so the parent must be there; a new folder is open to its owner alone.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    DIR* here = list_folder(calendar);
    if (here == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    bool all = true;
    while (const dirent* entry = readdir(here)) {
        const char* name = entry->d_name;
        // Anything in the folder that is not named like a page or a month file is passed over,
        // including the "." and ".." entries.
        if (calendar_file_of_name(name).kind == CalendarFileKind::neither) continue;
        char path[PATH_MAX];
        char bytes[text_byte_bound];
        const long size =
            path_in_folder(calendar, name, path) ? read_small_file(path, bytes, sizeof bytes) : -1;
        if (size < 0) continue;
        const std::string target = folder + "/" + name;
        // A failed write does not end the copying. The remaining files are still tried, and why
        // names the last one that could not be written.
        if (!replace_file(target.c_str(), bytes, static_cast<std::size_t>(size))) {
            why = target + ": " + std::strerror(errno);
            all = false;
        }
    }
    closedir(here);
    return all;
}
