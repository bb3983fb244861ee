// The program shell: the month cycle from the first screen to Esc.
#pragma once

#include <ctime>

#include "calendar.h"
#include "daypage.h"

// Runs the month cycle for date (the selected day of the month shown) until the
// calendar editor returns Esc: bring the month into grid from its file or build it,
// draw it, edit it, and act on the key the editor returned. Returns on Esc; the
// caller clears the screen and ends the program. first_message, when given, shows on row
// 24 over the first screen, unless the month's own message (a read failure, notes
// recovered) needs the row.
void run_month_cycle(std::tm& date, MonthGrid& grid, const Clock& clock,
                     const char* first_message = nullptr);
