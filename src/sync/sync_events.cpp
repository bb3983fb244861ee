// Events as the sync changes them: libical's parser and serialiser, touching only
// the properties a line shows, so that whatever else the server holds stays.
#include <libical/ical.h>
#include <nettle/sha2.h>
#include <sys/random.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "cp437.h"
#include "ical_events.h"
#include "sync_internal.h"
#include "text_trim.h"

namespace {

// Owns the libical tree parsed from one text and frees it at the end of the scope. Every component
// or property pointer taken from root dies with it, so callers copy what they return into a
// std::string first. A text that is too large or does not parse leaves root null, which each user
// has to check before walking the tree.
struct Parsed {
    icalcomponent* root = nullptr;
    explicit Parsed(const std::string& text) {
        // The limit is 64 MiB, 67108864 bytes. A text of that size or more never reaches the
        // parser and looks to callers like one that failed to parse.
        if (text.size() < (64u << 20)) root = icalparser_parse_string(text.c_str());
    }
    ~Parsed() {
        if (root != nullptr) icalcomponent_free(root);
    }
    // A copy would hold the same root and free it a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

// The event a line stands for: the first VEVENT that overrides nothing.
icalcomponent* main_event(icalcomponent* root) {
    if (root == nullptr) return nullptr;
    // The text may be a bare VEVENT without a VCALENDAR around it; the root is then the event
    // itself.
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) return root;
    icalcomponent* first = nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        if (first == nullptr) first = c;
        if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) == nullptr) return c;
    }
    // Reached when every VEVENT carries a RECURRENCE-ID, which gives the first of them, or nullptr
    // when there is none.
    return first;
}

// libical keeps the returned string in its own temporary memory, so it is copied at once and not
// freed here.
std::string text_of(icalcomponent* root) {
    char* text = icalcomponent_as_ical_string(root);
    return text != nullptr ? text : "";
}

// Takes out just the X- properties named loud_mark; those of other programs stay in the event.
void remove_loud(icalcomponent* event) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY);
         p != nullptr;) {
        // The next property is fetched before p may be removed and freed, otherwise the walk would
        // continue from freed memory.
        icalproperty* next = icalcomponent_get_next_property(event, ICAL_X_PROPERTY);
        const char* name = icalproperty_get_x_name(p);
        if (name != nullptr && std::strcmp(name, loud_mark) == 0) {
            icalcomponent_remove_property(event, p);
            icalproperty_free(p);
        }
        p = next;
    }
}

// The page's day and clock time of an instant, in the system's zone.
bool on_page(time_t instant, const std::string& day, const LineView& was, bool& same_time) {
    std::tm local{};
    localtime_r(&instant, &local);
    same_time = local.tm_hour == was.hour && local.tm_min == was.minute;
    return format_day(local) == day;
}

struct Occurrence {
    icaltimetype id;                // the RECURRENCE-ID it has, or would have
    icalcomponent* override_event;  // its override when it has one, else nullptr
};

// The occurrence a changed page line stood for: an override whose own start is on
// the line's day (moved there or not), else an occurrence of the rule on that day that
// no override has taken; at the line's time when a day holds more than one. Days and
// times are the page's, in the system's zone, whatever zone the series is in.
bool find_occurrence(icalcomponent* root, icalcomponent* master, const EventZone& series,
                     const OccurrenceChange& change, Occurrence& out) {
    std::vector<icaltimetype> taken;
    bool found = false;
    bool found_at_time = false;
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
        icalproperty* start = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
        if (id == nullptr) continue;
        const icaltimetype id_time = zoned_time(root, id, icalproperty_get_recurrenceid(id));
        taken.push_back(id_time);
        if (start == nullptr) continue;
        bool at_time = false;
        const icaltimetype own = zoned_time(root, start, icalproperty_get_dtstart(start));
        if (!on_page(instant_of_time(own), change.day, change.was, at_time)) continue;
        if (!found || (at_time && !found_at_time)) {
            out = {id_time, c};
            found = true;
            found_at_time = at_time;
        }
    }
    if (found) return true;

    // The rule's occurrences around the day: a day either side covers any zone.
    const std::tm date = parse_day(change.day);
    std::tm noon = date;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const time_t middle = std::mktime(&noon);
    icalproperty* master_start = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    const icaltimetype first =
        zoned_time(root, master_start, icalproperty_get_dtstart(master_start));
    const std::vector<time_t> starts =
        rule_starts(root, master, first, middle - 2 * 86400, middle + 2 * 86400);
    for (const time_t instant : starts) {
        bool at_time = false;
        if (!on_page(instant, change.day, change.was, at_time)) continue;
        icaltimetype id = icaltime_null_time();
        if (series.is_date) {
            std::tm local{};
            localtime_r(&instant, &local);
            id = icaltime_null_date();
            id.year = local.tm_year + 1900;
            id.month = local.tm_mon + 1;
            id.day = local.tm_mday;
        } else if (series.zone != nullptr) {
            id = wall_time_in(instant, series.zone);
        } else {
            std::tm local{};
            localtime_r(&instant, &local);
            id = first;
            id.year = local.tm_year + 1900;
            id.month = local.tm_mon + 1;
            id.day = local.tm_mday;
            id.hour = local.tm_hour;
            id.minute = local.tm_min;
            id.second = local.tm_sec;
        }
        bool overridden = false;
        for (const icaltimetype& t : taken)
            if (instant_of_time(t) == instant_of_time(id)) overridden = true;
        if (overridden) continue;
        if (!found || (at_time && !found_at_time)) {
            out = {id, nullptr};
            found = true;
            found_at_time = at_time;
        }
    }
    return found;
}

void set_start(icalcomponent* root, icalcomponent* event, const std::string& day,
               const LineView& now) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) return;
    const icaltimetype old_start = zoned_time(root, dtstart, icalproperty_get_dtstart(dtstart));
    icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
    icaldurationtype length = icaldurationtype_null_duration();
    if (dtend != nullptr)
        length = time_between(old_start, zoned_time(root, dtend, icalproperty_get_dtend(dtend)));

    const std::tm date = parse_day(day);
    icaltimetype start = icaltime_null_time();
    if (!now.timed) {
        start = icaltime_null_date();
        start.year = date.tm_year + 1900;
        start.month = date.tm_mon + 1;
        start.day = date.tm_mday;
        start.is_date = 1;
        icalproperty_remove_parameter_by_kind(dtstart, ICAL_TZID_PARAMETER);
        icalproperty_set_dtstart(dtstart, start);
        if (dtend != nullptr) {
            icalproperty_remove_parameter_by_kind(dtend, ICAL_TZID_PARAMETER);
            icalproperty_set_dtend(dtend, icaltime_add(start, length));
        }
        return;
    }
    // The page's wall time is the system's; the event keeps its own zone.
    std::tm local{};
    local.tm_year = date.tm_year;
    local.tm_mon = date.tm_mon;
    local.tm_mday = date.tm_mday;
    local.tm_hour = now.hour;
    local.tm_min = now.minute;
    local.tm_isdst = -1;
    const time_t instant = std::mktime(&local);
    const EventZone own = event_zone(root, dtstart);
    if (!own.is_date && own.zone != nullptr) {
        start = wall_time_in(instant, own.zone);
        set_event_time(dtstart, start, own);
        if (dtend != nullptr)
            set_event_time(dtend, icaltime_add(start, length), event_zone(root, dtend));
        return;
    }
    // Floating (or a day becoming a time): the page's wall time as it stands.
    start.year = date.tm_year + 1900;
    start.month = date.tm_mon + 1;
    start.day = date.tm_mday;
    start.hour = now.hour;
    start.minute = now.minute;
    icalproperty_remove_parameter_by_kind(dtstart, ICAL_TZID_PARAMETER);
    icalproperty_set_dtstart(dtstart, start);
    if (dtend != nullptr) {
        // A day's length kept as the hour a new event gets would be a day long: an
        // all-day event given a time keeps its length only when it had one of time.
        if (old_start.is_date) length = icaldurationtype_from_int(3600);
        icalproperty_remove_parameter_by_kind(dtend, ICAL_TZID_PARAMETER);
        icalproperty_set_dtend(dtend, icaltime_add(start, length));
    }
}

// The summary after the page's text went from was to now (code page 437). A summary
// the page showed otherwise (transliterated, cut) takes the edit where it maps back,
// else the original is kept at the start of DESCRIPTION, where a reader finds it.
void set_summary(icalcomponent* event, const std::string& was, const std::string& now) {
    const char* old_summary = icalcomponent_get_summary(event);
    const std::string old = old_summary != nullptr ? old_summary : "";
    std::string summary = utf8_of_cp437(now);
    if (!old.empty() && utf8_of_cp437(was) != old) {
        const EditedSummary edited = summary_after_edit(old, was, now);
        summary = edited.summary;
        if (edited.kept_original) {
            const char* description = icalcomponent_get_description(event);
            std::string kept = old;
            if (description != nullptr && description[0] != '\0')
                kept += "\n\n" + std::string(description);
            remove_properties(event, ICAL_DESCRIPTION_PROPERTY);
            icalcomponent_add_property(event, icalproperty_new_description(kept.c_str()));
        }
    }
    remove_properties(event, ICAL_SUMMARY_PROPERTY);
    icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
}

// Puts what changed between was and now into event: DTSTART, the alarms, the summary.
void apply_line_change(icalcomponent* root, icalcomponent* event, const std::string& day,
                       bool moved, const LineView& was, const LineView& now) {
    if (was.timed != now.timed || was.hour != now.hour || was.minute != now.minute || moved)
        set_start(root, event, day, now);
    if (was.flag != now.flag) {
        if (now.flag == 0) {
            remove_start_alarms(event);
            remove_loud(event);
        } else {
            if (!has_start_alarm(event))
                add_display_alarm(
                    event, now.text.empty() ? "Appointment" : utf8_of_cp437(now.text).c_str());
            remove_loud(event);
            if (now.flag == 'Y') add_x_property(event, loud_mark, "TRUE");
        }
    }
    if (was.text != now.text) set_summary(event, was.text, now.text);
}

// One character of a summary as the page shows it: its own code page 437 byte, or
// none when the page shows a transliteration (of unknown length) in its place.
struct ShownChar {
    std::size_t begin, end;  // its bytes in the UTF-8 text
    int byte;                // the code page 437 byte, -1 when transliterated
};

std::vector<ShownChar> shown_chars(const std::string& text) {
    std::vector<ShownChar> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        int byte = -1;
        if (c >= 0x20 && c < 0x7f)
            byte = static_cast<int>(c);
        else if (c == '\t' || c == '\n' || c == '\r')
            byte = ' ';
        else if (c > 0x7f)
            byte = cp437_from_unicode(static_cast<char32_t>(c));
        out.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(at), byte});
    }
    return out;
}

// Where each position of shown lies in original, for the positions that can be told:
// from the start up to the first transliterated character, and from the end back to
// the last one. False when shown is not the whole original (cut, or otherwise).
struct ShownMap {
    std::size_t forward_end = 0;                 // positions 0..forward_end of shown map forward
    std::size_t backward_begin = 0;              // positions backward_begin..size map backward
    std::vector<std::size_t> forward, backward;  // byte offset in original, by position
};

bool map_shown(const std::string& original, const std::string& shown, ShownMap& map) {
    const std::vector<ShownChar> chars = shown_chars(original);
    // The page drops the blanks at both ends.
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && chars[first].byte == ' ') ++first;
    while (last > first && chars[last - 1].byte == ' ') --last;
    const std::size_t size = shown.size();
    map.forward.assign(size + 1, 0);
    map.backward.assign(size + 1, 0);
    std::size_t i = first;
    std::size_t j = 0;
    map.forward[0] = first < chars.size() ? chars[first].begin : original.size();
    while (i < last && j < size && chars[i].byte >= 0 &&
           chars[i].byte == static_cast<uint8_t>(shown[j])) {
        ++i;
        ++j;
        map.forward[j] = i < chars.size() ? chars[i].begin : original.size();
    }
    map.forward_end = j;
    if (i == last && j == size) {  // every character its own: the whole line maps
        map.backward = map.forward;
        map.backward_begin = 0;
        return true;
    }
    std::size_t k = last;
    std::size_t m = size;
    map.backward[size] = last > 0 ? chars[last - 1].end : 0;
    while (k > i && m > j && chars[k - 1].byte >= 0 &&
           chars[k - 1].byte == static_cast<uint8_t>(shown[m - 1])) {
        --k;
        --m;
        map.backward[m] = chars[k].begin;
    }
    map.backward_begin = m;
    // Between the two walks only transliterated characters may stand, and the page
    // shows something for them: else shown is no transliteration of the whole.
    if (i >= k || j >= m || chars[i].byte >= 0 || chars[k - 1].byte >= 0) return false;
    return true;
}

// The byte offset in original of position at of shown, when it can be told.
bool offset_of(const ShownMap& map, std::size_t at, std::size_t& offset) {
    if (at <= map.forward_end) {
        offset = map.forward[at];
        return true;
    }
    if (at >= map.backward_begin) {
        offset = map.backward[at];
        return true;
    }
    return false;
}

// What same_events compares of one VEVENT. Properties without a field here do not count as a
// difference, so adding a field makes that comparison stricter.
struct EventFacts {
    std::string uid, start, summary, rrule;
    std::vector<std::string> exdates, alarms;
    bool operator==(const EventFacts&) const = default;
    // Orders by uid and start alone, to line up two lists; equality still looks at every field.
    bool operator<(const EventFacts& o) const { return uid + start < o.uid + o.start; }
};

// Gives the first property of that kind as text, empty when there is none. A TZID goes in front,
// as in "Europe/Paris:20240305T090000", so that equal wall times in different zones differ.
std::string property_text(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (p == nullptr) return {};
    char* value = icalproperty_get_value_as_string_r(p);
    std::string out = value != nullptr ? value : "";
    // The _r call hands its buffer to the caller, who must free it once the value is copied.
    icalmemory_free_buffer(value);
    icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (tzid != nullptr) out = std::string(icalparameter_get_tzid(tzid)) + ":" + out;
    return out;
}

// Collects the facts of each VEVENT in sorted order, so that two texts can be compared whatever
// order they list things in. ok tells a text that did not parse from one that holds no events.
std::vector<EventFacts> facts_of(const std::string& text, bool& ok) {
    std::vector<EventFacts> out;
    Parsed parsed(text);
    ok = parsed.root != nullptr;
    if (!ok) return out;
    auto add = [&](icalcomponent* c) {
        EventFacts f;
        f.uid = property_text(c, ICAL_UID_PROPERTY);
        // RECURRENCE-ID is part of the key so that a master and an override with the same DTSTART
        // stay apart; for a master the part after the slash is empty.
        f.start = property_text(c, ICAL_DTSTART_PROPERTY) + "/" +
                  property_text(c, ICAL_RECURRENCEID_PROPERTY);
        f.summary = property_text(c, ICAL_SUMMARY_PROPERTY);
        f.rrule = property_text(c, ICAL_RRULE_PROPERTY);
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY);
             p != nullptr; p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY))
            f.exdates.push_back(icaltime_as_ical_string(icalproperty_get_exdate(p)));
        for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT);
             a != nullptr; a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT))
            f.alarms.push_back(property_text(a, ICAL_ACTION_PROPERTY) + " " +
                               property_text(a, ICAL_TRIGGER_PROPERTY));
        // A server may return EXDATEs and alarms in another order, which must not count as a
        // change.
        std::sort(f.exdates.begin(), f.exdates.end());
        std::sort(f.alarms.begin(), f.alarms.end());
        out.push_back(std::move(f));
    };
    if (icalcomponent_isa(parsed.root) == ICAL_VEVENT_COMPONENT) add(parsed.root);
    for (icalcomponent* c = icalcomponent_get_first_component(parsed.root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(parsed.root, ICAL_VEVENT_COMPONENT))
        add(c);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

EditedSummary summary_after_edit(const std::string& original, const std::string& shown,
                                 const std::string& edited) {
    if (shown == edited) return {original, false};
    // The part that changed: what lies between the common start and the common end.
    std::size_t start = 0;
    while (start < shown.size() && start < edited.size() && shown[start] == edited[start]) ++start;
    std::size_t tail = 0;
    while (tail < shown.size() - start && tail < edited.size() - start &&
           shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail])
        ++tail;
    ShownMap map;
    std::size_t from = 0;
    std::size_t to = 0;
    if (!map_shown(original, shown, map) || !offset_of(map, start, from) ||
        !offset_of(map, shown.size() - tail, to) || from > to)
        return {utf8_of_cp437(edited), true};
    const std::string typed = edited.substr(start, edited.size() - tail - start);
    return {original.substr(0, from) + utf8_of_cp437(typed) + original.substr(to), false};
}

// Without an event the traits come back value-initialised, with has_event false, so callers check
// that first.
EventTraits event_traits(const std::string& ical) {
    EventTraits traits{};
    Parsed parsed(ical);
    icalcomponent* event = main_event(parsed.root);
    if (event == nullptr) return traits;
    traits.has_event = true;
    const char* uid = icalcomponent_get_uid(event);
    traits.uid = uid != nullptr ? uid : "";
    int events = 0;
    for (icalcomponent* c = icalcomponent_get_first_component(parsed.root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(parsed.root, ICAL_VEVENT_COMPONENT)) {
        ++events;
        // Looks at overrides too: an organizer or attendee on a single occurrence is enough to
        // mark the whole resource.
        if (icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY) != nullptr ||
            icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY) != nullptr)
            traits.scheduling = true;
    }
    icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalparameter* tzid =
        start == nullptr ? nullptr : icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
    if (tzid != nullptr) {
        const char* name = icalparameter_get_tzid(tzid);
        // The same two lookups as in start_zone; true means that set_start would find no zone for
        // this event.
        traits.zone_guessed = icalcomponent_get_timezone(parsed.root, name) == nullptr &&
                              icaltimezone_get_builtin_timezone(name) == nullptr;
    }
    // More than one VEVENT counts as recurring even if the main one has no RRULE or RDATE.
    traits.recurring = events > 1 ||
                       icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
                       icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    return traits;
}

// Edits the parsed tree and writes all of it out again, so properties not involved in the change
// go back with the rest. Returns an empty string when the text holds no event.
std::string changed_event(const std::string& ical, const std::string& day, bool moved,
                          const LineView& was, const LineView& now) {
    Parsed parsed(ical);
    icalcomponent* event = main_event(parsed.root);
    if (event == nullptr) return {};
    apply_line_change(parsed.root, event, day, moved, was, now);
    return text_of(parsed.root);
}

std::string changed_series(const std::string& ical, const std::vector<OccurrenceChange>& changes) {
    Parsed parsed(ical);
    if (parsed.root == nullptr || icalcomponent_isa(parsed.root) != ICAL_VCALENDAR_COMPONENT)
        return {};
    icalcomponent* master = nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(parsed.root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(parsed.root, ICAL_VEVENT_COMPONENT))
        if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) == nullptr &&
            icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY) != nullptr)
            master = c;
    // Never an exception on a master this resource does not hold.
    if (master == nullptr) return {};
    icalproperty* master_start = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    if (master_start == nullptr) return {};
    const EventZone series = event_zone(parsed.root, master_start);
    for (const OccurrenceChange& change : changes) {
        Occurrence found{icaltime_null_time(), nullptr};
        if (!find_occurrence(parsed.root, master, series, change, found)) return {};
        if (change.blanked) {
            if (found.override_event != nullptr) {
                icalcomponent_remove_component(parsed.root, found.override_event);
                icalcomponent_free(found.override_event);
            }
            icalproperty* exdate = icalproperty_new_exdate(found.id);
            set_event_time(exdate, found.id, series);
            icalcomponent_add_property(master, exdate);
            continue;
        }
        icalcomponent* override_event = found.override_event;
        if (override_event == nullptr) {
            override_event = new_override(parsed.root, master, series, found.id);
            icalcomponent_add_component(parsed.root, override_event);
        }
        apply_line_change(parsed.root, override_event, change.day, false, change.was, change.now);
    }
    return text_of(parsed.root);
}

std::string changed_note_event(const std::string& ical, const std::vector<std::string>& notes) {
    Parsed parsed(ical);
    icalcomponent* event = main_event(parsed.root);
    if (event == nullptr) return {};
    std::string joined;
    for (const std::string& note : notes) {
        const std::string_view kept = trimmed(note);
        if (kept.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += kept;
    }
    remove_properties(event, ICAL_SUMMARY_PROPERTY);
    icalcomponent_add_property(event, icalproperty_new_summary(utf8_of_cp437(joined).c_str()));
    return text_of(parsed.root);
}

std::string changed_note_event(const std::string& ical, const std::vector<std::string>& was,
                               const std::vector<std::string>& notes) {
    Parsed parsed(ical);
    icalcomponent* event = main_event(parsed.root);
    if (event == nullptr) return {};
    const char* summary = icalcomponent_get_summary(event);
    const std::string original = summary != nullptr ? summary : "";
    std::vector<std::string> was_lines;
    std::vector<std::string> now_lines;
    for (const std::string& line : was)
        if (!trimmed(line).empty()) was_lines.emplace_back(trimmed(line));
    for (const std::string& line : notes)
        if (!trimmed(line).empty()) now_lines.emplace_back(trimmed(line));
    // How the summary was broken: a blank at each break, or none where a word was cut.
    // Each way of joining is tried, blanks first; the one the original reads as wins.
    const std::size_t breaks = was_lines.empty() ? 0 : was_lines.size() - 1;
    std::vector<bool> blank_at(std::max(breaks, now_lines.size()), true);
    auto joined = [&](const std::vector<std::string>& lines) {
        std::string out;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (n > 0 && blank_at[n - 1]) out += ' ';
            out += lines[n];
        }
        return out;
    };
    if (breaks > 0 && breaks < 8) {
        for (unsigned way = 0; way < (1u << breaks); ++way) {
            for (std::size_t n = 0; n < breaks; ++n) blank_at[n] = ((way >> n) & 1u) == 0;
            ShownMap map;
            if (utf8_of_cp437(joined(was_lines)) == original ||
                map_shown(original, joined(was_lines), map))
                break;
            if (way + 1 == (1u << breaks)) std::fill(blank_at.begin(), blank_at.end(), true);
        }
    }
    // Lines added or taken away move the breaks: then each is a blank.
    if (now_lines.size() != was_lines.size()) std::fill(blank_at.begin(), blank_at.end(), true);
    const std::string shown = joined(was_lines);
    const std::string now = joined(now_lines);
    if (shown == now) return text_of(parsed.root);
    set_summary(event, shown, now);
    return text_of(parsed.root);
}

// A text that does not parse equals nothing, not even itself, so a failed parse is never taken for
// "unchanged".
bool same_events(const std::string& a, const std::string& b) {
    bool a_ok = false;
    bool b_ok = false;
    const std::vector<EventFacts> fa = facts_of(a, a_ok);
    const std::vector<EventFacts> fb = facts_of(b, b_ok);
    return a_ok && b_ok && fa == fb;
}

namespace {

std::string uuid_text(unsigned char (&bytes)[16], unsigned version) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | (version << 4));
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[48];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace

std::string random_uid() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return uuid_text(bytes, 4);
}

std::string new_line_uid(const std::string& salt, const std::vector<HeldLine>& lines) {
    // Each part with its length before it, so that no two lists of parts read the same.
    std::string name;
    auto add = [&](const std::string& part) { name += std::to_string(part.size()) + ":" + part; };
    add(salt);
    for (const HeldLine& line : lines) {
        add(line.day);
        add(line.kind == LineKind::page ? "p" : "n");
        add(std::to_string(line.line));
        add(line.text);
    }
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
    unsigned char bytes[16];
    sha256_digest(&context, sizeof bytes, bytes);
    return uuid_text(bytes, 8);
}
