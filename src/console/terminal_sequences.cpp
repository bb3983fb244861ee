// Shorter attribute sequences for the terminal backend.
#include "terminal_sequences.h"

#include <curses.h>

#include <cstring>

namespace {

// Removes prefix from the start of the terminal's own copy of capability name.
void drop_prefix(const char* name, const char* prefix) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(value, prefix, length) != 0) return;
    std::memmove(value, value + length, std::strlen(value + length) + 1);
}

}  // namespace

void shorten_attribute_sequences() {
    // The xterm family selects the character set (ESC ( B) on every attribute change,
    // which nearly doubles the cost of each reverse day number. A UTF-8 screen never
    // switches character sets, so the selection can go.
    drop_prefix("sgr0", "\033(B");
    drop_prefix("sgr", "%?%p9%t\033(0%e\033(B%;");
}
