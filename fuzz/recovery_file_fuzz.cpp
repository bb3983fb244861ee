// Fuzzes the recovery file reader with any bytes a copy could hold, and brings what
// it accepts onto a month or a page as opening one does.
//
// Input: a flags byte, then the file's bytes. Flag 1 seals them first with the
// checksum line they need, so that the fuzzer gets past the checksum into the
// header and the contents; flag 2 says the user's file exists now.
//
// What the rest of the program relies on, whatever the file held: an accepted copy
// has a plain file name, an absolute folder and its kind's content size, written out
// again it gives the same bytes (there is one way to lay a copy out), and the month
// or page it leaves behind is one the editors and the drawing can use.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fuzz_check.h"
#include "fuzz_grid.h"
#include "month.h"
#include "page.h"
#include "recovery.h"

namespace {

constexpr std::size_t sum_line_size = 21;  // "sum " + 16 hex digits + "\n"

// A valid date from the input's hash: weekday, month and a day of that month.
std::tm hashed_date(const uint8_t* data, std::size_t size) {
    const uint64_t hash = fnv1a_64(data, size);
    std::tm date{};
    date.tm_wday = static_cast<int>(hash % 7);
    date.tm_mon = static_cast<int>(hash / 7 % 12);
    date.tm_year = static_cast<int>(hash / 84 % 300);
    date.tm_mday =
        1 +
        static_cast<int>(hash / 25200 %
                         static_cast<uint64_t>(month_length(date.tm_year + 1900, date.tm_mon + 1)));
    return date;
}

void check_copy(const RecoveryCopy& copy, const char* bytes, std::size_t size) {
    FUZZ_REQUIRE(std::memchr(copy.file_name, '\0', sizeof copy.file_name) != nullptr);
    FUZZ_REQUIRE(std::memchr(copy.folder, '\0', sizeof copy.folder) != nullptr);
    FUZZ_REQUIRE(copy.file_name[0] != '\0' && copy.file_name[0] != '.');
    FUZZ_REQUIRE(std::strchr(copy.file_name, '/') == nullptr);
    FUZZ_REQUIRE(copy.folder[0] == '/');
    FUZZ_REQUIRE(copy.content_size ==
                 (copy.kind == RecoveryKind::month ? month_file_size : page_file_size));
    char name[recovery_file_name_size];
    FUZZ_REQUIRE(recovery_file_name(copy.folder, copy.file_name, "", name));
    FUZZ_REQUIRE(recovery_file_name(copy.folder, copy.file_name, "0123456789abcdef", name));

    static char again[recovery_file_limit];
    const std::size_t again_size = format_recovery_copy(copy, again);
    FUZZ_REQUIRE(again_size == size);
    FUZZ_REQUIRE(std::memcmp(again, bytes, size) == 0);
}

void check_page(const std::tm& date, const DayPage& page) {
    for (const auto& line : page.lines)
        FUZZ_REQUIRE(std::memchr(line, '\0', sizeof line) != nullptr);
    char header[page_width + 1];
    page_header(date, header);
    FUZZ_REQUIRE(std::strcmp(page.lines[0], header) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const bool file_exists = (flags & 2) != 0;
    static char bytes[recovery_file_limit + sum_line_size];
    std::size_t length = size - 1 < recovery_file_limit ? size - 1 : recovery_file_limit;
    std::memcpy(bytes, data + 1, length);
    if ((flags & 1) != 0) {
        char line[sum_line_size + 1];
        std::snprintf(line, sizeof line, "sum %016llx\n",
                      static_cast<unsigned long long>(fnv1a_64(bytes, length)));
        std::memcpy(bytes + length, line, sum_line_size);
        length += sum_line_size;
    }

    static RecoveryCopy copy;
    std::memset(&copy, 'x', sizeof copy);
    if (!parse_recovery_copy(bytes, length, copy)) return 0;
    check_copy(copy, bytes, length);

    const std::tm date = hashed_date(data, size);
    static MonthGrid grid;
    build_month(date, grid);
    static DayPage page;
    parse_page_file(built_in_model_page, built_in_model_page_size, page);
    page_header(date, page.lines[0]);
    const Recovered month = recover_month(date, copy, file_exists, grid);
    const Recovered day = recover_page(date, copy, file_exists, page);
    // A copy is of one kind and comes back onto that kind only.
    FUZZ_REQUIRE(copy.kind == RecoveryKind::month ? day == Recovered::nothing
                                                  : month == Recovered::nothing);
    fuzz_check_grid_cells(grid);
    check_page(date, page);

    // Taken in as a left copy onto what the first came back onto: conflicts are
    // placed or kept back, never a broken cell or page.
    const TakenIn month_taken = take_in_month(date, copy, true, (flags & 4) != 0, grid);
    const TakenIn day_taken = take_in_page(date, copy, true, (flags & 4) != 0, page);
    FUZZ_REQUIRE(month_taken.kept_back >= 0 && day_taken.kept_back >= 0);
    fuzz_check_grid_cells(grid);
    check_page(date, page);
    return 0;
}
