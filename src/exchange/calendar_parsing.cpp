// Parsing iCalendar text with libical's parser, one content line at a time.
//
// libical repairs what it cannot read and goes on, so the parser is driven one
// content line at a time and its state looked at after each: a line it could not take
// costs only itself, with a warning at that line, and is kept as a fault of the event
// it stands in, so that the reader can tell a DTSTART that cannot be read. Physical
// lines are counted as they are handed to the parser; the parser reads one line ahead
// to find continuation lines, which the count allows for. Only a text that does not
// begin as a calendar, or ends inside a component, is refused whole.
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "import_internal.h"

namespace {

constexpr int deepest_nesting = 16;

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
    int32_t event;  // index among the events read when a VEVENT, else -1
};

struct Nesting {
    OpenComponent open[deepest_nesting];
    int depth;
};

// A printf-checked format, so that a message's arguments are checked where it is written.
__attribute__((format(printf, 3, 4))) void set_error(ImportError& error, int32_t line,
                                                     const char* format, ...) {
    error.line = line;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.message, sizeof error.message, format, arguments);
    va_end(arguments);
}

bool starts_with(const char* line, const char* prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

// The property name of a content line, cut to fit.
void property_name(const char* line, char (&name)[24]) {
    const std::size_t length = std::min<std::size_t>(std::strcspn(line, ";:"), sizeof name - 1);
    std::memcpy(name, line, length);
    name[length] = '\0';
}

// The colon that ends a content line's name and parameters; quoted parameter values
// may hold colons of their own. nullptr when there is none.
const char* value_colon(const char* line) {
    bool quoted = false;
    for (const char* at = line; *at != '\0'; ++at) {
        if (*at == '"') quoted = !quoted;
        if (*at == ':' && !quoted) return at;
    }
    return nullptr;
}

// Whether an empty value of this property is simply empty text: text, addresses and
// the properties libical does not know. An empty value of any other kind (a rule, a
// time) says nothing readable.
bool empty_is_text(const char* name) {
    const icalproperty_kind kind = icalproperty_string_to_kind(name);
    if (kind == ICAL_NO_PROPERTY || kind == ICAL_X_PROPERTY) return true;
    switch (icalproperty_kind_to_value_kind(kind)) {
        case ICAL_TEXT_VALUE:
        case ICAL_URI_VALUE:
        case ICAL_CALADDRESS_VALUE:
        case ICAL_CLASS_VALUE:
        case ICAL_STATUS_VALUE:
        case ICAL_TRANSP_VALUE:
        case ICAL_ACTION_VALUE:
            return true;
        default:
            return false;
    }
}

// Whether a line libical could not take is one of an unknown property, which it keeps
// aside and which is of no concern.
bool unknown_property(const char* line) {
    if (value_colon(line) == nullptr) return false;
    char name[24];
    property_name(line, name);
    return name[0] != '\0' && icalproperty_string_to_kind(name) == ICAL_NO_PROPERTY;
}

void add_fault(const char* line, int32_t number, const Nesting& nesting, ParsedCalendar& result) {
    ContentFault fault{};
    fault.line = number;
    fault.event = -1;
    property_name(line, fault.name);
    for (int level = nesting.depth - 1; level >= 0; --level) {
        if (nesting.open[level].event < 0) continue;
        fault.event = nesting.open[level].event;
        fault.direct = level == nesting.depth - 1;
        break;
    }
    result.faults.push_back(fault);
}

// Follows BEGIN and END lines, so that a text cut short can say what it left open and
// each VEVENT's line is known. Returns whether the line goes on to libical: an END
// that closes nothing open is skipped with a warning. False with error when the
// components nest deeper than any calendar does.
bool follow_nesting(const char* line, int32_t number, Nesting& nesting, ParsedCalendar& result,
                    std::vector<ImportWarning>& warnings, bool& pass, ImportError& error) {
    pass = true;
    if (starts_with(line, "BEGIN:")) {
        if (nesting.depth == deepest_nesting) {
            set_error(error, number, "components nested too deeply");
            return false;
        }
        OpenComponent& open = nesting.open[nesting.depth];
        std::snprintf(open.name, sizeof open.name, "%s", line + 6);
        open.line = number;
        open.event = -1;
        // The events that libical gives back: at the top or in a calendar.
        const bool in_calendar =
            nesting.depth == 0 ||
            (nesting.depth == 1 && strcasecmp(nesting.open[0].name, "VCALENDAR") == 0);
        if (strcasecmp(open.name, "VEVENT") == 0 && in_calendar) {
            open.event = static_cast<int32_t>(result.event_lines.size());
            result.event_lines.push_back(number);
        }
        ++nesting.depth;
    } else if (starts_with(line, "END:")) {
        if (nesting.depth == 0 || strcasecmp(nesting.open[nesting.depth - 1].name, line + 4) != 0) {
            add_warning(warnings, number, "%.60s closes no open component: skipped", line);
            pass = false;
            return true;
        }
        --nesting.depth;
    } else if (nesting.depth == 0) {
        add_warning(warnings, number, "\"%.60s\" stands outside any component: skipped", line);
        pass = false;
    }
    return true;
}

}  // namespace

bool parse_calendar(const char* text, std::size_t size, ParsedCalendar& result,
                    std::vector<ImportWarning>& warnings, ImportError& error) {
    // A byte order mark before the first line is no part of it.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        size -= 3;
    }
    LineSource source{text, text + size, 0, true, false};
    icalparser* parser = icalparser_new();
    icalparser_set_gen_data(parser, &source);
    Nesting nesting{};
    int32_t previous_end = 0;
    bool begun = false;
    bool good = true;
    while (good) {
        char* line = icalparser_get_line(parser, next_physical_line);
        if (line == nullptr) break;
        // The parser has looked at the next physical line unless the text ran out.
        const int32_t end = source.exhausted ? source.started : source.started - 1;
        const int32_t number = previous_end + 1;
        previous_end = end;

        if (line[std::strspn(line, " \t\r\n")] == '\0') {
            // Blank lines between components carry nothing, nor does a lone CR or LF
            // that a text of mixed line ends leaves after the last one.
        } else if (!begun && !starts_with(line, "BEGIN:VCALENDAR")) {
            set_error(error, number, "no calendar: it begins \"%.40s\", not BEGIN:VCALENDAR", line);
            good = false;
        } else {
            begun = true;
            bool pass = true;
            good = follow_nesting(line, number, nesting, result, warnings, pass, error);
            const char* colon = value_colon(line);
            char name[24];
            property_name(line, name);
            if (good && pass && colon != nullptr && colon[1] == '\0' &&
                !starts_with(line, "END:") && !starts_with(line, "BEGIN:")) {
                // An empty text is a value; libical would drop the property and complain.
                if (!empty_is_text(name)) {
                    add_fault(line, number, nesting, result);
                    add_warning(warnings, number, "%s has no value: skipped", name);
                } else if (strcasecmp(name, "SUMMARY") == 0 && nesting.depth > 0 &&
                           nesting.open[nesting.depth - 1].event >= 0) {
                    result.empty_summaries.push_back(nesting.open[nesting.depth - 1].event);
                }
                pass = false;
            }
            if (good && pass) {
                icalcomponent* done = icalparser_add_line(parser, line);
                if (done != nullptr) result.roots.push_back(done);
                if (icalparser_get_state(parser) == ICALPARSER_ERROR && !unknown_property(line)) {
                    add_fault(line, number, nesting, result);
                    add_warning(warnings, number, "cannot read \"%.60s\": skipped", line);
                }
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
    if (good && !begun) {
        set_error(error, 0, "no calendar in it (no BEGIN:VCALENDAR)");
        good = false;
    }
    return good;
}
