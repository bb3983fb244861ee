/*
 * Gives the sync tests their sandbox, sample events and ways to read results back. enter() builds
 * the folder tree and moves the process into it, and leave() undoes that, so the two are called in
 * pairs. The text helpers return plain strings, sorted where order carries no meaning, so both
 * sides of a sync can be compared directly.
 */
#include "sync_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "days.h"

// Has no default case, so a compiler that checks enum switches can point out a Fault added without
// a name.
const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::none:
            return "none";
        case Fault::status_500:
            return "500";
        case Fault::status_412:
            return "412";
        case Fault::status_507:
            return "507";
        case Fault::cut_before:
            return "cut before";
        case Fault::answer_lost:
            return "answer lost";
        case Fault::kill_before:
            return "kill before";
        case Fault::kill_after:
            return "kill after";
    }
    return "?";
}

void SyncSandbox::enter(const char* pattern) {
    std::string folder = pattern;
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    // Set before the next step can fail, so leave() can remove a half-built sandbox. A failed
    // ASSERT returns from enter() alone; callers need ASSERT_NO_FATAL_FAILURE to stop too.
    dir = folder;
    ASSERT_EQ(mkdir((dir + "/cal").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/state").c_str(), 0700), 0);
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    was_in = here;
    ASSERT_EQ(chdir((dir + "/cal").c_str()), 0);
    ASSERT_TRUE(open_folder((dir + "/cal").c_str(), calendar));
    // With UTC as local time, 100000Z in an event is 10:00 on its page. tzset() makes the C
    // library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
}

void SyncSandbox::leave() {
    close_folder(calendar);
    // Goes back before the removal, so the process does not stand in a deleted folder. ADD_FAILURE
    // does not return, so the removal still runs.
    if (!was_in.empty() && chdir(was_in.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

// Puts uid and summary in unescaped, so pass text without commas, semicolons or line breaks. The
// fixed DTSTAMP makes equal arguments give equal bytes.
std::string event_text(const std::string& uid, const std::string& summary, const char* start,
                       const char* prodid) {
    return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:") + prodid +
           "\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20300101T000000Z\r\nDTSTART:" + start +
           "\r\nDTEND:" + start + "\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string file_text(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[8192];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

SyncOptions march_april_2030() {
    SyncOptions options{};
    options.from = noon_of(Day{2030, 3, 1});
    options.to = noon_of(Day{2030, 4, 30});
    options.far_from = noon_of(Day{2020, 1, 1});
    options.far_to = noon_of(Day{2040, 1, 1});
    return options;
}

std::vector<std::string> march_page_texts(const OpenFolder& calendar, int first, int last) {
    std::vector<std::string> texts;
    for (int day = first; day <= last; ++day) {
        char name[16];
        std::snprintf(name, sizeof name, "2030-03-%02d", day);
        const FileLines file = read_file_lines(calendar, LineKind::page, name);
        // Without a \xb3, find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole
        // line.
        for (const std::string& line : file.texts)
            if (!line.empty()) texts.push_back(line.substr(line.find_last_of('\xb3') + 1));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string summary_of(const std::string& text) {
    const std::size_t at = text.find("SUMMARY:");
    if (at == std::string::npos) return "";
    // 8 is the length of "SUMMARY:". With it at 100 and CR LF at 113, 5 characters are taken, as
    // in "Alpha".
    return text.substr(at + 8, text.find("\r\n", at) - at - 8);
}
