// Small helpers shared by the exchange tests.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "exchange_internal.h"

inline Day on(int year, int month, int mday) {
    return {static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(mday)};
}

inline std::tm day(int year, int month, int mday) {
    return noon_of(on(year, month, mday));
}

// Runs a test body with TZ set, and puts the old zone back.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// An iCalendar text of the given lines, each ended by CR LF.
inline std::string ics(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

inline ImportRange range(const std::tm& from, const std::tm& to) {
    return {day_of(from), day_of(to)};
}
