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
#include "days.h"
#include "page.h"

// Runs the ringer until SIGTERM or SIGINT: argc and argv are the arguments after the
// word "alarms" (argv[argc] is null); calendar_folder (absolute) is the calendar folder
// a one-line setting from before stands for. Returns the exit status: 0 when ended by a
// signal, 1 when another ringer of the user runs or it cannot wait for signals (after a
// line on standard error), 2 for arguments it does not know.
int run_alarms(int argc, char** argv, const char* calendar_folder);

// ---- When -------------------------------------------------------------------

// The local day of instant.
Day local_day_of(std::time_t instant);

// The first instant at which the local wall clock of day shows hour:minute:second.
// In the repeated hour of an autumn change that is its first pass; a time that a
// spring change skips gives the instant of the change, the first moment after it.
// -1 when the time cannot be had.
std::time_t armed_instant(const Day& day, int hour, int minute, int second);

// Every instant at which the local wall clock of day shows hour:minute:second, earliest
// first: one, or two in the repeated hour of an autumn change (its first pass, then
// its second); a skipped time gives the change alone, as armed_instant does. Returns
// their count, 0 when the time cannot be had.
int wall_instants(const Day& day, int hour, int minute, int second, std::time_t (&instants)[2]);

// How far back a ringer started late, or woken after a long sleep, rings what it
// missed: the days before today, at most this many.
inline constexpr int most_catch_up_days = 7;

// The days whose missed lines ring when the last check was on the day from and it is
// now today: from (or the earliest of the last most_catch_up_days days, when from is
// further back) up to the day before today, in order. Returns their count; 0 when from
// is today or after it.
int catch_up_days(const Day& from, const Day& today, Day (&days)[most_catch_up_days]);

// From when a page's lines count as standing on it, read afresh: after the last check
// (what was due before it was the earlier ringer's to ring), and after the page was
// last written (its modification time, never later than now): a line due before then
// may have been typed after its time, and never rings.
std::time_t lines_count_after(std::time_t last_check, std::time_t written, std::time_t now);

// How late a ring may come and still not count as missed: the wake-up itself takes
// some milliseconds, a loaded machine a little more.
inline constexpr std::time_t on_time_seconds = 3;

// ---- What rang ---------------------------------------------------------------

inline constexpr int most_rings = page_lines - first_appointment_line;
// Every ring of the days a late ringer may still ring (most_catch_up_days back), for
// hundreds of folders.
inline constexpr int rung_entries = 2048;

// The folder of a ring as the record keeps it: the FNV-1a digest of its absolute path,
// never 0. An entry from before the folder was kept has 0 and counts for any folder.
inline constexpr uint64_t any_folder = 0;
uint64_t folder_key_of(const char* folder);

// One ring the ringer or the calendar made: the folder, the day, the time and the page
// line ("" for a time that rang alone, from before), and whether it was the warning
// ahead of the time rather than the ring at it.
struct RungAlarm {
    uint64_t folder;  // folder_key_of the folder, any_folder for an entry from before
    Day day;
    ClockTime time;
    bool ahead;
    char line[page_width + 1];  // code page 437
};

// What rang, oldest first; the oldest go when it is full.
struct RingRecord {
    int16_t count;  // 0-64
    RungAlarm entries[rung_entries];
};

// Whether record holds the ring of line at time of day from folder (a folder_key_of),
// or one of an entry that names no folder; ahead asks for the warning ahead of it.
bool was_rung(const RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
              const char* line, bool ahead = false);
void note_rung(RingRecord& record, uint64_t folder, const Day& day, const ClockTime& time,
               const char* line, bool ahead = false);

// Adds to record what other holds and it does not, other's first, so that the oldest
// still go first when it is full.
void merge_ring_records(RingRecord& record, const RingRecord& other);

// Drops the entries of days no ringer rings any longer: more than most_catch_up_days
// before today.
void prune_ring_record(RingRecord& record, const Day& today);

// The record file: one line a ring, "YYYY-MM-DD HH:MM <16 hex digits of the folder>|"
// and the page line's bytes; a warning ahead has " ahead" before the "|". An entry of
// "YYYY-MM-DD HH:MM|" alone, from before the folder was kept, still reads, as any
// folder's.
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
    std::time_t instant;       // when it rings: the first pass of its time and ring_second
                               // that came after counts_after (wall_instants)
    std::time_t counts_after;  // the line stood on its page from then on; a warning
                               // ahead of its time rings only after it
    // Rung here, and warned ahead: whatever the record can hold, what rang in this
    // run never rings again in it.
    bool rung;
    bool warned;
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
// earlier read of the same day (the same time and line: it keeps the instant it had),
// or a pass of its time comes after counts_after: lines_count_after for a page read
// afresh, now for a page read again. Any other line was typed after its time, for the
// record, and never rings. In the repeated hour of an autumn change a line rings at
// the first pass of its time, or at the second when it came after the first.
//
// waiting, when given, is what a ringer before this one saw waiting on the pages at
// its last check: a line of it from folder (a folder_key_of) stood on its page from
// then on, since, however late the page was written again.
struct WaitingLines {
    const RingRecord* lines;
    uint64_t folder;
    std::time_t since;
};
void take_page_rings(const DayPage* page, const Day& day, std::time_t counts_after,
                     PageRings& rings, const WaitingLines* waiting = nullptr);

// A ring that is due: the line's index into rings.rings, whether it is the warning
// ahead of the line's time, and when it was due.
struct DueRing {
    int16_t index;
    bool ahead;
    std::time_t instant;
};
inline constexpr int most_due_rings = 2 * most_rings;

// What of rings from folder (a folder_key_of) is due at now and neither rings (its
// lines' rung and warned) nor record has rung:
// each line whose instant is not after now, and with ahead_seconds above 0 the warning
// of each line that many seconds before its instant, while its time has not come and
// when the line stood on its page before the warning's moment. In time order (page
// order among equals). Returns their count.
int due_page_rings(const PageRings& rings, uint64_t folder, std::time_t now,
                   std::time_t ahead_seconds, const RingRecord& record,
                   DueRing (&due)[most_due_rings]);

// The earliest instant after now of a ring of rings, its warnings ahead_seconds
// before included; -1 when none is.
std::time_t next_page_ring(const PageRings& rings, std::time_t now, std::time_t ahead_seconds = 0);

// ---- How a ring reads ---------------------------------------------------------

// A ring's time reads as format_twelve_hour writes it with the hour padded by a space:
// "11:45 am", "12:00 pm" (noon), "12:30 am" (after midnight), " 1:05 pm".

// What a ring says after its time: the appointment text of the line (columns 11-77,
// trailing blanks dropped), or "appointment" for the time alone or a line with no
// text. Code page 437.
void ring_text(const Ring& ring, char (&text)[page_width + 1]);

// The line as the calendar shows it: "11:45 am  Dentist", "11:45 am appointment".
inline constexpr std::size_t ring_line_size = twelve_hour_size + 2 + page_width;
void ring_line(const Ring& ring, const ClockTime& time, char (&line)[ring_line_size]);

// A notification body for a server that reads markup: text with "&", "<" and ">" as
// entities, cut before an entity that would not fit in size bytes (zero included).
// Returns the length written.
std::size_t escape_markup(const char* text, char* out, std::size_t size);

// ---- The ringer's own files ------------------------------------------------

// The ringer's lock and its record of what rang are named in state.h.

// Reads the record file of the state folder into record (empty without one).
void load_ring_record(RingRecord& record);
// Writes record to the state folder's record file, first taking in what the file holds
// that record lacks (what the other of the ringer and the calendar rang meanwhile),
// pruned for today. A record that cannot be written means a line may ring twice;
// nothing worse.
void save_ring_record(RingRecord& record, const Day& today);

// Whether a ringer of this user holds its lock now.
bool ringer_running();

// Arms the next flagged time of today's page in folder after a ring of rung, past
// rung even where the clock shows that time again (the repeated hour of an autumn
// change), by the rule of arm_alarm. page is nullptr when it cannot be read.
void arm_after_ring(const ClockTime& rung, std::time_t now, const DayPage* page, const char* folder,
                    const AlarmStore& store);
