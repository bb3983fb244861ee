// Reading iCalendar text into import events with libical: its parser unfolds and
// parses the lines, its recurrence iterator expands the rules.
//
// libical repairs what it cannot read and goes on, so the reader drives it one
// content line at a time and looks at the parser's state after each: a line it
// could not take is an error at that line, unless it is merely a property libical
// does not know. Physical lines are counted as they are handed to the parser; the
// parser reads one line ahead to find continuation lines, which the count allows for.
#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "exchange.h"

namespace {

constexpr int deepest_nesting = 16;
constexpr long most_occurrences = 1000000;  // a rule's occurrences looked at, at most
constexpr int longest_event_days = 366;     // days an all-day event is put on, at most
constexpr std::size_t longest_summary = 512;

struct LineSource {
    const char* at;
    const char* end;
    int32_t started;  // physical lines handed out, the one in progress included
    bool at_line_start;
    bool exhausted;
};

// Hands out at most one physical line (or as much of it as fits) per call.
char* next_physical_line(char* buffer, std::size_t size, void* context) {
    auto& source = *static_cast<LineSource*>(context);
    if (source.at >= source.end || size < 2) {
        source.exhausted = true;
        return nullptr;
    }
    if (source.at_line_start) ++source.started;
    std::size_t length = 0;
    source.at_line_start = false;
    while (source.at < source.end && length + 1 < size) {
        const char character = *source.at++;
        buffer[length++] = character;
        if (character == '\n') {
            source.at_line_start = true;
            break;
        }
    }
    buffer[length] = '\0';
    return buffer;
}

struct OpenComponent {
    char name[24];
    int32_t line;
};

struct Nesting {
    OpenComponent open[deepest_nesting];
    int depth;
};

// Formats the message of error at line; the attribute has the compiler check each
// format against its arguments.
[[gnu::format(printf, 3, 4)]] void set_error(ImportError& error, int32_t line, const char* format,
                                             ...) {
    error.line = line;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.message, sizeof error.message, format, arguments);
    va_end(arguments);
}

bool starts_with(const char* line, const char* prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

// Whether a line libical could not take is one of an unknown property, which is
// skipped: it has a name and a value, and the name is none that libical knows.
bool unknown_property(const char* line) {
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return false;
    char name[64];
    const std::size_t length = std::min<std::size_t>(std::strcspn(line, ";:"), sizeof name - 1);
    std::memcpy(name, line, length);
    name[length] = '\0';
    return length > 0 && icalproperty_string_to_kind(name) == ICAL_NO_PROPERTY;
}

// Follows BEGIN and END lines so that a text cut short can say what it left open, and
// each VEVENT's line is known. False with error on an END that closes nothing.
bool follow_nesting(const char* line, int32_t number, Nesting& nesting,
                    std::vector<int32_t>& event_lines, ImportError& error) {
    if (starts_with(line, "BEGIN:")) {
        if (nesting.depth == deepest_nesting) {
            set_error(error, number, "components nested too deeply");
            return false;
        }
        OpenComponent& open = nesting.open[nesting.depth++];
        std::snprintf(open.name, sizeof open.name, "%s", line + 6);
        open.line = number;
        if (strcasecmp(open.name, "VEVENT") == 0) event_lines.push_back(number);
    } else if (starts_with(line, "END:")) {
        if (nesting.depth == 0) {
            set_error(error, number, "%.60s closes no component", line);
            return false;
        }
        --nesting.depth;
    }
    return true;
}

// Parses the whole text into its top-level components. False with error.
bool parse_components(const char* text, std::size_t size, std::vector<icalcomponent*>& roots,
                      std::vector<int32_t>& event_lines, ImportError& error) {
    LineSource source{text, text + size, 0, true, false};
    icalparser* parser = icalparser_new();
    icalparser_set_gen_data(parser, &source);
    Nesting nesting{};
    int32_t previous_end = 0;
    bool good = true;
    while (good) {
        char* line = icalparser_get_line(parser, next_physical_line);
        if (line == nullptr) break;
        // The parser has looked at the next physical line unless the text ran out.
        const int32_t end = source.exhausted ? source.started : source.started - 1;
        const int32_t number = previous_end + 1;
        previous_end = end;

        // An END that closes nothing is caught before libical complains of it.
        good = follow_nesting(line, number, nesting, event_lines, error);
        if (good) {
            icalcomponent* done = icalparser_add_line(parser, line);
            if (done != nullptr) roots.push_back(done);
            if (icalparser_get_state(parser) == ICALPARSER_ERROR && !unknown_property(line)) {
                set_error(error, number, "cannot read \"%.60s\"", line);
                good = false;
            }
        }
        // Each line is a new buffer of the caller's, as libical's own parse loop has it.
        icalmemory_free_buffer(line);
    }
    if (good && nesting.depth > 0) {
        const OpenComponent& open = nesting.open[nesting.depth - 1];
        set_error(error, source.started,
                  "the text ends inside the %s begun at line %d (END:%s missing)", open.name,
                  static_cast<int>(open.line), open.name);
        good = false;
    }
    // Freeing the parser frees whatever it holds of a component left open.
    icalparser_free(parser);
    if (good && roots.empty()) {
        set_error(error, 0, "no calendar in it (no BEGIN:VCALENDAR)");
        good = false;
    }
    return good;
}

// ---- One event ---------------------------------------------------------------------------

struct EventFacts {
    char alarm;
    char text[text_width + 1];
    int16_t note_count;
    char notes[note_lines][note_width + 1];
    int32_t source_line;
};

void trim(char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
    std::size_t lead = 0;
    while (text[lead] == ' ') ++lead;
    std::memmove(text, text + lead, length - lead + 1);
}

// Wraps text into at most three note lines of ten characters, breaking at blanks
// where it can and cutting a longer word.
int16_t wrap_notes(const char* text, char (&notes)[note_lines][note_width + 1]) {
    int16_t count = 0;
    const char* at = text;
    while (*at != '\0' && count < note_lines) {
        while (*at == ' ') ++at;
        if (*at == '\0') break;
        std::size_t length = std::strlen(at);
        std::size_t take = std::min<std::size_t>(length, note_width);
        if (take < length && at[take] != ' ') {
            std::size_t blank = take;
            while (blank > 0 && at[blank] != ' ') --blank;
            if (blank > 0) take = blank;
        }
        std::memcpy(notes[count], at, take);
        notes[count][take] = '\0';
        trim(notes[count]);
        ++count;
        at += take;
    }
    return count;
}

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
        trim(trimmed);
        if (trimmed[0] != '\0') {
            if (joined[0] != '\0') std::strcat(joined, " ");
            std::strcat(joined, trimmed);
        }
        if (end == nullptr) break;
        at = end + 1;
    }
    return std::strcmp(joined, summary) == 0 ? count : 0;
}

bool has_loud_mark(icalcomponent* event) {
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_X_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(property);
        const char* value = icalproperty_get_x(property);
        if (name != nullptr && value != nullptr && strcasecmp(name, "X-KALVIRO-LOUD") == 0 &&
            strcasecmp(value, "TRUE") == 0)
            return true;
    }
    return false;
}

void read_facts(icalcomponent* event, int32_t source_line, EventFacts& facts) {
    facts = {};
    facts.source_line = source_line;
    if (icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT) != nullptr)
        facts.alarm = has_loud_mark(event) ? 'Y' : 'y';

    const char* summary = icalcomponent_get_summary(event);
    char full[longest_summary + 1] = "";
    if (summary != nullptr) utf8_to_cp437(summary, std::strlen(summary), full, longest_summary);
    trim(full);
    std::snprintf(facts.text, sizeof facts.text, "%.*s", text_width, full);
    trim(facts.text);

    facts.note_count = described_notes(icalcomponent_get_description(event), full, facts.notes);
    if (facts.note_count == 0) facts.note_count = wrap_notes(full, facts.notes);
}

// The local day and time of a start: a date stays the day it names, a floating time
// is already local, any other is an instant made local.
void local_start(icaltimetype start, std::tm& date, int16_t& hour, int16_t& minute) {
    if (start.is_date) {
        date = date_of_day_number(day_number(start.year, start.month, start.day));
        hour = minute = -1;
        return;
    }
    if (start.zone == nullptr) {
        date = date_of_day_number(day_number(start.year, start.month, start.day));
        hour = static_cast<int16_t>(start.hour);
        minute = static_cast<int16_t>(start.minute);
        return;
    }
    const time_t instant = icaltime_as_timet_with_zone(start, start.zone);
    std::tm local{};
    localtime_r(&instant, &local);
    date = date_of_day_number(day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    hour = static_cast<int16_t>(local.tm_hour);
    minute = static_cast<int16_t>(local.tm_min);
}

// The days an all-day event covers from its start: to the day before DTEND (or as
// DURATION says), one when neither is there.
int all_day_length(icalcomponent* event, icaltimetype start) {
    const icaltimetype end = icalcomponent_get_dtend(event);
    if (icaltime_is_null_time(end) || !end.is_date) return 1;
    const int64_t days =
        day_number(end.year, end.month, end.day) - day_number(start.year, start.month, start.day);
    return static_cast<int>(std::clamp<int64_t>(days, 1, longest_event_days));
}

void add_event(const EventFacts& facts, icaltimetype start, int days,
               std::vector<ImportEvent>& events) {
    ImportEvent event{};
    local_start(start, event.date, event.hour, event.minute);
    event.alarm = facts.alarm;
    event.note_count = facts.note_count;
    std::memcpy(event.notes, facts.notes, sizeof event.notes);
    std::memcpy(event.text, facts.text, sizeof event.text);
    event.source_line = facts.source_line;
    // An all-day event without text has nothing to show in a block.
    if (event.hour < 0 && event.note_count == 0) return;
    for (int n = 0; n < (event.hour < 0 ? days : 1); ++n) {
        event.order = static_cast<int32_t>(events.size());
        events.push_back(event);
        event.date = add_days(event.date, 1);
    }
}

// An occurrence that a RECURRENCE-ID event of the same UID replaces.
struct Replaced {
    char uid[128];
    icaltimetype occurrence;
};

// Whether a time listed in an EXDATE or RECURRENCE-ID names the occurrence: by the day
// for dates, by the instant for UTC times, else by the wall time, which is in the
// zone of the start.
bool names_occurrence(icaltimetype listed, icaltimetype occurrence) {
    const bool same_day = listed.year == occurrence.year && listed.month == occurrence.month &&
                          listed.day == occurrence.day;
    if (listed.is_date || occurrence.is_date) return same_day;
    if (icaltime_is_utc(listed))
        return icaltime_as_timet_with_zone(listed, nullptr) ==
               icaltime_as_timet_with_zone(occurrence, occurrence.zone);
    return same_day && listed.hour == occurrence.hour && listed.minute == occurrence.minute &&
           listed.second == occurrence.second;
}

bool excluded(icalcomponent* event, icaltimetype occurrence,
              const std::vector<Replaced>& replaced) {
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
        if (names_occurrence(icalproperty_get_exdate(property), occurrence)) return true;
    const char* uid = icalcomponent_get_uid(event);
    if (uid == nullptr) return false;
    for (const Replaced& entry : replaced)
        if (std::strcmp(entry.uid, uid) == 0 && names_occurrence(entry.occurrence, occurrence))
            return true;
    return false;
}

void expand_rule(icalcomponent* event, icalproperty* rule, icaltimetype start,
                 const EventFacts& facts, const ImportRange& range,
                 const std::vector<Replaced>& replaced, std::vector<ImportEvent>& events) {
    const int64_t first = day_number_of(range.from);
    const int64_t last = day_number_of(range.to);
    const int days = start.is_date ? all_day_length(event, start) : 1;
    icalrecur_iterator* iterator = icalrecur_iterator_new(icalproperty_get_rrule(rule), start);
    if (iterator == nullptr) return;
    for (long n = 0; n < most_occurrences; ++n) {
        icaltimetype occurrence = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(occurrence)) break;
        occurrence.zone = start.zone;
        // A day past the range in the start's own zone is past it in any zone.
        const int64_t own_day = day_number(occurrence.year, occurrence.month, occurrence.day);
        if (own_day > last + 1) break;
        if (own_day + days < first - 1 || excluded(event, occurrence, replaced)) continue;
        const std::size_t before = events.size();
        add_event(facts, occurrence, days, events);
        // Only the days within the range count for a rule.
        events.erase(std::remove_if(events.begin() + static_cast<long>(before), events.end(),
                                    [&](const ImportEvent& added) {
                                        const int64_t day = day_number_of(added.date);
                                        return day < first || day > last;
                                    }),
                     events.end());
    }
    icalrecur_iterator_free(iterator);
}

void collect_events(icalcomponent* root, std::vector<icalcomponent*>& found) {
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        found.push_back(root);
        return;
    }
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
         event != nullptr; event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
        found.push_back(event);
}

bool read_events(const std::vector<icalcomponent*>& roots, const std::vector<int32_t>& event_lines,
                 const ImportRange& range, std::vector<ImportEvent>& events, ImportError& error) {
    std::vector<icalcomponent*> found;
    for (icalcomponent* root : roots) collect_events(root, found);

    std::vector<Replaced> replaced;
    for (icalcomponent* event : found) {
        icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        const char* uid = icalcomponent_get_uid(event);
        if (id == nullptr || uid == nullptr) continue;
        Replaced entry{};
        std::snprintf(entry.uid, sizeof entry.uid, "%s", uid);
        entry.occurrence = icalproperty_get_recurrenceid(id);
        replaced.push_back(entry);
    }

    for (std::size_t n = 0; n < found.size(); ++n) {
        icalcomponent* event = found[n];
        const int32_t line = n < event_lines.size() ? event_lines[n] : 0;
        const icaltimetype start = icalcomponent_get_dtstart(event);
        if (icaltime_is_null_time(start)) {
            set_error(error, line, "the VEVENT has no DTSTART");
            return false;
        }
        EventFacts facts;
        read_facts(event, line, facts);
        icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (rule == nullptr ||
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr)
            add_event(facts, start, start.is_date ? all_day_length(event, start) : 1, events);
        else
            expand_rule(event, rule, start, facts, range, replaced, events);
    }
    return true;
}

}  // namespace

bool read_calendar_text(const char* text, std::size_t size, const ImportRange& range,
                        std::vector<ImportEvent>& events, ImportError& error) {
    std::vector<icalcomponent*> roots;
    std::vector<int32_t> event_lines;
    error = {};
    bool good = parse_components(text, size, roots, event_lines, error);
    std::vector<ImportEvent> read;
    if (good) good = read_events(roots, event_lines, range, read, error);
    for (icalcomponent* root : roots) icalcomponent_free(root);
    if (good) events.insert(events.end(), read.begin(), read.end());
    return good;
}
