// How a ring reads: the time in 12-hour form as the page writes it, the line's text,
// and code page 437 turned into UTF-8 for everything outside the screen model.
#include <cstdio>
#include <cstring>

#include "cp437.h"
#include "ringer.h"

namespace {

constexpr const char* time_alone = "appointment";

}  // namespace

void ring_text(const Ring& ring, char (&text)[page_width + 1]) {
    AppointmentLine line{};
    read_appointment_line(ring.line, line);
    std::snprintf(text, sizeof text, "%s", line.text[0] != '\0' ? line.text : time_alone);
}

void ring_line(const Ring& ring, const ClockTime& time, char (&line)[ring_line_size]) {
    char clock_time[twelve_hour_size];
    format_twelve_hour(time, HourPadding::space, clock_time);
    char text[page_width + 1];
    ring_text(ring, text);
    // The page's text stands two columns after its time; the time alone reads as words.
    const bool alone = std::strcmp(text, time_alone) == 0;
    std::snprintf(line, sizeof line, "%s%s%s", clock_time, alone ? " " : "  ", text);
}

std::size_t escape_markup(const char* text, char* out, std::size_t size) {
    std::size_t length = 0;
    if (size == 0) return 0;
    for (const char* at = text; *at != '\0'; ++at) {
        const char* entity = *at == '&'   ? "&amp;"
                             : *at == '<' ? "&lt;"
                             : *at == '>' ? "&gt;"
                                          : nullptr;
        const std::size_t need = entity != nullptr ? std::strlen(entity) : 1;
        // An entity is never cut in two: what does not fit whole is left off.
        if (length + need >= size) break;
        if (entity != nullptr)
            std::memcpy(out + length, entity, need);
        else
            out[length] = *at;
        length += need;
    }
    out[length] = '\0';
    return length;
}
