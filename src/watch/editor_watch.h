// The editor watch: the few calls through which the month and page editors tell the
// recovery copies what they hold, without knowing anything of them. The editors sit
// below the recovery copies, so they see only this table; the program installs the
// recovery's table at start, and with none installed every call does nothing (as in
// the editors' own tests).
//
// An editor reports each poll of its main loop; the recovery reads the content
// itself through the record it was given when the editor opened, which stays valid
// until the editor is left.
#pragma once

#include <ctime>

struct MonthGrid;
struct DayPage;

struct EditorWatch {
    // The month of date is on screen in grid, as loaded from its file or freshly built
    // (resumed false), or again after a failed save (resumed true). May put recovered
    // notes into grid; returns the message to show then, else nullptr.
    const char* (*month_opened)(const std::tm& date, MonthGrid& grid, bool resumed);
    // The user answered y to leaving the month's unsaved notes.
    void (*month_abandoned)();
    // The page of date is on screen, as read; may put recovered text into page and
    // returns the message to show then, else nullptr.
    const char* (*page_opened)(const std::tm& date, DayPage& page);
    // The page editor returns; drop_copy when its text was saved or given up.
    void (*page_left)(bool drop_copy);
    // An editor's main loop polled the keyboard; key_came false for an idle poll.
    void (*polled)(bool key_came);
};

// Installs the watch, or none (nullptr).
void set_editor_watch(const EditorWatch* watch);

// The calls the editors make; each does nothing, or returns nullptr, without a watch.
const char* watch_month_opened(const std::tm& date, MonthGrid& grid, bool resumed);
void watch_month_abandoned();
const char* watch_page_opened(const std::tm& date, DayPage& page);
void watch_page_left(bool drop_copy);
void watch_polled(bool key_came);
