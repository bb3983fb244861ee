// The words add takes for a day and a time.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "adding.h"

namespace {

constexpr const char* weekday_words[7] = {"sunday",   "monday", "tuesday", "wednesday",
                                          "thursday", "friday", "saturday"};

// The weekday (0 = Sunday) a word names in full or by its first three letters, or -1.
int weekday_named(const char* word) {
    const std::size_t length = std::strlen(word);
    for (int n = 0; n < 7; ++n) {
        const char* name = weekday_words[n];
        if (strcasecmp(word, name) == 0 || (length == 3 && strncasecmp(word, name, 3) == 0))
            return n;
    }
    return -1;
}

bool all_digits(const char* text, std::size_t length) {
    if (length == 0) return false;
    for (std::size_t n = 0; n < length; ++n)
        if (!std::isdigit(static_cast<unsigned char>(text[n]))) return false;
    return true;
}

int number_of(const char* text, std::size_t length) {
    int value = 0;
    for (std::size_t n = 0; n < length; ++n) value = value * 10 + (text[n] - '0');
    return value;
}

// "am" or "pm" (any case): 'a' or 'p'; 0 for anything else.
char half_of_day(const char* text) {
    if (std::strlen(text) != 2 || std::tolower(static_cast<unsigned char>(text[1])) != 'm')
        return 0;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return letter == 'a' || letter == 'p' ? letter : 0;
}

// Reads "H", "HH", "H:MM" or "HH:MM" of length characters, the hour up to 23 (12 with
// a half of the day). False for anything else.
bool read_clock(const char* text, std::size_t length, char half, ClockTime& time) {
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    const std::size_t hour_length =
        colon != nullptr ? static_cast<std::size_t>(colon - text) : length;
    if (hour_length < 1 || hour_length > 2 || !all_digits(text, hour_length)) return false;
    int minute = 0;
    if (colon != nullptr) {
        const std::size_t minute_length = length - hour_length - 1;
        if (minute_length != 2 || !all_digits(colon + 1, 2)) return false;
        minute = number_of(colon + 1, 2);
    }
    int hour = number_of(text, hour_length);
    if (minute > 59) return false;
    if (half != 0) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (half == 'p' ? 12 : 0);
    } else if (colon == nullptr || hour > 23) {
        return false;  // "15" alone is a number, not a time
    }
    time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
    return true;
}

// Whether a word is made only of what times are made of, with at least one digit: a
// word like that which reads as no time was meant as one.
bool looks_like_time(const char* word) {
    bool digit = false;
    for (const char* at = word; *at != '\0'; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (std::isdigit(c))
            digit = true;
        else if (c != ':' && c != '.' && std::strchr("apmAPM", c) == nullptr)
            return false;
    }
    return digit;
}

}  // namespace

bool read_add_date(const char* word, const Day& today, Day& date) {
    const int weekday = weekday_named(word);
    if (weekday >= 0) {
        int ahead = (weekday - weekday_of(today) + 7) % 7;
        if (ahead == 0) ahead = 7;
        const Day next = add_days(today, ahead);
        if (!is_real_day(next)) return false;  // past 9999, where no file is named
        date = next;
        return true;
    }
    return parse_date_argument(word, today, date);
}

TimeWord read_add_time(const char* word, const char* next, ClockTime& time, int& words) {
    const std::size_t length = std::strlen(word);
    words = 1;
    // Four digits: the hour and the minute, as the page's time columns take them.
    if (length == 4 && all_digits(word, 4)) {
        const int hour = number_of(word, 2);
        const int minute = number_of(word + 2, 2);
        if (hour > 23 || minute > 59) return TimeWord::none;  // a number: "2560 steps"
        time = {static_cast<int8_t>(hour), static_cast<int8_t>(minute)};
        return TimeWord::time;
    }
    if (length > 2 && half_of_day(word + length - 2) != 0) {
        if (read_clock(word, length - 2, half_of_day(word + length - 2), time))
            return TimeWord::time;
        return looks_like_time(word) ? TimeWord::bad : TimeWord::none;  // "Team" is a word
    }
    if (next != nullptr && half_of_day(next) != 0) {
        words = 2;
        if (read_clock(word, length, half_of_day(next), time)) return TimeWord::time;
        return looks_like_time(word) ? TimeWord::bad : TimeWord::none;
    }
    if (std::memchr(word, ':', length) != nullptr) {
        if (read_clock(word, length, 0, time)) return TimeWord::time;
        return looks_like_time(word) ? TimeWord::bad : TimeWord::none;
    }
    return TimeWord::none;
}

AddWord read_add_word(int argc, char** argv, int& n, AddWords& words) {
    const char* word = argv[n];
    if (!words.words_only && word[0] == '-' && word[1] != '\0') {
        if (std::strcmp(word, "--") == 0) {
            words.words_only = true;
            return AddWord::taken;
        }
        if (std::strcmp(word, "--alarm") == 0 || std::strcmp(word, "--loud") == 0) {
            const char flag = word[2] == 'a' ? 'y' : 'Y';
            if (words.flag != 0 && words.flag != flag) return AddWord::both_flags;
            words.flag = flag;
            return AddWord::taken;
        }
        return AddWord::option;
    }
    // The first word past the date and the options may be the time; the text is all
    // that follows.
    const bool may_be_time = words.first_word && !words.words_only;
    words.first_word = false;
    if (may_be_time) {
        int taken = 1;
        const TimeWord read =
            read_add_time(word, n + 1 < argc ? argv[n + 1] : nullptr, words.time, taken);
        if (read == TimeWord::bad) return AddWord::bad_time;
        if (read == TimeWord::time) {
            words.has_time = true;
            n += taken - 1;
            return AddWord::taken;
        }
    }
    return AddWord::text;
}
