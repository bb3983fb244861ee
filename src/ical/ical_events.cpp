// The iCalendar events of a day as export writes them and the sync sends new ones:
// a day's notes as an all-day event, a page line as a timed event an hour long (or,
// without a time, as a marked all-day event), a flag as a display alarm at the start.
#include "ical_events.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "cp437.h"

namespace {

constexpr std::size_t utf8_note_capacity = note_lines * (note_width * 3 + 1) + 1;
constexpr std::size_t utf8_text_capacity = text_width * 3 + 1;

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
