// The installed editor watch and the calls that pass through it.
#include "editor_watch.h"

namespace {
// One pointer holds the table in use, and the watch calls below forward through it. The table is
// not copied, so it must outlive its use here. Only the pointer itself is tested, so an installed
// table needs all its members set.
const EditorWatch* installed = nullptr;
}  // namespace

void set_editor_watch(const EditorWatch* watch) {
    installed = watch;
}

const char* watch_month_opened(const std::tm& date, MonthGrid& grid, bool resumed) {
    return installed != nullptr ? installed->month_opened(date, grid, resumed) : nullptr;
}

void watch_month_abandoned() {
    if (installed != nullptr) installed->month_abandoned();
}

const char* watch_page_opened(const std::tm& date, DayPage& page) {
    return installed != nullptr ? installed->page_opened(date, page) : nullptr;
}

void watch_page_left(bool drop_copy) {
    if (installed != nullptr) installed->page_left(drop_copy);
}

void watch_polled(bool key_came) {
    if (installed != nullptr) installed->polled(key_came);
}
