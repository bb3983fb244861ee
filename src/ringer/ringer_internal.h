// Inside the ringer: when an alarm is due, which lines ring, what the ringer keeps of
// what it rang, how a ring reads, and where it goes. Pure functions of records and
// of the time given, apart from the outputs at the end, so that tests need no clock.
//
// Instants are seconds since the epoch (time_t); days and times are local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "daypage.h"

// ---- When -------------------------------------------------------------------

struct RingDay {
    int16_t year;  // full year
    int8_t month;  // 1-12
    int8_t day;    // 1-31
};

// The local day of instant.
RingDay day_of(std::time_t instant);

// Orders days: negative, zero or positive as a is before, the same as or after b.
int compare_days(const RingDay& a, const RingDay& b);

// The first instant at which the local wall clock of day shows hour:minute:second.
// In the repeated hour of an autumn change that is its first pass; a time that a
// spring change skips gives the instant of the change, the first moment after it.
// -1 when the time cannot be had.
std::time_t armed_instant(const RingDay& day, int hour, int minute, int second);

// How late a ring may come and still not count as missed: the wake-up itself takes
// some milliseconds, a loaded machine a little more.
inline constexpr std::time_t on_time_seconds = 3;

enum class RingerStep : uint8_t {
    idle,  // nothing armed: wait for the setting to change
    wait,  // armed for a time to come: wait until instant
    ring,  // the time has come
    drop,  // armed for a day before today: report it missed and take it away
};

struct RingerPlan {
    RingerStep step;
    std::time_t instant;  // wait, ring: when the armed time is
    bool missed;          // ring: later than on_time_seconds after instant, or found on start
    RingDay day;          // the day the setting is for
    AlarmTime time;       // the armed hour and minute
};

// What to do with setting (nullptr: none armed) at now. A one-line setting stands
// for today. starting says the ringer has only just started, so a time already past
// was missed, however recently.
RingerPlan plan_ringer(const AlarmSetting* setting, std::time_t now, bool starting);

// ---- What rang ---------------------------------------------------------------

inline constexpr int most_rings = page_lines - first_appointment_line;
inline constexpr int rung_entries = 64;

// One ring the ringer made: the day, the time and the page line ("" for the time
// alone).
struct RungAlarm {
    RingDay day;
    AlarmTime time;
    char line[page_width + 1];  // code page 437
};

// What rang, oldest first; the oldest go when it is full.
struct RingRecord {
    int16_t count;  // 0-64
    RungAlarm entries[rung_entries];
};

bool was_rung(const RingRecord& record, const RingDay& day, const AlarmTime& time,
              const char* line);
void note_rung(RingRecord& record, const RingDay& day, const AlarmTime& time, const char* line);

// The record file: one line a ring, "YYYY-MM-DD HH:MM|" and the page line's bytes.
inline constexpr std::size_t ring_record_bytes = rung_entries * (page_width + 20);
std::size_t format_ring_record(const RingRecord& record, char (&bytes)[ring_record_bytes]);
// Tolerant: a line that does not read is passed over; at most rung_entries are kept,
// the latest.
void parse_ring_record(const char* bytes, std::size_t size, RingRecord& record);

// ---- Which lines ring --------------------------------------------------------

struct Ring {
    char line[page_width + 1];  // the page line, code page 437; "" for the time alone
    char flag;                  // 'y' or 'Y'
};

struct RingSet {
    int count;
    Ring rings[most_rings];
};

// The rings due at time of day: each flagged line of page (nullptr when the page
// cannot be read) whose time is time, in page order, that record has not rung; when
// the page holds no such line, the time alone, unless it rang already.
void due_rings(const DayPage* page, const RingDay& day, const AlarmTime& time,
               const RingRecord& record, RingSet& rings);

// ---- How a ring reads ---------------------------------------------------------

// "11:45 am", "12:00 pm" (noon), "12:30 am" (after midnight), "1:05 pm".
inline constexpr std::size_t clock_text_size = 16;
void twelve_hour_time(const AlarmTime& time, char (&text)[clock_text_size]);

// What a ring says after its time: the appointment text of the line (columns 11-77,
// trailing blanks dropped), or "appointment" for the time alone or a line with no
// text. Code page 437.
void ring_text(const Ring& ring, char (&text)[page_width + 1]);

// The line as the calendar shows it: "11:45 am  Dentist", "11:45 am appointment".
inline constexpr std::size_t ring_line_size = clock_text_size + 2 + page_width + 1;
void ring_line(const Ring& ring, const AlarmTime& time, char (&line)[ring_line_size]);

// ---- Where a ring goes ------------------------------------------------------

struct RingOutputs {
    const char* exec_program;  // nullptr: none
    bool notify;               // desktop notification and program; false for a dropped day
    bool bell;                 // standard output is a terminal
};

// Rings once: a line on standard output, the bell for "Y" on a terminal, the desktop
// notification when a notification server is on the session bus, and the program.
// Failures of the last two print a line on standard error and change nothing else.
void deliver_ring(const RingOutputs& outputs, const RingDay& day, const AlarmTime& time,
                  const Ring& ring, bool missed);

// Sends a desktop notification over the session bus: summary, body, urgency critical
// or normal. False when no bus or no notification server is there; a connection that
// broke is opened again on the next call.
bool send_notification(const char* summary, const char* body, bool critical);
void close_notification_bus();

// ---- The ringer's own files ------------------------------------------------

// The ringer's lock in the state folder: held while `kalviro alarms` runs.
inline constexpr const char* ringer_lock_name = "ringer.lock";

// Whether a ringer of this user holds its lock now.
bool ringer_running();

// Arms the next flagged time of the page of plan's day in folder, past plan's time
// even where the clock shows that time again (the repeated hour of an autumn change),
// by the rule of arm_alarm. page is nullptr when it cannot be read.
void arm_after_ring(const RingerPlan& plan, std::time_t now, const DayPage* page,
                    const char* folder, const Clock& clock);

// Whether two settings are the same.
bool same_setting(const AlarmSetting& a, const AlarmSetting& b);

// The date record of day, for the page readers.
std::tm date_of(const RingDay& day);
