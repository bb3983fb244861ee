// Fuzzes the reader of the list of calendar folders in use with any bytes the state
// file could hold.
//
// Input: the file's bytes.
//
// What the ringer relies on: at most most_calendar_folders folders, each an absolute
// path with its zero byte and no line end, none named twice; writing the list and
// reading it back gives the same folders with the same times (of use, of missing, of
// the write); noting a use of a
// folder of the list moves its time on and adds nothing.
#include <cstring>

#include "fuzz_check.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static CalendarFolders list;
    parse_calendar_folders(reinterpret_cast<const char*>(data), size, list);
    FUZZ_REQUIRE(list.count >= 0 && list.count <= most_calendar_folders);
    for (int i = 0; i < list.count; ++i) {
        const CalendarFolder& folder = list.folders[i];
        const void* end = std::memchr(folder.path, '\0', sizeof folder.path);
        FUZZ_REQUIRE(end != nullptr);
        FUZZ_REQUIRE(folder.path[0] == '/');
        FUZZ_REQUIRE(std::strchr(folder.path, '\n') == nullptr);
        FUZZ_REQUIRE(folder.last_used >= 0);
        for (int j = 0; j < i; ++j)
            FUZZ_REQUIRE(std::strcmp(list.folders[j].path, folder.path) != 0);
    }

    static char written[calendar_folders_bytes];
    const std::size_t length = format_calendar_folders(list, written);
    static CalendarFolders back;
    parse_calendar_folders(written, length, back);
    FUZZ_REQUIRE(back.count == list.count);
    for (int i = 0; i < list.count; ++i) {
        FUZZ_REQUIRE(std::strcmp(back.folders[i].path, list.folders[i].path) == 0);
        FUZZ_REQUIRE(back.folders[i].last_used == list.folders[i].last_used);
        FUZZ_REQUIRE(back.folders[i].missing_since == list.folders[i].missing_since);
    }
    FUZZ_REQUIRE(back.written == list.written);

    if (list.count > 0) {
        const int16_t count = list.count;
        const int64_t later = list.folders[0].last_used + 1;
        FUZZ_REQUIRE(note_folder_use(list, list.folders[0].path, later));
        FUZZ_REQUIRE(list.count == count && list.folders[0].last_used == later);
    }
    return 0;
}
