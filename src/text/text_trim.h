// Text without the blanks at its ends. Callers differ in what counts as blank: the
// calendar's fixed fields pad with spaces (and sometimes NULs), while lines read from
// a server or a setup file may also end in tabs or a CR LF; each caller says which.
#pragma once

#include <cstddef>
#include <string_view>

// The blank sets the callers use.
inline constexpr std::string_view space_blanks = " ";
inline constexpr std::string_view field_blanks{" \0", 2};  // a fixed field's padding
inline constexpr std::string_view line_blanks = " \t\r";   // a line read without its LF
inline constexpr std::string_view white_blanks = " \t\r\n";

// text without the characters of blanks at either end.
std::string_view trimmed(std::string_view text, std::string_view blanks = space_blanks);
// text without the characters of blanks at its end.
std::string_view right_trimmed(std::string_view text, std::string_view blanks = space_blanks);
// A fixed field of size bytes as text: up to its first NUL, without the spaces at its end.
std::string_view field_text(const char* field, std::size_t size);
// Trims a NUL-terminated text where it stands, spaces only.
void trim_in_place(char* text);
