#include "daypage_test_support.h"

#include <sys/stat.h>

#include <cassert>
#include <cstdio>

#include "test_console.h"

std::tm make_date(int year, int month, int day, int hour, int minute) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_isdst = -1;
    std::tm normalised = date;
    std::mktime(&normalised);  // only for the weekday
    date.tm_wday = normalised.tm_wday;
    return date;
}

std::string padded(const std::string& text) {
    std::string line = text.substr(0, page_width);
    line.resize(page_width, ' ');
    return line;
}

std::string appointment(const std::string& hour, const std::string& minute, char letter, char flag,
                        const std::string& text) {
    assert(hour.size() == 2 && minute.size() == 2);
    std::string line = hour + ":" + minute + " " + letter + "m\xB3" + flag + "\xB3" + text;
    return padded(line);
}

std::string page_file(const std::vector<std::string>& lines) {
    std::string bytes;
    for (int n = 0; n < page_lines; ++n)
        bytes += padded(n < static_cast<int>(lines.size()) ? lines[n] : "") + "\r\n";
    return bytes + '\x1A';
}

std::string page_file_line(const std::string& bytes, int n) {
    return bytes.substr(static_cast<std::size_t>(n) * (page_width + 2), page_width);
}

namespace recording {
std::tm now{};
std::vector<std::string> calls;
std::string watched_path;

void reset(const std::tm& new_now) {
    now = new_now;
    calls.clear();
    watched_path.clear();
}

namespace {
std::string marked(std::string call) {
    struct stat info {};
    if (!watched_path.empty() && stat(watched_path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        call += " (file present)";
    return call;
}
std::tm local_time() {
    return now;
}
void cancel_alarm() {
    calls.push_back(marked("cancel"));
}
void set_alarm(uint8_t hours, uint8_t minutes, uint8_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "set %02X %02X %02X", hours, minutes, seconds);
    calls.push_back(marked(text));
}
}  // namespace
}  // namespace recording

const Clock recording_clock{recording::local_time, recording::cancel_alarm, recording::set_alarm};

namespace {

std::vector<Step> steps;
std::size_t next_step = 0;
bool idle_poll_due = true;

void stepped_poll(KeyEvent& event) {
    if (next_step >= steps.size()) throw ScriptExhausted();
    if (idle_poll_due) {
        idle_poll_due = false;
        event = keys::none;
        return;
    }
    idle_poll_due = true;
    const Step& step = steps[next_step++];
    if (step.look) {
        step.look();
        event = keys::none;
        return;
    }
    event = step.key;
}

const ConsoleBackend stepped_backend{stepped_poll};

}  // namespace

Step key_step(const KeyEvent& key) {
    return {key, nullptr};
}
Step look(std::function<void()> check) {
    return {keys::none, std::move(check)};
}

void script_steps(const std::vector<Step>& new_steps) {
    steps = new_steps;
    next_step = 0;
    idle_poll_due = true;
    set_console_backend(&stepped_backend);
}

std::size_t steps_left() {
    return steps.size() - next_step;
}

std::vector<Step> keys_of(const std::vector<KeyEvent>& keys) {
    std::vector<Step> result;
    for (const KeyEvent& key : keys) result.push_back(key_step(key));
    return result;
}

std::vector<Step> typed_steps(const std::string& text) {
    return keys_of(typed(text));
}

void append(std::vector<Step>& to, const std::vector<Step>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<KeyEvent> moves_to(int row, int column) {
    std::vector<KeyEvent> moves(static_cast<std::size_t>(row - first_appointment_line), keys::down);
    // Right rests on 0, 1, 3, 4, 6, 9, then every column from 11 on.
    static const int first_columns[] = {0, 1, 3, 4, 6, 9};
    int rights = -1;
    for (int i = 0; i < 6; ++i)
        if (first_columns[i] == column) rights = i;
    if (column >= 11) rights = 6 + (column - 11);
    assert(rights >= 0);
    moves.insert(moves.end(), static_cast<std::size_t>(rights), keys::right);
    return moves;
}

std::pair<int, int> cursor_position() {
    int16_t row = -1, column = -1;
    get_cursor(row, column);
    return {row, column};
}
