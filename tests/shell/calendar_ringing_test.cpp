// The full-screen calendar rings on row 24 through its key filter, with the real page
// editor running under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "daypage_test_support.h"
#include "ringer_test_support.h"
#include "shell.h"

namespace {

const Day today{2026, 3, 15};
const std::string dentist = appointment("11", "45", 'a', 'y', "Dentist");
const std::string call = appointment("11", "45", 'a', 'Y', "Call");
const std::string later = appointment("11", "50", 'a', 'y', "Later");
// Row 24 has a text of its own, so a test can tell whether a ring gave the row back as it was.
const std::string last_line = appointment("  ", "  ", ' ', ' ', "line 24");

class CalendarRingingTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old != nullptr) saved_state_ = old;
        setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        std::vector<std::string> lines(page_lines, "");
        lines[4] = dentist;
        lines[5] = later;
        lines[6] = call;
        lines[24] = last_line;
        write_file("app03-15.126", page_file(lines));
        recording::reset(at(11, 44, 0));
        recording::setting = armed_for(11, 45, today, folder.c_str());
        take_bell();
    }
    void TearDown() override {
        stop_calendar_ringing();
        if (saved_state_.empty())
            unsetenv("XDG_STATE_HOME");
        else
            setenv("XDG_STATE_HOME", saved_state_.c_str(), 1);
        ConsoleTest::TearDown();
    }
    static std::tm at(int hour, int minute, int second) {
        std::tm now = make_date(2026, 3, 15, hour, minute);
        now.tm_sec = second;
        return now;
    }
    static Step set_time(int hour, int minute, int second) {
        return look([=] { recording::now = at(hour, minute, second); });
    }
    static void expect_ring(const std::string& text) {
        SCOPED_TRACE(text);
        EXPECT_EQ(row_text(24).substr(0, text.size()), text);
        EXPECT_EQ(row_attributes(24).substr(0, text.size()),
                  std::string(text.size(), static_cast<char>(reverse_attribute)));
        // The ring has the row to itself: nothing of the page line it covers shows after
        // it, as if it were part of its text.
        EXPECT_EQ(row_text(24).substr(text.size()), std::string(80 - text.size(), ' '));
        EXPECT_EQ(row_attributes(24).substr(text.size()),
                  std::string(80 - text.size(), static_cast<char>(normal_attribute)));
    }
    static void expect_row_24_back() {
        EXPECT_EQ(row_text(24), padded(last_line) + "  ");
        EXPECT_EQ(row_attributes(24), std::string(80, static_cast<char>(normal_attribute)));
    }

  private:
    std::string saved_state_;
};

TEST_F(CalendarRingingTest, RingsOnRow24UntilAKeyThatTypesNothing) {
    start_calendar_ringing(calendar, recording_clock, recording_store);
    std::vector<Step> steps;
    steps.push_back(set_time(11, 45, 1));
    steps.push_back(look([] { expect_row_24_back(); }));
    steps.push_back(set_time(11, 45, 2));
    steps.push_back(look([] {
        expect_ring("11:45 am  Dentist");
        EXPECT_FALSE(take_bell());  // "y" is quiet
        // With no ringer running, the calendar arms the next time itself.
        EXPECT_EQ(recording::calls, (std::vector<std::string>{"set 11 50 02"}));
    }));
    steps.push_back(key_step(keys::ch('x')));  // only dismisses
    steps.push_back(look([] {
        EXPECT_EQ(row_text(4), padded(dentist) + "  ");
        expect_ring("11:45 am  Call");
        EXPECT_TRUE(take_bell());
    }));
    steps.push_back(key_step(keys::down));  // only dismisses
    steps.push_back(look([] {
        expect_row_24_back();
        EXPECT_EQ(cursor_position(), std::make_pair(4, 0));
    }));
    steps.push_back(key_step(keys::ch('Q')));  // the page editor has its keys again
    steps.push_back(look([] {
        EXPECT_EQ(row_text(4).substr(0, 2), "Q1");
        EXPECT_EQ(cursor_position(), std::make_pair(4, 1));
    }));
    // A ring that comes while a question is up waits until it is answered.
    steps.push_back(key_step(keys::escape));
    steps.push_back(set_time(11, 50, 5));
    steps.push_back(look(
        [] { EXPECT_EQ(row_text(24).substr(0, 36), "File has not been saved. Exit? (y,n)"); }));
    steps.push_back(key_step(keys::ch('n')));
    steps.push_back(look([] {
        expect_ring("11:50 am  Later");
        EXPECT_EQ(row_text(4).substr(0, 2), "Q1");
    }));
    steps.push_back(key_step(keys::escape));  // only dismisses
    steps.push_back(look([] {
        expect_row_24_back();
        EXPECT_EQ(cursor_position(), std::make_pair(4, 1));
    }));
    script_steps(steps);
    EXPECT_THROW(edit_page(calendar, make_date(2026, 3, 15), recording_clock, recording_store),
                 ScriptExhausted);
    // Nothing left after 11:50 on this folder's page: the setting is taken back.
    EXPECT_FALSE(recording::setting.has_value());
}

TEST_F(CalendarRingingTest, WithARingerRunningItLeavesTheArmingToIt) {
    std::filesystem::create_directories(folder + "/state/kalviro");
    const int lock = open((folder + "/state/kalviro/ringer.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    start_calendar_ringing(calendar, recording_clock, recording_store);
    std::vector<Step> steps;
    steps.push_back(set_time(11, 44, 59));
    steps.push_back(look([] {
        // The ringer rings and arms the next time before the calendar looks again.
        recording::now = at(11, 45, 3);
        recording::setting = armed_for(11, 50, today, "/elsewhere");
    }));
    steps.push_back(look([] {
        expect_ring("11:45 am  Dentist");
        EXPECT_TRUE(recording::calls.empty());
    }));
    script_steps(steps);
    EXPECT_THROW(edit_page(calendar, make_date(2026, 3, 15), recording_clock, recording_store),
                 ScriptExhausted);
    close(lock);
}

TEST_F(CalendarRingingTest, ATimePastWhenFirstSeenIsLeftToTheRinger) {
    recording::reset(at(12, 0, 0));
    recording::setting = armed_for(11, 45, today, folder.c_str());
    start_calendar_ringing(calendar, recording_clock, recording_store);
    std::vector<Step> steps;
    steps.push_back(look([] { expect_row_24_back(); }));
    steps.push_back(look([] { expect_row_24_back(); }));
    script_steps(steps);
    EXPECT_THROW(edit_page(calendar, make_date(2026, 3, 15), recording_clock, recording_store),
                 ScriptExhausted);
    EXPECT_TRUE(recording::calls.empty());
}

TEST_F(CalendarRingingTest, ThePageItselfSaysWhatRingsNotTheSetting) {
    // No setting at all: the page's lines ring. At 11:46 the page file is written
    // again, by another copy or an import, with a line of 11:47 and one of 11:40 added
    // after its time: the first rings at its time, the second never.
    recording::setting.reset();
    start_calendar_ringing(calendar, recording_clock, recording_store);
    const std::string coffee = appointment("11", "47", 'a', 'y', "Coffee");
    const std::string noted = appointment("11", "40", 'a', 'y', "Noted afterwards");
    std::vector<Step> steps;
    steps.push_back(set_time(11, 45, 2));
    steps.push_back(look([] { expect_ring("11:45 am  Dentist"); }));
    steps.push_back(key_step(keys::ch('x')));
    steps.push_back(look([] { expect_ring("11:45 am  Call"); }));
    steps.push_back(key_step(keys::ch('x')));
    steps.push_back(look([&] {
        std::vector<std::string> lines(page_lines, "");
        lines[4] = noted;
        lines[5] = dentist;
        lines[6] = coffee;
        lines[24] = last_line;
        write_file("app03-15.126", page_file(lines));
        recording::now = at(11, 46, 0);
    }));
    steps.push_back(set_time(11, 46, 30));
    steps.push_back(look([] { expect_row_24_back(); }));
    steps.push_back(set_time(11, 47, 2));
    steps.push_back(look([] { expect_ring("11:47 am  Coffee"); }));
    steps.push_back(key_step(keys::ch('x')));
    steps.push_back(set_time(11, 50, 2));
    // 11:50 left the page: nothing rings; 11:40 was never waited for.
    steps.push_back(look([] { expect_row_24_back(); }));
    script_steps(steps);
    EXPECT_THROW(edit_page(calendar, make_date(2026, 3, 15), recording_clock, recording_store),
                 ScriptExhausted);
}

TEST_F(CalendarRingingTest, WhatItRangGoesIntoTheRingersRecord) {
    // The ringer rang a line of yesterday before; the calendar's rings join it in the
    // record file, so that a ringer started afterwards does not ring them as missed.
    const uint64_t key = folder_key_of(folder.c_str());
    RingRecord before{};
    note_rung(before, key, {2026, 3, 14}, {9, 0}, padded(later).c_str());
    save_ring_record(before, today);
    start_calendar_ringing(calendar, recording_clock, recording_store);
    std::vector<Step> steps;
    steps.push_back(set_time(11, 45, 2));
    steps.push_back(look([] { expect_ring("11:45 am  Dentist"); }));
    script_steps(steps);
    EXPECT_THROW(edit_page(calendar, make_date(2026, 3, 15), recording_clock, recording_store),
                 ScriptExhausted);
    RingRecord record{};
    load_ring_record(record);
    EXPECT_TRUE(was_rung(record, key, today, {11, 45}, padded(dentist).c_str()));
    EXPECT_TRUE(was_rung(record, key, today, {11, 45}, padded(call).c_str()));
    EXPECT_FALSE(was_rung(record, key, today, {11, 50}, padded(later).c_str()));
    EXPECT_TRUE(was_rung(record, key, {2026, 3, 14}, {9, 0}, padded(later).c_str()));
}

}  // namespace
