// The day page on screen: its 25 lines as the file holds them, and the help hint.
#include "console.h"
#include "daypage.h"

namespace {

constexpr const char* help_hint = "F1 Help";
constexpr int16_t help_hint_column = 19;

}  // namespace

void draw_page(const DayPage& page) {
    clear_screen();
    set_attribute(normal_attribute);
    for (int16_t n = 0; n < page_lines; ++n) put_string(n, 0, page.lines[n]);
    put_string(0, help_hint_column, help_hint);
}
