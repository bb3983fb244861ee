// placeholder until the page editor lands
#include "daypage.h"
void edit_page(const std::tm&, const Clock&) {}
