// How a ring reads: the time in 12-hour form as the page writes it, the line's text,
// and code page 437 turned into UTF-8 for everything outside the screen model.
#include <cstdio>
#include <cstring>

#include "cp437.h"
#include "ringer_internal.h"

namespace {

constexpr int text_column = 11;
constexpr const char* time_alone = "appointment";

// The UTF-8 bytes of code_point; returns how many (1-4).
int utf8_bytes(char32_t code_point, char (&bytes)[4]) {
    if (code_point < 0x80) {
        bytes[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

}  // namespace

void twelve_hour_time(const AlarmTime& time, char (&text)[clock_text_size]) {
    const int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
    std::snprintf(text, sizeof text, "%d:%02d %s", hour, time.minute % 60,
                  time.hour < 12 ? "am" : "pm");
}

void ring_text(const Ring& ring, char (&text)[page_width + 1]) {
    text[0] = '\0';
    const std::size_t length = strnlen(ring.line, page_width);
    if (length > text_column) {
        std::size_t end = length;
        while (end > text_column && ring.line[end - 1] == ' ') --end;
        std::memcpy(text, ring.line + text_column, end - text_column);
        text[end - text_column] = '\0';
    }
    if (text[0] == '\0') std::snprintf(text, sizeof text, "%s", time_alone);
}

void ring_line(const Ring& ring, const AlarmTime& time, char (&line)[ring_line_size]) {
    char clock_time[clock_text_size];
    twelve_hour_time(time, clock_time);
    char text[page_width + 1];
    ring_text(ring, text);
    // The page's text stands two columns after its time; the time alone reads as words.
    const bool alone = std::strcmp(text, time_alone) == 0;
    std::snprintf(line, sizeof line, "%s%s%s", clock_time, alone ? " " : "  ", text);
}

std::size_t cp437_to_utf8(const char* text, char* out, std::size_t size) {
    if (size == 0) return 0;
    std::size_t written = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<uint8_t>(*p);
        char bytes[4];
        // Control bytes too become their glyphs: no ring may steer a terminal.
        const int count = utf8_bytes(cp437_unicode[byte], bytes);
        if (written + static_cast<std::size_t>(count) >= size) break;
        std::memcpy(out + written, bytes, static_cast<std::size_t>(count));
        written += static_cast<std::size_t>(count);
    }
    out[written] = '\0';
    return written;
}
