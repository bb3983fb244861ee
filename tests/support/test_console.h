// Test support: scripted keys for the console, screen text, and a fresh folder per test.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"

// Thrown by poll_key when a test's script has no key left and the code under test
// polls on; ends a test whose editor would otherwise wait for ever.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the scripted keys ran out") {}
};

namespace keys {
inline KeyEvent ch(char c) {
    return {character_key, c};
}
inline KeyEvent ext(char scan_code) {
    return {extended_key, scan_code};
}
inline const KeyEvent none{no_key, 0};
inline const KeyEvent foreign{foreign_character_key, 0};  // a character cp437 lacks
inline const KeyEvent f1 = ext(scan::f1), f3 = ext(scan::f3);
inline const KeyEvent up = ext(scan::up), down = ext(scan::down), left = ext(scan::left),
                      right = ext(scan::right);
inline const KeyEvent shift_tab = ext(scan::shift_tab), page_down = ext(scan::page_down),
                      page_up = ext(scan::page_up);
inline const KeyEvent ctrl_right = ext(scan::ctrl_right), ctrl_left = ext(scan::ctrl_left);
inline const KeyEvent tab = ch(ascii::tab), backspace = ch(ascii::backspace),
                      enter = ch(ascii::enter), escape = ch(ascii::escape);
}  // namespace keys

// A step of a key script: a key, or a look at the program's state between keys.
struct Step {
    KeyEvent key;
    std::function<void()> look;  // when set, runs instead of delivering a key
};

Step key_step(const KeyEvent& key);
Step look(std::function<void()> check);

// Makes poll_key go through steps in order, each after a poll that finds no key (as
// a real keyboard would), and once more after the last; then it throws
// ScriptExhausted.
void script_steps(const std::vector<Step>& steps);
std::size_t steps_left();

// The same for keys alone.
void script_keys(const std::vector<KeyEvent>& keys);
std::size_t scripted_keys_left();

// One character key a byte of text.
std::vector<KeyEvent> typed(const std::string& text);

// Steps for the keys; steps for a text typed one character a key; more steps added.
std::vector<Step> keys_of(const std::vector<KeyEvent>& keys);
std::vector<Step> typed_steps(const std::string& text);
void append(std::vector<Step>& steps, const std::vector<Step>& more);

// The 80 characters of a screen row.
std::string row_text(int row);

// The characters of row from column, count of them.
std::string screen_text(int row, int column, int count);

// The attributes of a row as a string of bytes.
std::string row_attributes(int row);

// A fresh, empty current folder for the length of a test, open as calendar, the
// calendar folder the code under test is handed; the console starts blank with
// scripted keys and standard output on the screen.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string folder;
    OpenFolder calendar{{}, -1};

  private:
    std::string previous_folder;
};

// The calendar of the running ConsoleTest, for helpers outside the fixture.
const OpenFolder& test_calendar();

// The bytes of a file, or "<missing>".
std::string file_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in the current folder, sorted.
std::vector<std::string> folder_names();
