/*
 * Drives the console from a script and gives a test its own temporary folder. Script and position
 * are globals shared by the backend's poll function and the helpers, so loading a script replaces
 * the one before. The fixture makes the folder, enters it, opens it as the calendar and installs
 * an empty script; teardown undoes this and deletes the folder.
 */
#include "test_console.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<Step> steps;
std::size_t next_step = 0;
bool idle_poll_due = true;

// Idle polls alternate with steps: a script of two keys answers none, first key, none, second key,
// none, and the sixth poll throws. The flag stays false after the throw, so further polls throw
// again.
void stepped_poll(KeyEvent& event) {
    // A poll that finds nothing between keys and after the last one, as the editors see
    // in real use.
    if (idle_poll_due) {
        idle_poll_due = false;
        event = keys::none;
        return;
    }
    if (next_step >= steps.size()) throw ScriptExhausted();
    idle_poll_due = true;
    // The position moves on before the step runs, so steps_left called inside a look no longer
    // counts that look. The reference points into steps, so a look must not load a new script.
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

void script_keys(const std::vector<KeyEvent>& keys) {
    script_steps(keys_of(keys));
}

std::size_t scripted_keys_left() {
    return steps_left();
}

std::vector<KeyEvent> typed(const std::string& text) {
    std::vector<KeyEvent> events;
    for (char c : text) events.push_back({character_key, c});
    return events;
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

std::string row_text(int row) {
    return screen_text(row, 0, screen_columns);
}

std::string screen_text(int row, int column, int count) {
    std::string text;
    for (int c = column; c < column + count; ++c)
        text.push_back(static_cast<char>(screen_cell(row, c).character));
    return text;
}

std::string row_attributes(int row) {
    std::string attributes;
    for (int c = 0; c < screen_columns; ++c)
        attributes.push_back(static_cast<char>(screen_cell(row, c).attribute));
    return attributes;
}

namespace {
const OpenFolder* running_calendar = nullptr;
}  // namespace

// Valid only once a ConsoleTest has opened its folder, and until that fixture ends, as the pointer
// is not checked.
const OpenFolder& test_calendar() {
    return *running_calendar;
}

void ConsoleTest::SetUp() {
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char pattern[] = "/tmp/kalviro-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    previous_folder = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
    ASSERT_TRUE(open_folder(folder.c_str(), calendar));
    running_calendar = &calendar;
    reset_console();
    set_standard_output_is_screen(true);
    // With no steps, the second poll throws, so a test that scripts nothing ends instead of
    // waiting.
    script_keys({});
}

void ConsoleTest::TearDown() {
    set_console_backend(nullptr);
    close_folder(calendar);
    // Leaves the folder before it is removed, so that the next test starts from a current folder
    // that exists.
    std::filesystem::current_path(previous_folder);
    std::error_code ignored;
    // A test may have taken rights away from the folder, which would keep its entries from being
    // deleted. Errors here and in the removal do not fail the test.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder, ignored);
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    // An empty file gives an empty string, which tells it from a missing one.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // True for folders too; a symbolic link counts only if its target exists.
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so sorting makes the result comparable with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}
