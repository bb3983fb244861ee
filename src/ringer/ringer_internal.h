// Inside the ringer: where a ring goes.
#pragma once

#include <ctime>

#include "ringer.h"

// ---- Where a ring goes ------------------------------------------------------

struct RingOutputs {
    const char* exec_program;  // nullptr: none
    bool notify;               // desktop notification and program; false for a dropped day
    bool bell;                 // standard output is a terminal
};

// Rings once: a line on standard output, the bell for "Y" on a terminal, the desktop
// notification when a notification server is on the session bus, and the program.
// Failures of the last two print a line on standard error and change nothing else.
void deliver_ring(const RingOutputs& outputs, const Day& day, const ClockTime& time,
                  const Ring& ring, bool missed);

// Sends a desktop notification over the session bus: summary, body, urgency critical
// or normal. False when no bus or no notification server is there; a connection that
// broke is opened again on the next call.
bool send_notification(const char* summary, const char* body, bool critical);
void close_notification_bus();
