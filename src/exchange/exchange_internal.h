// Inside the exchange: the events of a day as libical components, which the
// iCalendar room builds for export and the sync alike.
#pragma once

#include "exchange.h"
#include "ical_events.h"
