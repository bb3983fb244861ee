// placeholder until the alarm setting lands
#include "daypage.h"
namespace {
std::tm now() { std::time_t t = std::time(nullptr); return *std::localtime(&t); }
void cancel() {}
void set(uint8_t, uint8_t, uint8_t) {}
}
const Clock system_clock{now, cancel, set};
