// The three texts behind F1. Every run of spaces in them counts. Each key help fits
// the screen from row 0 without scrolling: at most 24 line breaks.
#include "help_screens.h"

#include <cstring>

#include "console.h"

namespace {

// Clears the screen once, then writes the strings in order until the nullptr that closes the
// array. No length is passed, so a list without that nullptr would be read past its end.
void print(const char* const* strings) {
    clear_screen();
    for (; *strings != nullptr; ++strings) write_standard_output(*strings);
}

// The title in two lists, with the notice about the folder going between them, because its wording
// is only known when the title is shown. The line breaks lead the strings, so the notice can be
// added straight after the last line here.
const char* const title_head[] = {
    "\nKALVIRO  v. 1.00",
    "\n",
    "\nA month calendar and appointment book for the terminal.",
    nullptr,
};

const char* const title_tail[] = {
    "\n\nPress any key to continue.",
    "\n",
    nullptr,
};

// This one is a whole sentence. kept_in stops before the folder, and show_title supplies what
// separates and follows the name.
constexpr const char* kept_here = "\nNotes and pages are kept in the current directory.";
constexpr const char* kept_in = "\nNotes and pages are kept in";

// The calendar folder the title names, or empty for the folder the program started in.
char title_folder[screen_columns + 1];

// Writes the strings without clearing the screen.
void write_all(const char* const* strings) {
    // Unlike print, this leaves the screen alone, so show_title can call it twice without wiping
    // what it has already written.
    for (; *strings != nullptr; ++strings) write_standard_output(*strings);
}

// The strings hold exactly 24 line breaks, counting both in the doubled ones and the lone one at
// the end. That is the whole allowance: a new line of help has to replace or join an old one, or
// the top scrolls away.
const char* const calendar_help_text[] = {
    "\n\n                         Key Help",
    "\nTAB        to highlight the next day in the calendar.",
    "\nSHIFT TAB  to highlight the previous day in the calendar.",
    "\nARROW keys are used to move around within a day block.",
    "\nCharacters may be typed into the day blocks.",
    "\nF3         is used to save the calendar to disk.  It is saved",
    "\n           in a file with the name 'CALmm-dd.yy'.  Where",
    "\n           mm-dd.yy is the month, day and year, respectively",
    "\n           It is placed in the current directory.",
    "\nESC        is used to exit without saving the calendar.",
    "\nPAGE DOWN  is used to pull up the appointment file for the",
    "\n           currently highlighted day.  The file is assumed to",
    "\n           be in the current directory and has a name of the",
    "\n           form 'APPmm-dd.yy'.  Where mm-dd.yy is the month,",
    "\n           day and year, respectively",
    "\nCTRL RIGHT arrow is used to pull up the next months calendar.",
    "\nCTRL LEFT  arrow is used to pull up the previous months calendar.",
    "\nHOME, END  go to the start, the end of the note line.",
    "\nDELETE     removes the character under the cursor.",
    "\nF2         asks for a date and goes there; F4 goes to today.",
    "\n\nPress any key to continue.",
    "\n",
    nullptr,
};

// Also at the full 24 line breaks, so the same limit holds for any line added here.
const char* const page_help_text[] = {
    "\n\n                         Key Help",
    "\nARROW keys are used to move around the screen.",
    "\nTIME       is entered in a 12 hour format (not 24 hour).",
    "\n           A leading space is placed before single digit hours.",
    "\n           Single digit minutes are entered with a leading '0'.",
    "\n           Lower case 'a' or 'p' must be entered for am or pm.",
    "\n           E.G.   12:01 am,  1:35 pm",
    "\nALARMS     are set by putting a 'y' for a quiet alarm and a 'Y'",
    "\n           for a loud alarm.  If anything else is placed in this",
    "\n           field no alarm will sound.  The text in the appoint-",
    "\n           ment field is displayed when the alarm sounds.",
    "\nNOTE:      the alarms MUST be in chronological order.",
    "\nF3         is used to save the appointment file to disk.  It is",
    "\n           saved in a file with the name 'APPmm-dd.yy'.  Where",
    "\n           mm-dd.yy is the month, day and year, respectively",
    "\n           It is placed in the current directory.",
    "\nESC        is used to exit without saving the calendar.",
    "\nPAGE UP    is the same as ESC.",
    "\nHOME, END  start, end of the field; DELETE closes up the field.",
    "\nF3, ESC    both go back to the calendar (ESC without saving).",
    "\n\nPress any key to continue.",
    "\n",
    nullptr,
};

}  // namespace

// Sets only title_folder, which show_title reads each time it runs, so a call changes the titles
// shown after it and not one already on the screen.
void set_title_folder(const char* folder) {
    if (folder == nullptr) {
        // An empty name is the mark for the current directory. It is also the state before any
        // call, since the static array starts zeroed.
        title_folder[0] = '\0';
        return;
    }
    // One column short of the row: a line that fills the row would wrap its line break.
    fit_to_row(folder, title_folder, screen_columns - 1);
}

void show_title() {
    clear_screen();
    write_all(title_head);
    if (title_folder[0] == '\0') {
        write_standard_output(kept_here);
    } else {
        // On the notice's line when it fits there, else on a line of its own.
        constexpr std::size_t line_left =
            screen_columns - (sizeof "Notes and pages are kept in .") + 1;
        // The fixed words, the blank and the full stop take 29 columns; sizeof also counts the
        // terminating zero, which the + 1 gives back. On a row of 80 columns a name of up to 51
        // characters would stay on the notice's line.
        const bool one_line = std::strlen(title_folder) <= line_left;
        write_standard_output(kept_in);
        write_standard_output(one_line ? " " : ":\n");
        write_standard_output(title_folder);
        // A name on its own line follows a colon and gets no full stop.
        if (one_line) write_standard_output(".");
    }
    write_all(title_tail);
}

void show_calendar_help() {
    print(calendar_help_text);
}

void show_page_help() {
    print(page_help_text);
}
