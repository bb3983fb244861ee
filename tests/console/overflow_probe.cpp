// Overflow probe: runs the terminal backend and, on the key r, recurses until the stack
// runs out, so that a test can see the crash restore work on a stack overflow.
//
// Rows: 0 the title. Any other key ends it normally.
#include <cstdio>

#include "console.h"

namespace {

// Each call keeps a frame of its own alive across the next call, so the compiler can
// neither turn the recursion into a loop nor drop the frames.
int descend(int depth) {
    volatile char frame[1024];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: depth only grows
    return descend(depth + 1) + frame[depth % sizeof frame];
}

}  // namespace

int main() {
    char error[256] = "";
    if (!start_terminal(error, sizeof error)) {
        std::fprintf(stderr, "overflow_probe: %s\n", error);
        return 1;
    }
    put_string(0, 0, "overflow probe: r overflows the stack, any other key ends");
    KeyEvent event{};
    do poll_key(event);
    while (event.kind == no_key);
    if (is_key(event, character_key, 'r')) std::printf("%d\n", descend(0));
    stop_terminal();
    return 0;
}
