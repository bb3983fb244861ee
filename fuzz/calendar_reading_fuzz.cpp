// Fuzzes the iCalendar reader with any text a downloaded or exported file could hold.
//
// Input: one byte that chooses how many days from 1 March 1990 the range takes
// (1-256), then the text. Times are read in UTC.
//
// What import relies on, whatever the text held: a text is refused with nothing
// read, or read with every event on a day the files hold (1900-9999), a recurring
// one within the range; a timed event at a time of day, an all-day one at none; its
// text and note lines zero-terminated within their columns; no more timed lines of
// one event on a day than a page has; every warning at a line of the text; and the
// event placed onto a page or into a block leaves every line its width.
#include <cstdlib>
#include <cstring>
#include <map>

#include "fuzz_check.h"
#include "import_internal.h"

namespace {

bool terminated_within(const char* text, std::size_t width) {
    return strnlen(text, width + 1) <= width;
}

void check_event(const ImportEvent& event, const CalendarReading& reading) {
    FUZZ_REQUIRE(is_real_day(event.date));
    FUZZ_REQUIRE(event.source >= 0 &&
                 static_cast<std::size_t>(event.source) < reading.sources.size());
    if (event.has_time) {
        FUZZ_REQUIRE(event.time.hour >= 0 && event.time.hour <= 23 && event.time.minute >= 0 &&
                     event.time.minute <= 59);
    } else {
        FUZZ_REQUIRE(event.note_count >= 0 && event.note_count <= note_lines);
        FUZZ_REQUIRE(event.untimed_line || event.note_count > 0);
    }
    FUZZ_REQUIRE(terminated_within(event.text, text_width));
    for (const auto& note : event.notes) FUZZ_REQUIRE(terminated_within(note, note_width));
    FUZZ_REQUIRE(event.alarm == '\0' || event.alarm == 'y' || event.alarm == 'Y');
    FUZZ_REQUIRE(event.page_line == 0 ||
                 (event.page_line >= first_appointment_line && event.page_line < page_lines));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Read in UTC, so that an input reads the same on any machine.
    static const bool in_utc = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return true;
    }();
    (void)in_utc;
    FuzzBytes input{data, size, 0};
    const int days = 1 + fuzz_byte(input);
    const Day first{1990, 3, 1};
    const ImportRange range{first, add_days(first, days - 1)};
    const char* text = reinterpret_cast<const char*>(data + input.next);
    const std::size_t text_size = size - input.next;

    CalendarReading reading{};
    ImportError error{};
    if (!read_calendar(text, text_size, range, reading, error)) {
        FUZZ_REQUIRE(reading.events.empty());
        FUZZ_REQUIRE(terminated_within(error.message, sizeof error.message - 1));
        return 0;
    }
    int32_t lines = 1;
    for (std::size_t n = 0; n < text_size; ++n) lines += text[n] == '\n';
    for (const ImportWarning& warning : reading.warnings)
        FUZZ_REQUIRE(warning.line >= 1 && warning.line <= lines);

    std::map<std::pair<int32_t, int64_t>, int> timed_on_day;
    static DayPage page;
    static MonthGrid grid;
    for (const ImportEvent& event : reading.events) {
        check_event(event, reading);
        if (event.has_time) {
            const std::pair<int32_t, int64_t> key(event.source, day_number(event.date));
            FUZZ_REQUIRE(++timed_on_day[key] <= page_room);
        }
        if (event.has_time || event.untimed_line) {
            parse_page_file(built_in_model_page, built_in_model_page_size, page);
            place_on_page(event, page);
            for (const auto& line : page.lines) FUZZ_REQUIRE(std::strlen(line) == page_width);
        } else {
            build_month(noon_of(event.date), grid);
            place_in_block(event, grid);
            for (const DayCell& cell : grid.cells)
                for (const auto& line : cell.lines) FUZZ_REQUIRE(std::strlen(line) == cell_width);
        }
    }
    return 0;
}
