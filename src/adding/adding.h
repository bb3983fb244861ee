// `kalviro add`: one entry from the shell, placed as import places an event, written
// through the merging save, with the words people type for a day and a time.
//
// The room reads no terminal: it takes the arguments, reads and writes the folder's
// files through the placing room, and prints where the entry went.
#pragma once

#include <cstdio>
#include <ctime>

#include "days.h"
#include "placing.h"

// Reads a DATE word of add: "today", "tomorrow", a weekday's name in full or its
// first three letters, any case ("monday", "Mon": the next such day after today, so
// "monday" on a Monday is a week ahead), or "YYYY-MM-DD". False, date unchanged, for
// anything else.
bool read_add_date(const char* word, const Day& today, Day& date);

// What a word read as a TIME of add.
enum class TimeWord : uint8_t {
    none,  // not a time: the text begins here
    time,  // a time, in words (1, or 2 for "3 pm")
    bad,   // looks like a time but is none ("25:00", "3:75pm", "13pm"): a usage error
};

// Reads the TIME at word (next is the word after it, or nullptr): "15:00", "9:30",
// "3pm", "3:30pm", "12am" (midnight), "0930" (four digits), and a number followed by
// a word "am" or "pm" ("3 pm", "3:30 pm"), any case. Words counts the words taken.
TimeWord read_add_time(const char* word, const char* next, ClockTime& time, int& words);

// Add's words past the date, read one at a time: by add, and by what takes add's words
// with options of its own beside them (a repeating entry), so both read them alike.
struct AddWords {
    bool words_only;  // after "--", every word is text
    bool first_word;  // the next word of text may be the time
    char flag;        // 0, 'y' (--alarm) or 'Y' (--loud)
    bool has_time;
    ClockTime time;
};

// What read_add_word made of a word.
enum class AddWord : uint8_t {
    taken,       // "--", --alarm or --loud, or the time: words holds it
    text,        // a word of the text: the caller joins it on
    option,      // an option add itself does not take: the caller's, or unknown
    both_flags,  // --alarm and --loud: a usage error
    bad_time,    // the first word looks like a time but is none: a usage error
};

// Reads argv[n] into words; for a time of two words ("3 pm") n moves past the second.
AddWord read_add_word(int argc, char** argv, int& n, AddWords& words);

// The lines of other copies' unsaved text on date's page and in its day block, as
// their recovery copies in recovery_folder show them (copies of calendar_folder
// only): lines a copy changed from what its file held. Nothing is held where no copy
// can be read.
void find_held_lines(const char* recovery_folder, const char* calendar_folder, const Day& date,
                     HeldLines& held);

// The add command on arguments (argv[0] "add"), with now as the clock's time, into
// calendar: prints where the entry went to out ("2027-01-12 page line 5"),
// errors to err. Returns 0 (placed, or already there), 1 when the day has no room or
// a file cannot be written, 2 for bad arguments (one line and the usage on err).
int add_command(int argc, char** argv, const OpenFolder& calendar, const std::tm& now,
                std::FILE* out, std::FILE* err);

// `kalviro add`: add_command with the system clock and the standard streams.
int run_add(int argc, char** argv, const OpenFolder& calendar);
