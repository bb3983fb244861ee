// The day page on screen: the page editor and the drawing of a page, on the page as
// data (page.h).
#pragma once

#include <ctime>

#include "alarm.h"
#include "page.h"
#include "stored.h"

// Clears the screen and draws page with its header line and "F1 Help".
void draw_page(const DayPage& page);

// What a run of the page editor leaves for the screen it returns to, on row 24, each
// empty when there is nothing to say (both when the page was left unsaved): the first
// line of the saved page that can't ring as it shows (ring_trouble_notice), and, when
// arming the alarm or noting the folder for the ringer failed, alarms_cannot_ring_message
// with the reason.
struct PageNotices {
    char ring[row_notice_size];
    char alarms[row_notice_size];
};

// Runs the day page of date in folder until the user leaves it (F3 after saving, Esc or PgUp);
// a save of today's page arms the alarm in store from clock's time.
PageNotices edit_page(const OpenFolder& folder, const std::tm& date, const WallClock& clock,
                      const AlarmStore& store);

// The row-24 notice of a failed save of kind's file for date: save_failure_message with
// the file's name, and the reason when error (an errno) is not 0: "Unable to write to
// file CAL3.90: Permission denied". It stays valid until the next call.
const char* save_failure_notice(const StoredKind& kind, const std::tm& date, int error);
