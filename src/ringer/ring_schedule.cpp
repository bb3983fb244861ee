// When an alarm is due: the armed wall-clock time as an instant of its day, across
// the changes of daylight saving time, and what the ringer does about it now.
#include <ctime>

#include "ringer.h"

namespace {

// The wall clock as a count that grows with it: the fields read as if they were UTC.
std::time_t wall_count(const std::tm& fields) {
    std::tm copy = fields;
    return timegm(&copy);
}

std::time_t wall_count_at(std::time_t instant) {
    std::tm local{};
    localtime_r(&instant, &local);
    return wall_count(local);
}

// The wall clock's fields of second on day, daylight saving time left to mktime.
std::tm wall_fields(const Day& day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = day.year - 1900;
    fields.tm_mon = day.month - 1;
    fields.tm_mday = day.day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return fields;
}

// How far the clock goes back at a change: an hour, or half of one (Lord Howe).
constexpr std::time_t clock_shifts[] = {3600, 1800};

}  // namespace

Day local_day_of(std::time_t instant) {
    std::tm local{};
    localtime_r(&instant, &local);
    return day_of(local);
}

std::time_t armed_instant(const Day& day, int hour, int minute, int second) {
    const std::tm wanted = wall_fields(day, hour, minute, second);
    std::tm guess_fields = wanted;
    std::time_t guess = std::mktime(&guess_fields);
    if (guess == -1) return -1;
    const std::time_t wall = wall_count(wanted);

    if (wall_count_at(guess) == wall) {
        // In a repeated hour mktime may pick either pass; the first one rings.
        for (const std::time_t shift : clock_shifts)
            if (wall_count_at(guess - shift) == wall) return guess - shift;
        return guess;
    }
    // The time was skipped: the wall clock jumps past it, and the first instant it
    // shows a later time is the change. The clock only grows within hours of it.
    std::time_t before = guess - 4 * 3600;
    std::time_t after = guess + 4 * 3600;
    if (wall_count_at(before) >= wall || wall_count_at(after) < wall) return guess;
    while (after - before > 1) {
        const std::time_t middle = before + (after - before) / 2;
        if (wall_count_at(middle) >= wall)
            after = middle;
        else
            before = middle;
    }
    return after;
}

int wall_instants(const Day& day, int hour, int minute, int second, std::time_t (&instants)[2]) {
    const std::time_t first = armed_instant(day, hour, minute, second);
    if (first == -1) return 0;
    instants[0] = first;
    const std::time_t wall = wall_count(wall_fields(day, hour, minute, second));
    // A skipped time came as the change, which the clock does not show twice.
    if (wall_count_at(first) != wall) return 1;
    for (const std::time_t shift : clock_shifts) {
        if (wall_count_at(first + shift) == wall) {
            instants[1] = first + shift;
            return 2;
        }
    }
    return 1;
}

int catch_up_days(const Day& from, const Day& today, Day (&days)[most_catch_up_days]) {
    Day day = add_days(today, -most_catch_up_days);
    if (compare_days(from, day) > 0) day = from;
    int count = 0;
    for (; compare_days(day, today) < 0 && count < most_catch_up_days; day = add_days(day, 1))
        days[count++] = day;
    return count;
}

std::time_t lines_count_after(std::time_t last_check, std::time_t written, std::time_t now) {
    const std::time_t stood = written < now ? written : now;
    return stood > last_check ? stood : last_check;
}
