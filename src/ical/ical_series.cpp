// The times, alarms and overrides of an event's text, as the sync changes them:
// every time written the way the event writes its own, an alarm at the start told
// from the phone's other alarms, an override made from the occurrence it is of.
#include <algorithm>
#include <ctime>

#include "ical_events.h"

void remove_properties(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* p;
    while ((p = icalcomponent_get_first_property(event, kind)) != nullptr) {
        icalcomponent_remove_property(event, p);
        icalproperty_free(p);
    }
}

// Whether alarm is the one a page's flag stands for, as export writes it: one that
// shows or sounds at the event's start. An EMAIL a day ahead, or a reminder ten
// minutes before, is the phone's own and no flag's.
bool start_alarm(icalcomponent* alarm) {
    icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (action == nullptr || trigger == nullptr) return false;
    const icalproperty_action kind = icalproperty_get_action(action);
    if (kind != ICAL_ACTION_DISPLAY && kind != ICAL_ACTION_AUDIO) return false;
    icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
    if (related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END) return false;
    const icaltriggertype when = icalproperty_get_trigger(trigger);
    return icaltime_is_null_time(when.time) && icaldurationtype_as_int(when.duration) == 0;
}

// Removes the alarms at the start (the flag's), every other alarm kept.
void remove_start_alarms(icalcomponent* event) {
    std::vector<icalcomponent*> ours;
    for (icalcomponent* a = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
         a != nullptr; a = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT))
        if (start_alarm(a)) ours.push_back(a);
    for (icalcomponent* a : ours) {
        icalcomponent_remove_component(event, a);
        icalcomponent_free(a);
    }
}

bool has_start_alarm(icalcomponent* event) {
    for (icalcomponent* a = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
         a != nullptr; a = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT))
        if (start_alarm(a)) return true;
    return false;
}

// The zone DTSTART is given in: its TZID's VTIMEZONE in the text, else a built-in zone
// of that name; UTC for a UTC time; nullptr for a floating one.
icaltimezone* property_zone(icalcomponent* root, icalproperty* dtstart, icaltimetype start) {
    if (icaltime_is_utc(start)) return icaltimezone_get_utc_timezone();
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    if (tzid == nullptr) return nullptr;
    const char* name = icalparameter_get_tzid(tzid);
    icaltimezone* zone = icalcomponent_get_timezone(root, name);
    return zone != nullptr ? zone : icaltimezone_get_builtin_timezone(name);
}

EventZone event_zone(icalcomponent* root, icalproperty* dtstart) {
    const icaltimetype start = icalproperty_get_dtstart(dtstart);
    EventZone out{nullptr, {}, start.is_date == 1};
    if (out.is_date) return out;
    out.zone = property_zone(root, dtstart, start);
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    if (tzid != nullptr && out.zone != nullptr && !icaltime_is_utc(start))
        out.tzid = icalparameter_get_tzid(tzid);
    return out;
}

// Sets property (DTSTART, DTEND, RECURRENCE-ID, EXDATE) to time as the series writes
// its times: the wall time in its zone with the TZID, a UTC time with "Z" and no TZID,
// never both.
void set_event_time(icalproperty* property, icaltimetype time, const EventZone& series) {
    icaltimetype value = time;
    if (!series.is_date && series.zone != nullptr)
        value = icaltime_convert_to_zone(time, series.zone);
    icalproperty_remove_parameter_by_kind(property, ICAL_TZID_PARAMETER);
    const icalproperty_kind kind = icalproperty_isa(property);
    if (kind == ICAL_DTSTART_PROPERTY)
        icalproperty_set_dtstart(property, value);
    else if (kind == ICAL_DTEND_PROPERTY)
        icalproperty_set_dtend(property, value);
    else if (kind == ICAL_RECURRENCEID_PROPERTY)
        icalproperty_set_recurrenceid(property, value);
    else if (kind == ICAL_EXDATE_PROPERTY)
        icalproperty_set_exdate(property, value);
    if (!series.tzid.empty())
        icalproperty_set_parameter(property, icalparameter_new_tzid(series.tzid.c_str()));
}

// The wall time of instant in zone, with zone as its zone. libical's
// icaltime_from_timet_with_zone gives the wall time but leaves the time marked as UTC,
// which then writes a "Z" after a TZID, or converts again when it is read.
icaltimetype wall_time_in(time_t instant, icaltimezone* zone) {
    icaltimetype time = icaltime_from_timet_with_zone(instant, 0, zone);
    return icaltime_set_timezone(&time, zone);
}

// A start as the instant it is (a date or a floating time at the system's wall time).
time_t instant_of_time(icaltimetype time) {
    if (time.is_date || time.zone == nullptr) {
        std::tm local{};
        local.tm_year = time.year - 1900;
        local.tm_mon = time.month - 1;
        local.tm_mday = time.day;
        local.tm_hour = time.is_date ? 0 : time.hour;
        local.tm_min = time.is_date ? 0 : time.minute;
        local.tm_sec = time.is_date ? 0 : time.second;
        local.tm_isdst = -1;
        return std::mktime(&local);
    }
    return icaltime_as_timet_with_zone(time, time.zone);
}

// A time of the text with its zone found (the TZID's VTIMEZONE, else a built-in one).
icaltimetype zoned_time(icalcomponent* root, icalproperty* property, icaltimetype time) {
    if (time.is_date || icaltime_is_utc(time)) return time;
    icaltimezone* zone = property_zone(root, property, time);
    return zone != nullptr ? icaltime_set_timezone(&time, zone) : time;
}

icaldurationtype time_between(icaltimetype earlier, icaltimetype later) {
    // icaltime_subtract reads both as UTC whatever their zones: a DTEND in UTC after a
    // DTSTART in Berlin came out an hour short.
    const auto instant = [](icaltimetype t) {
        return t.is_date || t.zone == nullptr ? icaltime_as_timet(t)
                                              : icaltime_as_timet_with_zone(t, t.zone);
    };
    return icaldurationtype_from_int(static_cast<int>(instant(later) - instant(earlier)));
}

// The starts of the master's rule in [from, to], as instants, its EXDATEs left out.
// The rule runs in the series' own zone (libical's own expansion would read a TZID
// without its VTIMEZONE as UTC); a rule of many occurrences before the window costs a
// bounded walk.
std::vector<time_t> rule_starts(icalcomponent* root, icalcomponent* master, icaltimetype first,
                                time_t from, time_t to) {
    std::vector<time_t> out;
    std::vector<time_t> excluded;
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY))
        excluded.push_back(instant_of_time(zoned_time(root, p, icalproperty_get_exdate(p))));
    icalproperty* rrule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
    if (rrule == nullptr) return out;
    icalrecur_iterator* walk = icalrecur_iterator_new(icalproperty_get_rrule(rrule), first);
    if (walk == nullptr) return out;
    for (int step = 0; step < 1000000; ++step) {
        icaltimetype next = icalrecur_iterator_next(walk);
        if (icaltime_is_null_time(next)) break;
        next.zone = first.zone;
        const time_t instant = instant_of_time(next);
        if (instant > to) break;
        if (instant < from) continue;
        if (std::find(excluded.begin(), excluded.end(), instant) == excluded.end())
            out.push_back(instant);
    }
    icalrecur_iterator_free(walk);
    return out;
}

// A new override of the master's occurrence id: the master without its rules, its
// RECURRENCE-ID and DTSTART the occurrence, its DTEND as long after it as the
// master's is after the master's start.
icalcomponent* new_override(icalcomponent* root, icalcomponent* master, const EventZone& series,
                            icaltimetype id) {
    icalcomponent* out = icalcomponent_new_clone(master);
    remove_properties(out, ICAL_RRULE_PROPERTY);
    remove_properties(out, ICAL_RDATE_PROPERTY);
    remove_properties(out, ICAL_EXDATE_PROPERTY);
    remove_properties(out, ICAL_RECURRENCEID_PROPERTY);
    icalproperty* recurrence = icalproperty_new_recurrenceid(id);
    set_event_time(recurrence, id, series);
    icalcomponent_add_property(out, recurrence);
    icalproperty* start = icalcomponent_get_first_property(out, ICAL_DTSTART_PROPERTY);
    icalproperty* end = icalcomponent_get_first_property(out, ICAL_DTEND_PROPERTY);
    if (end != nullptr) {
        const icaldurationtype length =
            time_between(zoned_time(root, start, icalproperty_get_dtstart(start)),
                         zoned_time(root, end, icalproperty_get_dtend(end)));
        set_event_time(end, icaltime_add(id, length), event_zone(root, end));
    }
    set_event_time(start, id, series);
    return out;
}
