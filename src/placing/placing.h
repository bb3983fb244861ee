// Placing: putting one entry onto its day's page or into its month's day block, never
// over anything already there, and writing it through the merging save. Import, the
// sync and `kalviro add` all place through here, so an entry goes where it would go
// whoever brings it.
//
// An entry is a plain record: a day, a time or none, the alarm flag and its text in
// code page 437, already shaped to the page's text columns (67 characters) and to the
// block's note lines (three of 10). Page lines are 4-24, a block's note lines 1-3, as
// the page and the month grid count them.
//
// An entry is already there when its day holds what placing would write for it: on
// the page a line of the same time (or none, for one without a time) and the same
// text, in the block the same lines one after another. The same text at two times is
// two appointments.
#pragma once

#include <cstdint>
#include <ctime>

#include "days.h"
#include "month.h"
#include "page.h"
#include "stored.h"

struct PlacingEntry {
    Day date;
    bool has_time;                           // false for an entry of the whole day
    ClockTime time;                          // local time, when has_time
    char flag;                               // ' ' none, 'y' an alarm, 'Y' a loud one
    bool page_only;                          // without a time, still a page line
    char text[text_width + 1];               // code page 437: the page line's text
    int16_t note_count;                      // the block's lines of it, 0-3
    char notes[note_lines][note_width + 1];  // code page 437: its block lines
    int16_t lines_needed;                    // note lines the whole text takes, at words
    int16_t page_line;                       // the page line (4-24) it asks for, 0 for none
};

enum class Placing : uint8_t {
    placed,
    already_there,  // the day holds its text already
    no_room,        // no blank line left for it
};

// Where an entry went, or would go.
struct PlacedAt {
    Placing placing;
    bool on_page;  // a page line, else the day's block
    int16_t line;  // page line 4-24, or the block's first note line 1-3; 0 when not placed
};

// Lines another running copy of the program holds unsaved text in: placing passes
// them by as it passes a line in use, so that copy's next save merges instead of
// meeting the entry on the same line.
struct HeldLines {
    bool page[page_lines];       // by page line
    bool block[note_lines + 1];  // by note line of the entry's day block, [0] unused
};

// ---- Shaping text ---------------------------------------------------------------------

// Copies text into out (width + 1 bytes), cut to at most width characters: where it
// goes on inside a word, before that word where a blank is, unless that keeps less
// than half the width (a long address after a word or two): then the word is cut.
// Drops trailing blanks. Returns whether anything but blanks was cut.
bool cut_at_word(const char* text, int width, char* out);

// Breaks text at blanks into lines of note_width (a longer word split): the lines it
// needs, of which the first note_lines go into notes.
int wrap_at_words(const char* text, char (&notes)[note_lines][note_width + 1]);

// Fills the text fields of entry from one line of code page 437 text: the page's text
// cut at a word to the text columns (cut_at_word), the block's lines wrapped
// (wrap_at_words). Import shapes its events' text with the same two, so an entry
// reads alike whoever brings it. Returns whether the page's text lost words.
bool shape_entry_text(const char* text, PlacingEntry& entry);

// ---- Into the records --------------------------------------------------------------------

// Puts an entry with a time, or one without that goes onto the page, into page: into
// the line it asks for when that is blank, else the first blank one not held.
PlacedAt place_on_page(const PlacingEntry& entry, DayPage& page, const HeldLines* held = nullptr);

// Puts an entry of the whole day into its day's block when its lines fit in the blank
// ones not held; no_room otherwise (it then goes onto the page).
PlacedAt place_in_block(const PlacingEntry& entry, MonthGrid& grid,
                        const HeldLines* held = nullptr);

// ---- Into the files ------------------------------------------------------------------

// After date's page in folder was written: when it is today's, arms the alarm from the file as
// written, with the system clock.
void arm_alarm_after_placing(const OpenFolder& folder, const std::tm& date);

// How placing one entry into the folder ended.
struct PlacingResult {
    PlacedAt at;
    bool written;         // false: the file could not be written (or kept changing under us)
    SaveOutcome outcome;  // when not written, how the last save ended, and with
    int error;            // its errno (save_failure_reason words the two)
};

// Places one entry into folder's files: into its day's block when it has
// no time and fits there, else onto its page; reads the file, places, and writes it
// through the month's or the page's save, reading and placing again when another copy saved the
// same line in between (a few times, then written stays false); arms the alarm when
// it went onto today's page. held may name lines to pass by, or be nullptr.
PlacingResult place_in_folder(const OpenFolder& folder, const PlacingEntry& entry,
                              const HeldLines* held);
