// Code page 437, the character set of the calendar files and of the screen model's cells.
//
// Every byte 00h-FFh has a glyph, the control bytes 00h-1Fh and 7Fh included (01h is
// a smiling face, 0Ah an inverse circle, C4h the horizontal line, B3h the vertical
// line). The terminal backend shows a cell through cp437_unicode where the locale is
// UTF-8 and through cp437_narrow_glyph where it is not; the key decoder turns a typed
// non-ASCII character back into its byte with cp437_from_unicode.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode code point of each byte's glyph. 00h shows as a blank.
extern const char32_t cp437_unicode[256];

// The byte 80h-FFh whose glyph is code_point (a few look-alikes count too), or -1
// when code page 437 has no such byte above 7Fh.
int cp437_from_unicode(char32_t code_point);

// A glyph that terminals without Unicode draw from their line-drawing set; double
// lines fall back to the single ones.
enum class LineGlyph : uint8_t {
    none,
    horizontal,
    vertical,
    upper_left,
    upper_right,
    lower_left,
    lower_right,
    left_tee,    // ├
    right_tee,   // ┤
    top_tee,     // ┬
    bottom_tee,  // ┴
    cross,
    block,
    board,
    checker_board,
    degree,
    plus_minus,
    bullet,
    diamond,
    less_equal,
    greater_equal,
    pi,
    sterling,
    arrow_up,
    arrow_down,
    arrow_left,
    arrow_right,
};

// How a byte is shown without Unicode: a line-drawing glyph when line is not none,
// otherwise the ASCII character ascii (the byte itself for 20h-7Eh, a blank for 00h
// and FFh, narrow_stand_in for every other byte).
struct NarrowGlyph {
    char ascii;
    LineGlyph line;
};

inline constexpr char narrow_stand_in = '?';

NarrowGlyph cp437_narrow_glyph(uint8_t byte);

// Text on its way out of the program (agenda, iCalendar, rings) and in (import).
// Writes the UTF-8 of count code page 437 bytes (their screen glyphs; 00h a blank) to
// out, zero-terminated, and returns its length. A glyph that would not fit is left
// out whole, so capacity never cuts a character.
std::size_t cp437_to_utf8(const char* bytes, std::size_t count, char* out, std::size_t capacity);

// Writes the code page 437 bytes of UTF-8 text (size bytes) to out, at most capacity
// of them, zero-terminated (out holds capacity + 1), and returns how many. A character
// that code page 437 lacks, a control character and a broken UTF-8 sequence each
// become one "?"; tab, CR and LF become a blank.
std::size_t utf8_to_cp437(const char* text, std::size_t size, char* out, std::size_t capacity);
