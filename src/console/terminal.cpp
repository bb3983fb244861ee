// placeholder until the terminal backend lands
#include <cstdio>

#include "console.h"

bool start_terminal(char* error, std::size_t error_size) {
    std::snprintf(error, error_size, "the terminal backend is not built yet");
    return false;
}
void stop_terminal() {}
