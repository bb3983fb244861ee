// The title screen and the key help of the month screen and of the day page.
//
// Each blanks the screen and prints its text through standard output, which the
// console shows as a teletype from wherever the cursor stands. None waits for a
// key: that is the caller's business. They need only the console, so the day page
// can show them without depending on the rest of the shell.
#pragma once

// The program's name, version and notice, then "Press any key to continue." The notice
// says where notes and pages are kept: the current directory, or the folder that
// set_title_folder named.
void show_title();

// Names the calendar folder (an absolute path) on the title screen, when it was chosen
// on the command line rather than started in; nullptr for the current directory. A
// name too long for a row gives up its middle (fit_to_row).
void set_title_folder(const char* folder);

// The keys of the month screen.
void show_calendar_help();

// The keys of the day page.
void show_page_help();
