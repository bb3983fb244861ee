// Events as the sync changes them: libical's parser and serialiser, touching only
// the properties a line shows, so that whatever else the server holds stays.
#include <libical/ical.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "exchange_internal.h"
#include "sync_internal.h"

namespace {

struct Parsed {
    icalcomponent* root = nullptr;
    explicit Parsed(const std::string& text) {
        if (text.size() < (64u << 20)) root = icalparser_parse_string(text.c_str());
    }
    ~Parsed() {
        if (root != nullptr) icalcomponent_free(root);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

// The event a line stands for: the first VEVENT that overrides nothing.
icalcomponent* main_event(icalcomponent* root) {
    if (root == nullptr) return nullptr;
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) return root;
    icalcomponent* first = nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        if (first == nullptr) first = c;
        if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) == nullptr) return c;
    }
    return first;
}

std::string text_of(icalcomponent* root) {
    char* text = icalcomponent_as_ical_string(root);
    return text != nullptr ? text : "";
}

void remove_all(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* p;
    while ((p = icalcomponent_get_first_property(event, kind)) != nullptr) {
        icalcomponent_remove_property(event, p);
        icalproperty_free(p);
    }
}

void remove_loud(icalcomponent* event) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY);
         p != nullptr;) {
        icalproperty* next = icalcomponent_get_next_property(event, ICAL_X_PROPERTY);
        const char* name = icalproperty_get_x_name(p);
        if (name != nullptr && std::strcmp(name, loud_mark) == 0) {
            icalcomponent_remove_property(event, p);
            icalproperty_free(p);
        }
        p = next;
    }
}

void remove_alarms(icalcomponent* event) {
    icalcomponent* alarm;
    while ((alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT)) != nullptr) {
        icalcomponent_remove_component(event, alarm);
        icalcomponent_free(alarm);
    }
}

// The zone DTSTART is given in: its TZID's VTIMEZONE in the text, else a built-in zone
// of that name; UTC for a UTC time; nullptr for a floating one.
icaltimezone* start_zone(icalcomponent* root, icalproperty* dtstart, icaltimetype start) {
    if (icaltime_is_utc(start)) return icaltimezone_get_utc_timezone();
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    if (tzid == nullptr) return nullptr;
    const char* name = icalparameter_get_tzid(tzid);
    icaltimezone* zone = icalcomponent_get_timezone(root, name);
    return zone != nullptr ? zone : icaltimezone_get_builtin_timezone(name);
}

void set_start(icalcomponent* root, icalcomponent* event, const std::string& day,
               const LineView& now) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) return;
    const icaltimetype old_start = icalproperty_get_dtstart(dtstart);
    icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
    icaldurationtype length = icaldurationtype_null_duration();
    if (dtend != nullptr) length = icaltime_subtract(icalproperty_get_dtend(dtend), old_start);

    const std::tm date = parse_day(day);
    icaltimetype start = icaltime_null_time();
    if (!now.timed) {
        start = icaltime_null_date();
        start.year = date.tm_year + 1900;
        start.month = date.tm_mon + 1;
        start.day = date.tm_mday;
        start.is_date = 1;
    } else {
        // The page's wall time is the system's; the event keeps its own zone.
        std::tm local{};
        local.tm_year = date.tm_year;
        local.tm_mon = date.tm_mon;
        local.tm_mday = date.tm_mday;
        local.tm_hour = now.hour;
        local.tm_min = now.minute;
        local.tm_isdst = -1;
        const time_t instant = std::mktime(&local);
        icaltimezone* zone = old_start.is_date ? nullptr : start_zone(root, dtstart, old_start);
        if (zone != nullptr) {
            start = icaltime_from_timet_with_zone(instant, 0, zone);
        } else {
            start.year = date.tm_year + 1900;
            start.month = date.tm_mon + 1;
            start.day = date.tm_mday;
            start.hour = now.hour;
            start.minute = now.minute;
        }
    }
    icalproperty_set_dtstart(dtstart, start);
    if (dtend != nullptr) icalproperty_set_dtend(dtend, icaltime_add(start, length));
}

// Puts what changed between was and now into event: DTSTART, the alarms, the summary.
void apply_line_change(icalcomponent* root, icalcomponent* event, const std::string& day,
                       bool moved, const LineView& was, const LineView& now) {
    if (was.timed != now.timed || was.hour != now.hour || was.minute != now.minute || moved)
        set_start(root, event, day, now);
    if (was.flag != now.flag) {
        if (now.flag == 0) {
            remove_alarms(event);
            remove_loud(event);
        } else {
            if (icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT) == nullptr)
                add_display_alarm(
                    event, now.text.empty() ? "Appointment" : summary_of_line(now.text).c_str());
            remove_loud(event);
            if (now.flag == 'Y') add_x_property(event, loud_mark, "TRUE");
        }
    }
    if (was.text != now.text) {
        const char* old_summary = icalcomponent_get_summary(event);
        const std::string old = old_summary != nullptr ? old_summary : "";
        // A summary the page showed cut or transliterated is kept where a reader finds it.
        if (!old.empty() && summary_of_line(was.text) != old) {
            const char* description = icalcomponent_get_description(event);
            std::string kept = old;
            if (description != nullptr && description[0] != '\0')
                kept += "\n\n" + std::string(description);
            remove_all(event, ICAL_DESCRIPTION_PROPERTY);
            icalcomponent_add_property(event, icalproperty_new_description(kept.c_str()));
        }
        remove_all(event, ICAL_SUMMARY_PROPERTY);
        icalcomponent_add_property(event,
                                   icalproperty_new_summary(summary_of_line(now.text).c_str()));
    }
}

struct EventFacts {
    std::string uid, start, summary, rrule;
    std::vector<std::string> exdates, alarms;
    bool operator==(const EventFacts&) const = default;
    bool operator<(const EventFacts& o) const { return uid + start < o.uid + o.start; }
};

std::string property_text(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (p == nullptr) return {};
    char* value = icalproperty_get_value_as_string_r(p);
    std::string out = value != nullptr ? value : "";
    icalmemory_free_buffer(value);
    icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (tzid != nullptr) out = std::string(icalparameter_get_tzid(tzid)) + ":" + out;
    return out;
}

std::vector<EventFacts> facts_of(const std::string& text, bool& ok) {
    std::vector<EventFacts> out;
    Parsed parsed(text);
    ok = parsed.root != nullptr;
    if (!ok) return out;
    auto add = [&](icalcomponent* c) {
        EventFacts f;
        f.uid = property_text(c, ICAL_UID_PROPERTY);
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
        if (icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY) != nullptr ||
            icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY) != nullptr)
            traits.scheduling = true;
    }
    icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalparameter* tzid =
        start == nullptr ? nullptr : icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER);
    if (tzid != nullptr) {
        const char* name = icalparameter_get_tzid(tzid);
        traits.zone_guessed = icalcomponent_get_timezone(parsed.root, name) == nullptr &&
                              icaltimezone_get_builtin_timezone(name) == nullptr;
    }
    traits.recurring = events > 1 ||
                       icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
                       icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    return traits;
}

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
    const icaltimetype start = icalproperty_get_dtstart(master_start);
    icalparameter* tzid = icalproperty_get_first_parameter(master_start, ICAL_TZID_PARAMETER);
    for (const OccurrenceChange& change : changes) {
        // The occurrence: the master's start time of day on the occurrence's day.
        const std::tm date = parse_day(change.day);
        icaltimetype occurrence = start;
        occurrence.year = date.tm_year + 1900;
        occurrence.month = date.tm_mon + 1;
        occurrence.day = date.tm_mday;
        auto with_zone = [&](icalproperty* property) {
            if (tzid != nullptr)
                icalproperty_set_parameter(property, icalparameter_new_clone(tzid));
            return property;
        };
        icalcomponent* existing = nullptr;
        for (icalcomponent* c =
                 icalcomponent_get_first_component(parsed.root, ICAL_VEVENT_COMPONENT);
             c != nullptr;
             c = icalcomponent_get_next_component(parsed.root, ICAL_VEVENT_COMPONENT)) {
            icalproperty* id = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
            if (id != nullptr &&
                icaltime_compare_date_only(icalproperty_get_recurrenceid(id), occurrence) == 0)
                existing = c;
        }
        if (change.blanked) {
            if (existing != nullptr) {
                icalcomponent_remove_component(parsed.root, existing);
                icalcomponent_free(existing);
            }
            icalcomponent_add_property(master, with_zone(icalproperty_new_exdate(occurrence)));
            continue;
        }
        icalcomponent* override_event = existing;
        if (override_event == nullptr) {
            override_event = icalcomponent_new_clone(master);
            remove_all(override_event, ICAL_RRULE_PROPERTY);
            remove_all(override_event, ICAL_RDATE_PROPERTY);
            remove_all(override_event, ICAL_EXDATE_PROPERTY);
            icalcomponent_add_property(override_event,
                                       with_zone(icalproperty_new_recurrenceid(occurrence)));
            icalproperty* own_start =
                icalcomponent_get_first_property(override_event, ICAL_DTSTART_PROPERTY);
            icalproperty_set_dtstart(own_start, occurrence);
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
        const std::size_t first = note.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        if (!joined.empty()) joined += ' ';
        joined += note.substr(first, note.find_last_not_of(' ') - first + 1);
    }
    remove_all(event, ICAL_SUMMARY_PROPERTY);
    icalcomponent_add_property(event, icalproperty_new_summary(summary_of_line(joined).c_str()));
    return text_of(parsed.root);
}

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
