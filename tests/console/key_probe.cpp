// Key probe: runs the terminal backend and shows every key it decodes, one line a key,
// so that a test can drive a real terminal and read back what the program would get.
//
// Rows: 0 title, 1 glyph samples, 2 the process id, 3-21 the keys (the 20th key
// overwrites the 1st), 22 a line written to standard output, 24 the number of keys.
// q ends it; ! aborts it, to try the crash path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace {

constexpr int first_key_row = 3;
constexpr int key_rows = 19;

struct KeyName {
    int16_t kind;
    char code;
    const char* name;
};

constexpr KeyName key_names[] = {
    {extended_key, scan::f1, "F1"},
    {extended_key, scan::f2, "F2"},
    {extended_key, scan::f3, "F3"},
    {extended_key, scan::f4, "F4"},
    {extended_key, scan::f5, "F5"},
    {extended_key, scan::f10, "F10"},
    {extended_key, scan::up, "Up"},
    {extended_key, scan::down, "Down"},
    {extended_key, scan::left, "Left"},
    {extended_key, scan::right, "Right"},
    {extended_key, scan::shift_tab, "Shift+Tab"},
    {extended_key, scan::page_up, "PgUp"},
    {extended_key, scan::page_down, "PgDn"},
    {extended_key, scan::ctrl_right, "Ctrl+Right"},
    {extended_key, scan::ctrl_left, "Ctrl+Left"},
    {extended_key, scan::home, "Home"},
    {extended_key, scan::end, "End"},
    {extended_key, scan::insert, "Insert"},
    {extended_key, scan::del, "Delete"},
    {character_key, ascii::tab, "Tab"},
    {character_key, ascii::enter, "Enter"},
    {character_key, ascii::escape, "Esc"},
    {character_key, ascii::backspace, "Backspace"},
};

const char* name_of(const KeyEvent& event) {
    for (const auto& key : key_names)
        if (key.kind == event.kind && key.code == event.code) return key.name;
    if (event.kind == character_key && event.code >= 0x20 && event.code < 0x7F) return "text";
    return "other";
}

}  // namespace

int main() {
    char error[256] = "";
    if (!start_terminal(error, sizeof error)) {
        std::fprintf(stderr, "key_probe: %s\n", error);
        return 1;
    }
    std::atexit(stop_terminal);

    put_string(0, 0, "key probe: press keys, q ends");
    put_string(1, 0, "glyphs \xDA\xC4\xC4\xBF \xB3 \x82 \x01 \x0A ");
    set_attribute(reverse_attribute);
    put_string(1, 30, "reverse");
    set_attribute(normal_attribute);
    char line[80];
    std::snprintf(line, sizeof line, "pid %d", static_cast<int>(getpid()));
    put_string(2, 0, line);
    set_cursor(22, 0);
    write_standard_output("standard output line");

    int count = 0;
    for (;;) {
        KeyEvent event{};
        poll_key(event);
        if (event.kind == no_key) continue;
        if (event.kind == character_key && event.code == 'q') break;
        if (event.kind == character_key && event.code == '!') std::abort();
        std::snprintf(line, sizeof line, "key %2d: kind %3d code %02Xh %-12s", count + 1,
                      event.kind, static_cast<unsigned>(static_cast<unsigned char>(event.code)),
                      name_of(event));
        put_string(static_cast<int16_t>(first_key_row + count % key_rows), 0, line);
        ++count;
        std::snprintf(line, sizeof line, "keys %d", count);
        put_string(24, 0, line);
    }
    stop_terminal();
    std::printf("key probe ended after %d keys\n", count);
    return 0;
}
