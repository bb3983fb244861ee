// Reading the events of a parsed iCalendar text into import events: their days and
// times, their text as the files hold it, and the occurrences libical's recurrence
// iterator gives. An event whose DTSTART cannot be read is skipped with a warning.
//
// Recurring events are expanded over the range only: the iterator is started at the
// range (a rule with COUNT is walked from DTSTART, up to a bound), and a day whose
// page would be full is left for the next, so that a rule of every second costs no
// more than a page of lines a day.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "import_internal.h"
#include "text_trim.h"

namespace {

constexpr long most_walked = 100000;  // instances of one rule looked at, at most
constexpr auto longest_walk = std::chrono::seconds(2);
constexpr long counted_past_full = 50;   // a full day's further instances counted, at most
constexpr int longest_event_days = 366;  // days an all-day event is put on, at most
constexpr std::size_t longest_summary = 512;

// ---- Times and zones -------------------------------------------------------------------

// The day number of a year, month and day as libical gives them, any year.
int64_t ymd_day_number(int year, int month, int day) {
    return day_number(
        Day{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(day)});
}

Day day_of_day_number(int64_t day) {
    return day_of_number(static_cast<int32_t>(day));
}

// The zones the TZIDs of a calendar named, each looked up (and warned of) once. The
// zones made here are freed with the book.
struct ZoneBook {
    icalcomponent* calendar;
    std::map<std::string, TzidZone> known;

    ZoneBook() = default;
    ZoneBook(const ZoneBook&) = delete;
    ZoneBook& operator=(const ZoneBook&) = delete;
    ~ZoneBook() { forget(nullptr); }

    // Frees the zones made for the calendar before and starts on another.
    void forget(icalcomponent* next) {
        for (auto& entry : known)
            if (entry.second.built) icaltimezone_free(entry.second.zone, 1);
        known.clear();
        calendar = next;
    }
};

// The zone of a time property: none for UTC or floating times, else its TZID's, with
// one warning for each TZID that names no zone known here.
icaltimezone* zone_of(icalproperty* property, ZoneBook& book, CalendarReading& reading,
                      int32_t line) {
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter != nullptr ? icalparameter_get_tzid(parameter) : nullptr;
    if (tzid == nullptr) return nullptr;
    const auto found = book.known.find(tzid);
    if (found != book.known.end()) return found->second.zone;
    const TzidZone zone = zone_of_tzid(tzid, book.calendar);
    if (zone.warning[0] != '\0') add_warning(reading.warnings, line, "%s", zone.warning);
    book.known.emplace(tzid, zone);
    return zone.zone;
}

// Whether wall time a comes before b, both read as the same zone's.
bool wall_before(icaltimetype a, icaltimetype b) {
    const int fields_a[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int fields_b[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    return std::lexicographical_compare(std::begin(fields_a), std::end(fields_a),
                                        std::begin(fields_b), std::end(fields_b));
}

// The time in the zone that covers it: a time before the first onset of the
// calendar's own zone goes to the system's zone of that name, when there is one.
icaltimetype covered(icaltimetype time, const ZoneBook& book) {
    if (time.is_date || time.zone == nullptr) return time;
    for (const auto& entry : book.known) {
        const TzidZone& zone = entry.second;
        if (zone.zone != time.zone) continue;
        if (zone.before != nullptr && wall_before(time, zone.first_onset)) time.zone = zone.before;
        break;
    }
    return time;
}

// A time property's value in its zone; the period's start for a PERIOD.
icaltimetype time_of(icalproperty* property, ZoneBook& book, CalendarReading& reading,
                     int32_t line) {
    icaltimetype time = icaltime_null_time();
    icalvalue* value = icalproperty_get_value(property);
    if (value == nullptr) return time;
    switch (icalvalue_isa(value)) {
        case ICAL_DATE_VALUE:
        case ICAL_DATETIME_VALUE:
            time = icalvalue_get_datetime(value);
            break;
        case ICAL_PERIOD_VALUE:
            time = icalvalue_get_period(value).start;
            break;
        case ICAL_DATETIMEPERIOD_VALUE: {
            const icaldatetimeperiodtype both = icalvalue_get_datetimeperiod(value);
            time = icaltime_is_null_time(both.time) ? both.period.start : both.time;
            break;
        }
        default:
            return time;
    }
    if (!icaltime_is_utc(time) && !time.is_date) time.zone = zone_of(property, book, reading, line);
    return time;
}

// A local day and time: a date stays the day it names, a floating time (or one of a
// zone unknown here) is local already, any other is an instant made local.
struct LocalStart {
    int64_t day;
    int16_t hour;    // -1 for a date
    int16_t minute;  // -1 for a date
    int year;
};

LocalStart local_start(icaltimetype start) {
    if (start.is_date || start.zone == nullptr)
        return {ymd_day_number(start.year, start.month, start.day),
                static_cast<int16_t>(start.is_date ? -1 : start.hour),
                static_cast<int16_t>(start.is_date ? -1 : start.minute), start.year};
    const time_t instant = icaltime_as_timet_with_zone(start, start.zone);
    std::tm local{};
    localtime_r(&instant, &local);
    return {ymd_day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
            static_cast<int16_t>(local.tm_hour), static_cast<int16_t>(local.tm_min),
            local.tm_year + 1900};
}

// Whether a time as written names a day and time there are: libical takes the 32nd
// of October and would make it the 1st of November.
bool real_time(icaltimetype time) {
    if (time.month < 1 || time.month > 12 || time.day < 1 ||
        time.day > month_length(time.year, time.month))
        return false;
    return time.is_date || (time.hour >= 0 && time.hour <= 23 && time.minute >= 0 &&
                            time.minute <= 59 && time.second >= 0 && time.second <= 60);
}

// The instant of a time for ordering and matching; a floating time counts as UTC.
time_t instant_of(icaltimetype time) {
    if (time.is_date) return icaltime_as_timet_with_zone(time, nullptr);
    return icaltime_as_timet_with_zone(time, time.zone);
}

void format_day(int64_t day, char (&text)[iso_day_size]) {
    format_iso_day(day_of_day_number(day), text);
}

// ---- One event's facts -------------------------------------------------------------------

struct EventFacts {
    char alarm;
    bool untimed_line;
    bool transliterated;
    bool text_cut;
    int16_t page_line;
    char text[text_width + 1];
    int16_t note_count;
    int16_t lines_needed;
    char notes[note_lines][note_width + 1];
    int32_t source_line;
    int32_t source;
};

// The description's lines when they are the summary laid out in note lines, as the
// export writes a day's notes: then they go back exactly where they stood.
int16_t described_notes(const char* description, const char* summary,
                        char (&notes)[note_lines][note_width + 1]) {
    if (description == nullptr) return 0;
    int16_t count = 0;
    char joined[note_lines * (note_width + 1) + 1] = "";
    const char* at = description;
    for (;;) {
        const char* end = std::strchr(at, '\n');
        const std::size_t size =
            end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        if (count == note_lines) return 0;
        char line[note_width + 2];
        if (utf8_to_cp437(at, size, line, note_width + 1) > note_width) return 0;
        std::size_t length = std::strlen(line);
        while (length > 0 && line[length - 1] == ' ') line[--length] = '\0';
        std::memcpy(notes[count++], line, length + 1);
        char trimmed[note_width + 1];
        std::memcpy(trimmed, line, length + 1);
        trim_in_place(trimmed);
        if (trimmed[0] != '\0') {
            if (joined[0] != '\0') std::strcat(joined, " ");
            std::strcat(joined, trimmed);
        }
        if (end == nullptr) break;
        at = end + 1;
    }
    return std::strcmp(joined, summary) == 0 ? count : 0;
}

// The value of the first X- property of that name, or nullptr.
const char* x_value(icalcomponent* event, const char* wanted) {
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_X_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(property);
        if (name != nullptr && strcasecmp(name, wanted) == 0) return icalproperty_get_x(property);
    }
    return nullptr;
}

bool x_true(icalcomponent* event, const char* name) {
    const char* value = x_value(event, name);
    return value != nullptr && strcasecmp(value, "TRUE") == 0;
}

// The page line a UID of KALVIRO's own export names ("19900315-L9-<key>@kalviro").
int16_t uid_page_line(const char* uid) {
    if (uid == nullptr || std::strlen(uid) < 12 || std::strncmp(uid + 8, "-L", 2) != 0) return 0;
    const char* end = std::strstr(uid, "@kalviro");
    if (end == nullptr || end[8] != '\0') return 0;
    const int line = std::atoi(uid + 10);
    return line >= first_appointment_line && line < page_lines ? static_cast<int16_t>(line) : 0;
}

// The text an event shows: its summary, else the first line of its description, else
// its location.
const char* shown_text(icalcomponent* event, std::size_t& size) {
    const char* summary = icalcomponent_get_summary(event);
    auto blank = [](const char* text, std::size_t length) {
        for (std::size_t n = 0; n < length; ++n)
            if (text[n] != ' ' && text[n] != '\t' && text[n] != '\r' && text[n] != '\n')
                return false;
        return true;
    };
    if (summary != nullptr && !blank(summary, std::strlen(summary))) {
        size = std::strlen(summary);
        return summary;
    }
    const char* description = icalcomponent_get_description(event);
    if (description != nullptr) {
        const char* at = description;
        while (*at != '\0') {
            const std::size_t length = std::strcspn(at, "\n");
            if (!blank(at, length)) {
                size = length;
                return at;
            }
            at += length + (at[length] == '\n' ? 1 : 0);
        }
    }
    const char* location = icalcomponent_get_location(event);
    size = location != nullptr ? std::strlen(location) : 0;
    return location;
}

// What an event without any text is written as: a line or a block note that says
// so, rather than nothing to see on a day that has an appointment.
constexpr const char* untitled = "(no title)";

// The facts of an event; its text, when it has none, is the series' (an occurrence moved
// by Apple's calendars carries only its new time), else untitled. An empty SUMMARY of
// a timed event stays empty: KALVIRO's own export writes a line with a time alone so.
void read_facts(icalcomponent* event, icalcomponent* series, bool empty_summary,
                int32_t source_line, int32_t source, EventFacts& facts) {
    facts = {};
    facts.source_line = source_line;
    facts.source = source;
    facts.untimed_line = x_true(event, untimed_line_mark);
    if (facts.untimed_line) {
        const char* flag = x_value(event, untimed_flag_mark);
        if (flag != nullptr && (std::strcmp(flag, "y") == 0 || std::strcmp(flag, "Y") == 0))
            facts.alarm = flag[0];
    } else if (icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT) != nullptr) {
        facts.alarm = x_true(event, loud_mark) ? 'Y' : 'y';
    }
    facts.page_line = uid_page_line(icalcomponent_get_uid(event));

    std::size_t size = 0;
    const char* shown = shown_text(event, size);
    char full[longest_summary + 1] = "";
    if (shown != nullptr) import_text(shown, size, full, longest_summary, facts.transliterated);
    trim_in_place(full);
    if (full[0] == '\0' && series != nullptr) {
        shown = shown_text(series, size);
        if (shown != nullptr) import_text(shown, size, full, longest_summary, facts.transliterated);
        trim_in_place(full);
    }
    const bool timed = !icalcomponent_get_dtstart(event).is_date;
    const bool said_empty = empty_summary && (timed || facts.untimed_line);
    if (full[0] == '\0' && !said_empty) std::snprintf(full, sizeof full, "%s", untitled);
    // KALVIRO's own export marks the blanks a page line's text started with.
    const char* indent_value = x_value(event, indent_mark);
    const int indent = indent_value != nullptr && full[0] != '\0'
                           ? std::clamp(std::atoi(indent_value), 0, text_width - 1)
                           : 0;
    std::memset(facts.text, ' ', static_cast<std::size_t>(indent));
    facts.text_cut = cut_at_word(full, text_width - indent, facts.text + indent);

    facts.note_count = described_notes(icalcomponent_get_description(event), full, facts.notes);
    facts.lines_needed = facts.note_count;
    if (facts.note_count == 0) {
        facts.lines_needed = static_cast<int16_t>(wrap_at_words(full, facts.notes));
        facts.note_count = static_cast<int16_t>(std::min<int>(facts.lines_needed, note_lines));
    }
}

// The days an all-day event covers from its start: to the day before DTEND (or as
// DURATION says), one when neither is there.
int all_day_length(icalcomponent* event, icaltimetype start) {
    const icaltimetype end = icalcomponent_get_dtend(event);
    if (icaltime_is_null_time(end) || !end.is_date) return 1;
    const int64_t days = ymd_day_number(end.year, end.month, end.day) -
                         ymd_day_number(start.year, start.month, start.day);
    return static_cast<int>(std::clamp<int64_t>(days, 1, longest_event_days));
}

// ---- Putting occurrences in --------------------------------------------------------------

struct Window {
    int64_t first;  // day numbers, both included
    int64_t last;
};

// What one event put on each day so far, for the page's room.
struct DayCounts {
    std::map<int64_t, int> timed;
};

void note_unfit(EventSource& source, int64_t day, long count) {
    if (source.unfit == 0 || day < source.unfit_first) source.unfit_first = day;
    if (source.unfit == 0 || day > source.unfit_last) source.unfit_last = day;
    source.unfit += count;
}

// Puts an occurrence (or a single event) on its days: within window when windowed,
// only on days the files can hold, a timed one only while its day has room.
void add_occurrence(const EventFacts& facts, icaltimetype start, int days, const Window* window,
                    DayCounts& counts, CalendarReading& reading) {
    const LocalStart local = local_start(start);
    EventSource& source = reading.sources[static_cast<std::size_t>(facts.source)];
    // An all-day event without text has nothing to show in a block.
    if (local.hour < 0 && facts.note_count == 0 && !facts.untimed_line) return;
    for (int n = 0; n < (local.hour < 0 ? days : 1); ++n) {
        const int64_t day = local.day + n;
        if (window != nullptr && (day < window->first || day > window->last)) continue;
        if (day < ymd_day_number(first_year, 1, 1) || day > ymd_day_number(last_year, 12, 31)) {
            char date[24];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", start.year, start.month, start.day);
            if (start.year < first_year || local.year < first_year)
                add_warning(
                    reading.warnings, facts.source_line,
                    "UID %s: %s is before 1 January 1900, which the files cannot hold: skipped",
                    source.uid, date);
            else
                add_warning(
                    reading.warnings, facts.source_line,
                    "UID %s: %s is after 31 December 9999, which the files cannot hold: skipped",
                    source.uid, date);
            ++reading.skipped;
            return;
        }
        if (local.hour >= 0 && ++counts.timed[day] > page_room) {
            note_unfit(source, day, 1);
            continue;
        }
        ImportEvent event{};
        event.date = day_of_day_number(day);
        event.has_time = local.hour >= 0;
        if (event.has_time)
            event.time = {static_cast<int8_t>(local.hour), static_cast<int8_t>(local.minute)};
        event.alarm = facts.alarm;
        event.note_count = facts.note_count;
        event.lines_needed = facts.lines_needed;
        std::memcpy(event.notes, facts.notes, sizeof event.notes);
        std::memcpy(event.text, facts.text, sizeof event.text);
        event.source_line = facts.source_line;
        event.untimed_line = facts.untimed_line;
        event.text_cut = facts.text_cut;
        event.transliterated = facts.transliterated;
        event.page_line = facts.page_line;
        event.source = facts.source;
        event.order = static_cast<int32_t>(reading.events.size());
        reading.events.push_back(event);
    }
}

// An occurrence that a RECURRENCE-ID event of the same UID replaces or cancels.
struct Replaced {
    std::string uid;
    icaltimetype occurrence;
};

// Whether a time listed in an EXDATE or RECURRENCE-ID names the occurrence: by the day
// for dates, by the instant for times with a zone, else by the wall time.
bool names_occurrence(icaltimetype listed, icaltimetype occurrence) {
    const bool same_day = listed.year == occurrence.year && listed.month == occurrence.month &&
                          listed.day == occurrence.day;
    if (listed.is_date || occurrence.is_date) return same_day;
    if (listed.zone != nullptr && occurrence.zone != nullptr)
        return instant_of(listed) == instant_of(occurrence);
    return same_day && listed.hour == occurrence.hour && listed.minute == occurrence.minute &&
           listed.second == occurrence.second;
}

struct EventContext {
    icalcomponent* event;
    const EventFacts& facts;
    ZoneBook& book;
    CalendarReading& reading;
    const std::vector<Replaced>& replaced;
};

bool excluded(const EventContext& context, icaltimetype occurrence) {
    icalcomponent* event = context.event;
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype listed =
            time_of(property, context.book, context.reading, context.facts.source_line);
        if (names_occurrence(covered(listed, context.book), covered(occurrence, context.book)))
            return true;
    }
    const char* uid = icalcomponent_get_uid(event);
    if (uid == nullptr) return false;
    for (const Replaced& entry : context.replaced)
        if (entry.uid == uid && names_occurrence(entry.occurrence, occurrence)) return true;
    return false;
}

// A wall time at midnight of day, in the zone and form of like.
icaltimetype midnight_like(icaltimetype like, int64_t day) {
    const Day date = day_of_day_number(day);
    icaltimetype time = like;
    time.year = date.year;
    time.month = date.month;
    time.day = date.day;
    time.hour = time.minute = time.second = 0;
    return time;
}

int64_t own_day(icaltimetype time) {
    return ymd_day_number(time.year, time.month, time.day);
}

// Seconds of wall time from day 0 to the time, as the iterator counts them.
int64_t wall_seconds(icaltimetype time) {
    return own_day(time) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

// A new iterator of the rule that gives its instances from target on, or nullptr when
// the rule ends before it. A rule of seconds, minutes or hours gives the same times
// from any of its own instants on, so it starts afresh at its first step at or after
// target: that costs nothing, where libical's moving of a start costs a quarter of a
// millisecond and starts such a rule at target itself, off its steps.
icalrecur_iterator* iterator_from(icalrecurrencetype rule, icaltimetype start,
                                  icaltimetype target) {
    int64_t unit = 0;
    if (rule.freq == ICAL_SECONDLY_RECURRENCE) unit = 1;
    if (rule.freq == ICAL_MINUTELY_RECURRENCE) unit = 60;
    if (rule.freq == ICAL_HOURLY_RECURRENCE) unit = 3600;
    if (unit > 0) {
        const int64_t step = unit * std::max<int64_t>(rule.interval, 1);
        const int64_t ahead = wall_seconds(target) - wall_seconds(start);
        const int64_t offset = (ahead + step - 1) / step * step;
        icaltimetype moved = start;
        icaltime_adjust(&moved, static_cast<int>(offset / 86400), 0, 0,
                        static_cast<int>(offset % 86400));
        if (!icaltime_is_null_time(rule.until) && icaltime_compare(moved, rule.until) > 0)
            return nullptr;
        return icalrecur_iterator_new(rule, moved);
    }
    icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
    if (iterator != nullptr && icalrecur_iterator_set_start(iterator, target) == 0) {
        icalrecur_iterator_free(iterator);
        return nullptr;
    }
    return iterator;
}

// The rule's instances near the window, into found. False when it would take more
// walking than import does (then nothing is kept): a rule with COUNT whose instances
// before the window are too many to walk through.
bool walk_rule(const EventContext& context, icalrecurrencetype rule, icaltimetype start, int days,
               const Window& window, std::vector<icaltimetype>& found) {
    // The range seen in the start's zone, a day wider on either side for the zones'
    // differences and by the event's length before it.
    const int64_t first = window.first - 1 - days;
    const int64_t last = window.last + 1;
    const bool counted = rule.count > 0;
    icalrecur_iterator* iterator = nullptr;
    if (counted || own_day(start) >= first)
        iterator = icalrecur_iterator_new(rule, start);
    else
        iterator = iterator_from(rule, start, midnight_like(start, first));
    // No iterator: a rule libical cannot take, or one that ends before the window.
    if (iterator == nullptr) return true;
    const auto began = std::chrono::steady_clock::now();
    long walked = 0;
    int64_t day = INT64_MIN;
    int64_t last_minute = INT64_MIN;
    long on_day = 0;
    bool bounded = true;
    EventSource& source = context.reading.sources[static_cast<std::size_t>(context.facts.source)];
    for (;;) {
        icaltimetype occurrence = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(occurrence)) break;
        if (++walked > most_walked ||
            ((walked & 1023) == 0 && std::chrono::steady_clock::now() - began > longest_walk)) {
            bounded = false;
            break;
        }
        occurrence.zone = start.zone;
        const int64_t here = own_day(occurrence);
        if (here > last) break;
        if (here < first) continue;
        // Instances within one minute make one line: the page holds no seconds. A rule
        // without COUNT goes on at the next minute.
        const int64_t minute = (here * 24 + occurrence.hour) * 60 + occurrence.minute;
        if (!start.is_date && minute == last_minute) {
            if (counted) continue;
            icaltimetype next = occurrence;
            next.second = 0;
            icaltime_adjust(&next, 0, 0, 1, 0);
            icalrecur_iterator_free(iterator);
            iterator = iterator_from(rule, start, next);
            if (iterator == nullptr) break;
            continue;
        }
        last_minute = minute;
        on_day = here == day ? on_day + 1 : 1;
        day = here;
        if (start.is_date || on_day <= page_room) {
            found.push_back(occurrence);
            continue;
        }
        // The day's page is full: its further instances did not fit. A rule without
        // COUNT goes on at the next day; one with COUNT has to be walked through.
        const bool seen = here >= window.first && here <= window.last;
        if (counted) {
            if (seen) note_unfit(source, here, 1);
            continue;
        }
        long more = 1;
        while (more < counted_past_full) {
            const icaltimetype next = icalrecur_iterator_next(iterator);
            if (icaltime_is_null_time(next) || own_day(next) != here) break;
            ++more;
        }
        if (seen) note_unfit(source, here, more);
        if (seen && more == counted_past_full) source.unfit_more = true;
        icalrecur_iterator_free(iterator);
        iterator = iterator_from(rule, start, midnight_like(start, here + 1));
        if (iterator == nullptr) break;
    }
    if (iterator != nullptr) icalrecur_iterator_free(iterator);
    // Walked up to the bound before reaching the window: nothing of the rule is known
    // there. A rule that reached it keeps what it gave, as one without COUNT does.
    if (!bounded && counted && day < first) {
        found.clear();
        return false;
    }
    if (!bounded) {
        char date[iso_day_size];
        format_day(std::max(day, window.first), date);
        add_warning(context.reading.warnings, context.facts.source_line,
                    "UID %s: its rule gives more instances than import goes through; none after %s",
                    source.uid, date);
    }
    return true;
}

void expand(const EventContext& context, icaltimetype start, const ImportRange& range,
            DayCounts& counts) {
    icalcomponent* event = context.event;
    CalendarReading& reading = context.reading;
    EventSource& source = reading.sources[static_cast<std::size_t>(context.facts.source)];
    const Window window{day_number(range.from), day_number(range.to)};
    const int days = start.is_date ? all_day_length(event, start) : 1;
    std::vector<icaltimetype> found;
    found.push_back(start);
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_NO_RECURRENCE) continue;
        if (!walk_rule(context, rule, start, days, window, found)) {
            add_warning(
                reading.warnings, context.facts.source_line,
                "UID %s: its rule counts more instances before the days imported than import "
                "goes through: skipped",
                source.uid);
            ++reading.skipped;
            return;
        }
    }
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        icaltimetype listed = time_of(property, context.book, reading, context.facts.source_line);
        if (icaltime_is_null_time(listed)) continue;
        if (!real_time(listed)) {
            add_warning(reading.warnings, context.facts.source_line,
                        "UID %s: an RDATE names no real day or time (%04d-%02d-%02d): skipped",
                        source.uid, listed.year, listed.month, listed.day);
            ++reading.skipped;
            continue;
        }
        // A date-time RDATE of a timed event keeps the start's zone when it names none.
        if (!listed.is_date && listed.zone == nullptr && !icaltime_is_utc(listed))
            listed.zone = start.zone;
        found.push_back(listed);
    }
    // The same instant given twice, by the rule and a date, is one occurrence.
    std::stable_sort(found.begin(), found.end(),
                     [](icaltimetype a, icaltimetype b) { return instant_of(a) < instant_of(b); });
    found.erase(std::unique(found.begin(), found.end(),
                            [](icaltimetype a, icaltimetype b) {
                                return instant_of(a) == instant_of(b) && a.is_date == b.is_date;
                            }),
                found.end());
    for (const icaltimetype& occurrence : found) {
        if (own_day(occurrence) > window.last + 1 ||
            own_day(occurrence) + days < window.first - 1 || excluded(context, occurrence))
            continue;
        add_occurrence(context.facts, covered(occurrence, context.book), days, &window, counts,
                       reading);
    }
}

// The last day a recurring event names (as its start's zone has it), INT64_MAX for a
// rule without end; a rule with an end is walked to it, up to the bound.
int64_t last_day_of(icalcomponent* event, icaltimetype start) {
    int64_t last = own_day(start);
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq == ICAL_NO_RECURRENCE) continue;
        if (rule.count <= 0 && icaltime_is_null_time(rule.until)) return INT64_MAX;
        icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
        if (iterator == nullptr) continue;
        icaltimetype previous = start;
        for (long walked = 0; walked < most_walked; ++walked) {
            const icaltimetype next = icalrecur_iterator_next(iterator);
            if (icaltime_is_null_time(next)) break;
            previous = next;
        }
        icalrecur_iterator_free(iterator);
        last = std::max(last, own_day(previous));
    }
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype listed = icalproperty_get_rdate(property);
        const icaltimetype time =
            icaltime_is_null_time(listed.time) ? listed.period.start : listed.time;
        if (!icaltime_is_null_time(time)) last = std::max(last, own_day(time));
    }
    return last;
}

// The events of a top-level component: itself, or those a calendar holds. Events in
// anything else (a stray VALARM after the calendar's end) are none of the calendar's.
void collect_events(icalcomponent* root, std::vector<icalcomponent*>& found) {
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        found.push_back(root);
        return;
    }
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) return;
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
         event != nullptr; event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        found.push_back(event);
}

bool cancelled(icalcomponent* event) {
    return icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
}

// The fault that costs an event: one in its DTSTART.
const ContentFault* start_fault(const std::vector<ContentFault>& faults, int32_t event) {
    for (const ContentFault& fault : faults)
        if (fault.event == event && fault.direct && strcasecmp(fault.name, "DTSTART") == 0)
            return &fault;
    return nullptr;
}

void read_events(const ParsedCalendar& parsed, const ImportRange& range, CalendarReading& reading) {
    std::vector<icalcomponent*> found;
    std::vector<icalcomponent*> calendar_of;
    for (icalcomponent* root : parsed.roots) {
        collect_events(root, found);
        calendar_of.resize(found.size(), root);
    }

    ZoneBook book;
    std::vector<Replaced> replaced;
    // Each series by its UID, and of the events that replace one occurrence of it the
    // one of the highest SEQUENCE (the last of them when equal): the others are older
    // versions of the same change.
    std::map<std::string, icalcomponent*> series_of;
    std::map<std::string, std::size_t> newest;
    std::vector<bool> superseded(found.size(), false);
    for (std::size_t n = 0; n < found.size(); ++n) {
        icalcomponent* event = found[n];
        icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        const char* uid = icalcomponent_get_uid(event);
        if (uid == nullptr) continue;
        if (id == nullptr) {
            series_of.emplace(uid, event);
            continue;
        }
        Replaced entry{uid, icalproperty_get_recurrenceid(id)};
        replaced.push_back(entry);
        icalparameter* zone = icalproperty_get_first_parameter(id, ICAL_TZID_PARAMETER);
        const char* tzid = zone != nullptr ? icalparameter_get_tzid(zone) : nullptr;
        const std::string key = std::string(uid) + '\n' + (tzid != nullptr ? tzid : "") + '\n' +
                                icaltime_as_ical_string(entry.occurrence);
        const auto [at, first] = newest.emplace(key, n);
        if (first) continue;
        const bool newer =
            icalcomponent_get_sequence(event) >= icalcomponent_get_sequence(found[at->second]);
        superseded[newer ? at->second : n] = true;
        if (newer) at->second = n;
    }

    for (std::size_t n = 0; n < found.size(); ++n) {
        icalcomponent* event = found[n];
        const int32_t line = n < parsed.event_lines.size() ? parsed.event_lines[n] : 0;
        const char* uid = icalcomponent_get_uid(event);
        EventSource source{};
        source.line = line;
        std::snprintf(source.uid, sizeof source.uid, "%s", uid != nullptr ? uid : "");
        const int32_t index = static_cast<int32_t>(reading.sources.size());
        reading.sources.push_back(source);
        EventSource& added = reading.sources.back();

        if (calendar_of[n] != book.calendar) book.forget(calendar_of[n]);
        icalproperty* start_property =
            icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        if (const ContentFault* fault = start_fault(parsed.faults, static_cast<int32_t>(n))) {
            add_warning(reading.warnings, fault->line,
                        "the DTSTART of the event (UID %s) cannot be read: skipped",
                        added.uid[0] != '\0' ? added.uid : "none");
            ++reading.skipped;
            continue;
        }
        if (start_property == nullptr) {
            add_warning(reading.warnings, line, "the event (UID %s) has no DTSTART: skipped",
                        added.uid[0] != '\0' ? added.uid : "none");
            ++reading.skipped;
            continue;
        }
        // Cancelled: an event or an occurrence that is not to happen.
        if (cancelled(event) || superseded[n]) continue;
        const icaltimetype start = time_of(start_property, book, reading, line);
        if (icaltime_is_null_time(start)) {
            add_warning(reading.warnings, line,
                        "the DTSTART of the event (UID %s) cannot be read: skipped",
                        added.uid[0] != '\0' ? added.uid : "none");
            ++reading.skipped;
            continue;
        }
        if (!real_time(start)) {
            add_warning(reading.warnings, line,
                        "the DTSTART of the event (UID %s) names no real day or time "
                        "(%04d-%02d-%02d %02d:%02d): skipped",
                        added.uid[0] != '\0' ? added.uid : "none", start.year, start.month,
                        start.day, start.hour, start.minute);
            ++reading.skipped;
            continue;
        }
        EventFacts facts;
        const auto series = uid != nullptr ? series_of.find(uid) : series_of.end();
        const bool empty_summary =
            std::find(parsed.empty_summaries.begin(), parsed.empty_summaries.end(),
                      static_cast<int32_t>(n)) != parsed.empty_summaries.end();
        read_facts(event, series != series_of.end() ? series->second : nullptr, empty_summary, line,
                   index, facts);
        const EventContext context{event, facts, book, reading, replaced};
        DayCounts counts;
        const bool moved =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        const bool recurring =
            !moved && (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
                       icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr);
        const int days = start.is_date ? all_day_length(event, start) : 1;
        reading.sources[static_cast<std::size_t>(index)].many = recurring || days > 1;
        // A moved occurrence counts within the range, as the rule's others do; a single
        // event goes in wherever it is.
        const Window window{day_number(range.from), day_number(range.to)};
        const std::size_t events_before = reading.events.size();
        const long skipped_before = reading.skipped;
        if (recurring)
            expand(context, start, range, counts);
        else
            add_occurrence(facts, covered(start, book), days, moved ? &window : nullptr, counts,
                           reading);
        EventSource& done = reading.sources[static_cast<std::size_t>(index)];
        if ((recurring || moved) && reading.events.size() == events_before &&
            reading.skipped == skipped_before && done.unfit == 0) {
            done.outside = true;
            done.first_day = own_day(start);
            done.last_day = recurring ? last_day_of(event, start) : own_day(start) + days - 1;
        }
    }
}

}  // namespace

bool read_calendar(const char* text, std::size_t size, const ImportRange& range,
                   CalendarReading& reading, ImportError& error) {
    error = {};
    ParsedCalendar parsed;
    CalendarReading read{};
    const bool good = parse_calendar(text, size, parsed, read.warnings, error);
    if (good) read_events(parsed, range, read);
    for (icalcomponent* root : parsed.roots) icalcomponent_free(root);
    if (!good) return false;
    std::stable_sort(
        read.warnings.begin(), read.warnings.end(),
        [](const ImportWarning& a, const ImportWarning& b) { return a.line < b.line; });
    reading = std::move(read);
    return true;
}

bool read_calendar_text(const char* text, std::size_t size, const ImportRange& range,
                        std::vector<ImportEvent>& events, ImportError& error) {
    CalendarReading reading{};
    if (!read_calendar(text, size, range, reading, error)) return false;
    events.insert(events.end(), reading.events.begin(), reading.events.end());
    return true;
}
