// Test support for the ringer: a time zone fixed by a POSIX rule for the length of a
// test, instants written as UTC, and pages from appointment lines.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "daypage.h"
#include "ringer.h"

// Sets TZ to rule (no time-zone data needed) and puts the old value back at the end.
class TimeZone {
  public:
    explicit TimeZone(const char* rule);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::string old_;
    bool had_;
};

// The rules of central Europe: CET, CEST from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
inline constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";

// The instant of a UTC date and time.
std::time_t utc(int year, int month, int day, int hour, int minute, int second = 0);

// A page whose appointment lines 4 on are lines, the rest blank.
DayPage page_of_lines(const std::vector<std::string>& lines);

// A setting armed for hour:minute:02 of day in folder (year 0: a one-line setting).
AlarmSetting armed_for(int hour, int minute, Day day, const char* folder = "/calendar");
