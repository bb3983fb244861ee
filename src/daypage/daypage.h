// The day page on screen: the page editor and the drawing of a page, on the page as
// data (page.h).
#pragma once

#include <ctime>

#include "alarm.h"
#include "page.h"
#include "stored.h"

// Clears the screen and draws page with its header line and "F1 Help".
void draw_page(const DayPage& page);

// Runs the day page of date until the user leaves it (F3 after saving, Esc or PgUp);
// a save of today's page arms the alarm in store from clock's time.
void edit_page(const std::tm& date, const WallClock& clock, const AlarmStore& store);

// The row-24 notice of a failed save of kind's file for date: save_failure_message with
// the file's name, and the reason when error (an errno) is not 0: "Unable to write to
// file CAL3.90: Permission denied". It stays valid until the next call.
const char* save_failure_notice(const StoredKind& kind, const std::tm& date, int error);

// The same for the first line of the saved page that is meant to ring and can't, or
// rings at another time than it shows (ring_trouble_notice); nullptr when none is.
const char* take_page_ring_notice();
