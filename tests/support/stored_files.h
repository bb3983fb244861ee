// Fixture writers: month and page files put in the current folder through the
// program's own save, as if typed on the screens and saved with F3.
#pragma once

#include <gtest/gtest.h>

#include <ctime>

#include "calendar.h"
#include "daypage.h"

// Saves grid as the month file of date, over whatever the file held.
::testing::AssertionResult store_month(const std::tm& date, MonthGrid grid);

// Saves page as the page file of date, over whatever the file held.
::testing::AssertionResult store_page(const std::tm& date, DayPage page);
