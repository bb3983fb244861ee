// Text without the blanks at its ends. The views are made from pointer and length, not
// with substr, so that the full screen program, which needs nothing of the C++ runtime
// library, gets no reference to its range error.
#include "text_trim.h"

#include <cstring>

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string_view(text.data(), 0);
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string_view(text.data() + first, last - first + 1);
}

std::string_view right_trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string_view(text.data(), last == std::string_view::npos ? 0 : last + 1);
}

std::string_view field_text(const char* field, std::size_t size) {
    return right_trimmed(std::string_view(field, strnlen(field, size)));
}

void trim_in_place(char* text) {
    const std::string_view kept = trimmed(text);
    std::memmove(text, kept.data(), kept.size());
    text[kept.size()] = '\0';
}
