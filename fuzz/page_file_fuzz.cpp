// Fuzzes the page file reader with any bytes a file could hold.
//
// Input: the file's bytes. The day whose header the page gets is drawn from a hash
// of them, so that every input also tries another date.
//
// What the rest of the program relies on after a load, whatever the file held:
// every line is at most 78 characters and its zero byte (the editor and the drawing
// index columns 0-77), a saved page is page_file_size bytes ending in 1Ah, reading
// it back gives the same page, and the header fits its line. A save's merge of that
// page with a blank one takes whichever side changed and finds no conflict.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "calendar.h"
#include "console.h"
#include "daypage.h"
#include "fuzz_check.h"

namespace {

uint32_t hash_bytes(const uint8_t* data, std::size_t size, uint32_t hash) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// A valid date: weekday 0-6, month 0-11, a day of that month, any year from 1900 on.
std::tm hashed_date(const uint8_t* data, std::size_t size) {
    const uint32_t first = hash_bytes(data, size, 2166136261u);
    const uint32_t second = hash_bytes(data, size, first);
    std::tm date{};
    date.tm_wday = static_cast<int>(first % 7);
    date.tm_mon = static_cast<int>(first / 7 % 12);
    // Mostly years a file name can hold, now and then one far beyond.
    date.tm_year = static_cast<int>(second % 8 == 0 ? second / 8 : second / 8 % 1000);
    const int length = month_length(date.tm_year + 1900, date.tm_mon + 1);
    date.tm_mday = static_cast<int>(1 + first / 84 % static_cast<uint32_t>(length));
    return date;
}

std::size_t line_length(const DayPage& page, int n) {
    const void* end = std::memchr(page.lines[n], '\0', page_width + 1);
    FUZZ_REQUIRE(end != nullptr);
    return static_cast<std::size_t>(static_cast<const char*>(end) - page.lines[n]);
}

// Two lines read alike when their texts agree and the longer one goes on in blanks,
// which is how a saved line is filled out to 78 characters.
bool same_text(const DayPage& a, const DayPage& b, int n) {
    for (int column = 0; column < page_width; ++column) {
        const char x = column < static_cast<int>(line_length(a, n)) ? a.lines[n][column] : ' ';
        const char y = column < static_cast<int>(line_length(b, n)) ? b.lines[n][column] : ' ';
        if (x != y) return false;
    }
    return true;
}

void check_header(const std::tm& date) {
    char header[page_width + 1];
    std::memset(header, 'x', sizeof header);
    page_header(date, header);
    FUZZ_REQUIRE(std::memchr(header, '\0', sizeof header) != nullptr);
    // Read back whole: a header cut short to fit would lose its year.
    char name[16] = {};
    int month = 0;
    int day = 0;
    int year = 0;
    FUZZ_REQUIRE(std::sscanf(header, "%15s %d-%d-%d", name, &month, &day, &year) == 4);
    FUZZ_REQUIRE(std::strcmp(name, day_names[date.tm_wday]) == 0);
    FUZZ_REQUIRE(month == date.tm_mon + 1 && day == date.tm_mday && year == date.tm_year % 100);
}

// Drawing shows the header and lines 1-24 as they are, and changes none of them.
void check_drawn_page(const std::tm& date, DayPage& page) {
    page_header(date, page.lines[0]);
    DayPage before;
    std::memcpy(&before, &page, sizeof page);
    reset_console();
    draw_page(page);

    char header[page_width + 1];
    page_header(date, header);
    FUZZ_REQUIRE(std::strcmp(page.lines[0], header) == 0);
    for (int n = 1; n < page_lines; ++n) {
        FUZZ_REQUIRE(std::memcmp(page.lines[n], before.lines[n], sizeof page.lines[n]) == 0);
        const std::size_t length = line_length(page, n);
        for (std::size_t column = 0; column < length; ++column)
            FUZZ_REQUIRE(screen_cell(n, static_cast<int>(column)).character ==
                         static_cast<uint8_t>(page.lines[n][column]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* file = reinterpret_cast<const char*>(data);

    // Start from a page with no zero byte anywhere, so that a line the reader forgot
    // to end shows.
    static DayPage page;
    std::memset(&page, 'x', sizeof page);
    parse_page_file(file, size, page);
    for (int n = 0; n < page_lines; ++n) FUZZ_REQUIRE(line_length(page, n) <= page_width);

    static char bytes[page_file_size];
    format_page_file(page, bytes);
    fuzz_check_text_lines(bytes, page_lines, page_width);
    FUZZ_REQUIRE(bytes[page_file_size - 1] == '\x1A');
    static DayPage again;
    std::memset(&again, 'x', sizeof again);
    parse_page_file(bytes, sizeof bytes, again);
    for (int n = 0; n < page_lines; ++n) FUZZ_REQUIRE(same_text(page, again, n));

    static StoredFile blank;
    static StoredFile loaded;
    blank_stored_text(page_file_kind, blank.base);
    page_to_text(page, loaded.base);
    blank.found = loaded.found = true;
    blank.end = loaded.end = TextEnd::end_of_data;
    blank.whole = loaded.whole = true;
    static StoredText ours;
    static StoredText merged_text;
    static DayPage merged;
    FUZZ_REQUIRE(!merge_stored(page_file_kind, blank, blank.base, loaded, merged_text));
    std::memcpy(merged.lines, merged_text.lines, sizeof merged.lines);
    for (int n = 1; n < page_lines; ++n) FUZZ_REQUIRE(same_text(page, merged, n));
    page_to_text(page, ours);
    FUZZ_REQUIRE(!merge_stored(page_file_kind, blank, ours, blank, merged_text));
    std::memcpy(merged.lines, merged_text.lines, sizeof merged.lines);
    for (int n = 0; n < page_lines; ++n) FUZZ_REQUIRE(same_text(page, merged, n));

    const std::tm date = hashed_date(data, size);
    check_header(date);
    check_drawn_page(date, page);
    return 0;
}
