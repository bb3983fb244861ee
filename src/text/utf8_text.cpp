// Code page 437 text to UTF-8 and back, through the code page's glyph table, so that a
// character looks the same in a shell, a calendar client and on the full screen.
#include <cstring>

#include "cp437.h"

namespace {

constexpr char stand_in = '?';

std::size_t encode(char32_t code_point, char (&bytes)[4]) {
    if (code_point < 0x80) {
        bytes[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
}

// Decodes one character at text; sets length to the bytes it took (at least 1) and
// returns its code point, or -1 for a broken, overlong or surrogate sequence.
long decode(const unsigned char* text, std::size_t size, std::size_t& length) {
    length = 1;
    const unsigned char lead = text[0];
    if (lead < 0x80) return lead;
    int more = 0;
    long code_point = 0;
    long least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, code_point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, code_point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, code_point = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    for (int n = 1; n <= more; ++n) {
        if (static_cast<std::size_t>(n) >= size || (text[n] & 0xC0) != 0x80) {
            length = static_cast<std::size_t>(n);
            return -1;
        }
        code_point = code_point << 6 | (text[n] & 0x3F);
    }
    length = static_cast<std::size_t>(more) + 1;
    if (code_point < least || code_point > 0x10FFFF) return -1;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return -1;
    return code_point;
}

char cp437_of(long code_point) {
    if (code_point == '\t' || code_point == '\r' || code_point == '\n') return ' ';
    // Control bytes would end or break the lines of a page file.
    if (code_point < 0x20 || code_point == 0x7F) return stand_in;
    if (code_point < 0x7F) return static_cast<char>(code_point);
    if (code_point > 0x10FFFF) return stand_in;
    const int byte = cp437_from_unicode(static_cast<char32_t>(code_point));
    return byte < 0 ? stand_in : static_cast<char>(byte);
}

}  // namespace

std::size_t cp437_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity) {
    std::size_t length = 0;
    for (std::size_t n = 0; n < count; ++n) {
        char glyph[4];
        const std::size_t size = encode(cp437_unicode[static_cast<unsigned char>(bytes[n])], glyph);
        if (length + size + 1 > capacity) break;
        std::memcpy(out + length, glyph, size);
        length += size;
    }
    if (capacity > 0) out[length] = '\0';
    return length;
}

std::size_t utf8_to_cp437(const char* text, std::size_t size, char* out, std::size_t capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    std::size_t at = 0;
    while (at < size && length < capacity) {
        std::size_t taken = 1;
        const long code_point = decode(bytes + at, size - at, taken);
        out[length++] = code_point < 0 ? stand_in : cp437_of(code_point);
        at += taken;
    }
    out[length] = '\0';
    return length;
}
