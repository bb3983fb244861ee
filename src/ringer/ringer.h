// The ringer: what rings the flagged lines of the pages. `kalviro alarms` waits in the
// foreground and rings each flagged line of today, from every calendar folder in use,
// at its time on its standard output, as a desktop notification and through a program
// of the user's.
// When an alarm is due, which lines ring, what was rung and how a ring reads are
// pure functions of records and of the time given, so that tests need no clock; the
// full-screen calendar, which rings on its own message row, uses them too.
//
// Instants are seconds since the epoch (time_t); days and times are local wall-clock
// times of the day the setting was armed for. run_alarms, with the desktop
// notification over sd-bus, is a library of its own (kalviro_ringer_loop) that only
// kalviro-alarms links; the calendar's ring needs none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "alarm.h"
#include "daypage.h"
#include "days.h"

// Runs the ringer until SIGTERM or SIGINT: argc and argv are the arguments after the
// word "alarms" (argv[argc] is null). The current folder is the calendar folder a
// one-line setting from before stands for. Returns the exit status: 0 when ended by a
// signal, 1 when another ringer of the user runs or it cannot wait for signals (after a
// line on standard error), 2 for arguments it does not know.
int run_alarms(int argc, char** argv);

// ---- When -------------------------------------------------------------------

// The local day of instant.
Day local_day_of(std::time_t instant);

// The first instant at which the local wall clock of day shows hour:minute:second.
// In the repeated hour of an autumn change that is its first pass; a time that a
// spring change skips gives the instant of the change, the first moment after it.
// -1 when the time cannot be had.
std::time_t armed_instant(const Day& day, int hour, int minute, int second);

// How late a ring may come and still not count as missed: the wake-up itself takes
// some milliseconds, a loaded machine a little more.
inline constexpr std::time_t on_time_seconds = 3;

// ---- What rang ---------------------------------------------------------------

inline constexpr int most_rings = page_lines - first_appointment_line;
inline constexpr int rung_entries = 64;

// The folder of a ring as the record keeps it: the FNV-1a digest of its absolute path,
// never 0. An entry from before the folder was kept has 0 and counts for any folder.
inline constexpr uint64_t any_folder = 0;
uint64_t folder_key_of(const char* folder);

// One ring the ringer made: the folder, the day, the time and the page line ("" for a
// time that rang alone, from before).
struct RungAlarm {
    uint64_t folder;  // folder_key_of the folder, any_folder for an entry from before
    Day day;
    ClockTime time;
    char line[page_width + 1];  // code page 437
};

// What rang, oldest first; the oldest go when it is full.
struct RingRecord {
    int16_t count;  // 0-64
    RungAlarm entries[rung_entries];
};

// Whether record holds the ring of line at time of day from folder (a folder_key_of),
// or one of an entry that names no folder.
bool was_rung(const RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
              const char* line);
void note_rung(RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
               const char* line);

// The record file: one line a ring, "YYYY-MM-DD HH:MM <16 hex digits of the folder>|"
// and the page line's bytes. An entry of "YYYY-MM-DD HH:MM|" alone, from before the
// folder was kept, still reads, as any folder's.
inline constexpr std::size_t ring_record_bytes = rung_entries * (page_width + 40);
std::size_t format_ring_record(const RingRecord& record, char (&bytes)[ring_record_bytes]);
// Tolerant: a line that does not read is passed over; at most rung_entries are kept,
// the latest.
void parse_ring_record(const char* bytes, std::size_t size, RingRecord& record);

// ---- Which lines ring --------------------------------------------------------

struct Ring {
    char line[page_width + 1];  // the page line, code page 437; "" for the time alone
    char flag;                  // 'y' or 'Y'
};

// The second of its minute a line rings at, the one the alarm setting is armed for.
inline constexpr int ring_second = 2;

// One flagged line of a folder's page of today, kept to ring at its time.
struct PageRing {
    Ring ring;
    ClockTime time;
    std::time_t instant;  // when it rings: its time and ring_second, by armed_instant
};

// What one folder's page of day holds to ring: its flagged lines that stood on the
// page before their time came, in page order.
struct PageRings {
    Day day;        // the day read; all zero before the first read
    int16_t count;  // 0-21
    PageRing rings[most_rings];
};

// Reads the flagged lines of page (nullptr when it cannot be read) of day into rings.
// A line counts as standing on its page before its time when rings held it from an
// earlier read of the same day (the same time and line), or its time comes after
// seen_since: the ringer's last check for a page it reads afresh, now for a page read
// again. Any other line was typed after its time, for the record, and never rings.
void take_page_rings(const DayPage* page, const Day& day, std::time_t seen_since, PageRings& rings);

// The lines of rings from folder (a folder_key_of) whose instant is not after now and
// that record has not rung: their indexes into rings.rings, in time order (page order
// among equals). Returns their count.
int due_page_rings(const PageRings& rings, uint64_t folder, std::time_t now,
                   const RingRecord& record, int (&due)[most_rings]);

// The earliest instant after now of a line of rings; -1 when none is.
std::time_t next_page_ring(const PageRings& rings, std::time_t now);

// ---- How a ring reads ---------------------------------------------------------

// "11:45 am", "12:00 pm" (noon), "12:30 am" (after midnight), " 1:05 pm": the page's
// own columns 0-7, as the agenda prints them.
inline constexpr std::size_t clock_text_size = 16;
void twelve_hour_time(const ClockTime& time, char (&text)[clock_text_size]);

// What a ring says after its time: the appointment text of the line (columns 11-77,
// trailing blanks dropped), or "appointment" for the time alone or a line with no
// text. Code page 437.
void ring_text(const Ring& ring, char (&text)[page_width + 1]);

// The line as the calendar shows it: "11:45 am  Dentist", "11:45 am appointment".
inline constexpr std::size_t ring_line_size = clock_text_size + 2 + page_width + 1;
void ring_line(const Ring& ring, const ClockTime& time, char (&line)[ring_line_size]);

// A notification body for a server that reads markup: text with "&", "<" and ">" as
// entities, cut before an entity that would not fit in size bytes (zero included).
// Returns the length written.
std::size_t escape_markup(const char* text, char* out, std::size_t size);

// ---- The ringer's own files ------------------------------------------------

// The ringer's lock in the state folder: held while `kalviro alarms` runs.
inline constexpr const char* ringer_lock_name = "ringer.lock";

// Whether a ringer of this user holds its lock now.
bool ringer_running();

// Arms the next flagged time of today's page in folder after a ring of rung, past
// rung even where the clock shows that time again (the repeated hour of an autumn
// change), by the rule of arm_alarm. page is nullptr when it cannot be read.
void arm_after_ring(const ClockTime& rung, std::time_t now, const DayPage* page, const char* folder,
                    const AlarmStore& store);
