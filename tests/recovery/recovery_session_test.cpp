// The recovery copies of the running editors, with scripted keys and a clock that
// moves only when a step says so: when a copy is written and when not, what opening a
// month or a page does with one, and when it is removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "recovery_test_support.h"
#include "shell.h"

namespace {

// These serve both as file names relative to the calendar folder, which is the current directory
// here, and as the names recovery copies are filed under.
constexpr const char* month_name = "CAL3.90";
constexpr const char* page_name = "app03-15.90";
const std::string month_message = "Recovered unsaved notes. F3 saves them.";
const std::string page_message = "Recovered unsaved appointments. F3 saves them.";
const std::string leave_month_question = "Calendar has not been saved. Continue? (y,n)";
const std::string leave_page_question = "File has not been saved. Exit? (y,n)";

// Steps: keys, a text typed, and a pause of idle polls while the clock moves on.
std::vector<Step> keys(const std::vector<KeyEvent>& events) {
    return keys_of(events);
}
std::vector<Step> typing(const std::string& text) {
    return typed_steps(text);
}
// ms of idle polls, a second at a time as the terminal gives them.
std::vector<Step> pause(int64_t ms) {
    // The last step carries the rest: pause(1500) gives one step of 1000 ms and one of 500. Zero
    // or less gives no step at all.
    std::vector<Step> steps;
    for (; ms > 0; ms -= 1000) {
        const int64_t step = ms < 1000 ? ms : 1000;
        // The clock moves when the step is reached, not when the script is built, so step is
        // captured by value.
        steps.push_back(look([step] { advance_clock(step); }));
    }
    return steps;
}
// Scripts are built as one long sum. The left side is taken by value, so the sum so far is
// extended and the callers' own vectors stay as they are.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    append(a, b);
    return a;
}
std::vector<Step> operator+(std::vector<Step> a, const Step& b) {
    a.push_back(b);
    return a;
}
// Lets a sum begin with a single look. There is no overload for two single steps, so where a
// script opens with two looks one of them has to be wrapped in a vector.
std::vector<Step> operator+(const Step& a, const std::vector<Step>& b) {
    std::vector<Step> steps{a};
    append(steps, b);
    return steps;
}

// Runs the month editor from a script of keys, with recovery started on a folder below the
// calendar folder that does not exist yet. Tests plant left copies first, then call run_month,
// possibly several times; looks inside the script check the screen and the disk while the editor
// runs.
class RecoverySessionTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        recording::reset(march_15_1990());
        // realpath needs the folder to exist, so the base fixture is set up first. The resolved
        // path is what copies are named by, and copies planted by the tests must carry the same
        // one to be found.
        ASSERT_NE(realpath(folder.c_str(), setup.calendar_folder), nullptr);
        const std::string state = std::string(setup.calendar_folder) + "/.state/kalviro/recovery";
        std::snprintf(setup.folder, sizeof setup.folder, "%s", state.c_str());
        // Recovery measures its pauses on the fake clock that pause() moves, so no test waits in
        // real time.
        setup.monotonic_ms = test_clock_ms;
        start_recovery(setup);
    }
    void TearDown() override {
        // The reverse of the order in SetUp: recovery stops while the base fixture still stands.
        stop_recovery();
        ConsoleTest::TearDown();
    }

    // Runs the month cycle of 15 March 1990 through steps; the last must end it.
    void run_month(const std::vector<Step>& steps) {
        // Set anew for each run, as a test may run several scripts and a script can go on to
        // another month.
        date = march_15_1990();
        script_steps(steps);
        EXPECT_NO_THROW(run_month_cycle(calendar, date, grid, recording_clock, recording_store));
        // A step left over is a look that did not run, and its checks would otherwise seem to have
        // passed.
        EXPECT_EQ(steps_left(), 0u) << "the month cycle ended before the last step";
    }

    // Where this run's own copy stands. The owner name is part of the file name, so it differs
    // from left_path for the same calendar file.
    std::string copy_path(const char* file_name) const {
        char name[recovery_file_name_size];
        EXPECT_TRUE(
            recovery_file_name(setup.calendar_folder, file_name, recovery_owner_name(), name));
        return std::string(setup.folder) + "/" + name;
    }
    bool has_copy(const char* file_name) const { return file_exists(copy_path(file_name)); }
    // Where a copy of owner's stands ("": one named without an owner).
    std::string left_path(const char* file_name, const char* owner = "") const {
        char name[recovery_file_name_size];
        EXPECT_TRUE(recovery_file_name(setup.calendar_folder, file_name, owner, name));
        return std::string(setup.folder) + "/" + name;
    }
    // The copy on disk, which must be whole.
    RecoveryCopy read_copy(RecoveryKind kind, const char* file_name) const {
        RecoveryCopy copy{};
        EXPECT_TRUE(read_recovery_file(setup.folder, setup.calendar_folder, kind, file_name,
                                       recovery_owner_name(), copy));
        return copy;
    }
    // The check is made when the script reaches this step. The lambda keeps the pointer, not the
    // characters, so file_name must outlive the run; the name constants do.
    Step expect_copy(const char* file_name, bool present) const {
        return look(
            [this, file_name, present] { EXPECT_EQ(has_copy(file_name), present) << file_name; });
    }

    // A copy left as a killed run would leave it, under owner ("": as copies were named
    // before each run had its own).
    void leave_copy(RecoveryKind kind, const char* file_name, bool base_exists,
                    const std::string& base, const std::string& edited, const char* owner = "") {
        const RecoveryCopy copy =
            make_copy(kind, file_name, setup.calendar_folder, base_exists, base, edited);
        // Written straight to the disk, past the running session. The next opening of that month
        // or page is what finds it.
        ASSERT_TRUE(write_recovery_file(setup.folder, owner, copy));
    }

    RecoverySetup setup{};
    std::tm date{};
    MonthGrid grid{};
};

// March as built without a file: the base of a copy whose base_exists is false.
MonthGrid fresh_march() {
    MonthGrid fresh;
    build_month(march_15_1990(), fresh);
    return fresh;
}

// Tells a copy left alone from one replaced by a new file with the same bytes, which comparing
// contents could not.
ino_t inode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The 15th's note lines are screen rows 10-12 from column 45.
std::string shown_note(int line) {
    return screen_text(9 + line, 45, 10);
}

TEST_F(RecoverySessionTest, NothingIsWrittenWhileNothingChanged) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Every pause is far longer than the two seconds after which a changed text is copied. The
    // blanked note ends as it began, so there is nothing to copy, yet leaving still asks: its
    // script needs the y.
    const Case cases[] = {
        {"moving about the month", keys({keys::right, keys::down, keys::tab, keys::shift_tab}) +
                                       pause(10000) + keys({keys::escape})},
        {"a typed note blanked again", typing("x") + keys({keys::backspace}) + pause(10000) +
                                           keys({keys::escape, keys::ch('y')})},
        {"moving about a page", keys({keys::page_down, keys::down, keys::right}) + pause(10000) +
                                    keys({keys::page_up, keys::escape})},
    };
    for (const Case& c : cases) {
        run_month(c.steps);
        // Stricter than looking for a copy: even the folder for copies is made only when there is
        // something to put in it.
        EXPECT_FALSE(file_exists(setup.folder)) << c.what << ": the recovery folder was made";
        EXPECT_EQ(folder_names(), std::vector<std::string>{}) << c.what;
    }
}

// After the second pause 3000 ms have gone by since the first keys but only 1500 since the last
// one, so no copy is due. Another 1000 ms makes 2500, which is past the two seconds.
TEST_F(RecoverySessionTest, NotesAreCopiedOnceNoKeyCameForTwoSeconds) {
    // A key before the pause is over starts it again.
    run_month(typing("Den") + pause(1500) + expect_copy(month_name, false) + typing("tist") +
              pause(1500) + expect_copy(month_name, false) + pause(1000) +
              expect_copy(month_name, true) + look([this] {
                  // No month file existed when the month was opened, so the base is the month as
                  // built, marked as not coming from a file.
                  const RecoveryCopy copy = read_copy(RecoveryKind::month, month_name);
                  EXPECT_FALSE(copy.base_exists);
                  // The length is given so that the whole content is compared, not just the part
                  // before a zero byte.
                  EXPECT_EQ(std::string(copy.base, month_file_size), month_bytes(fresh_march()));
                  EXPECT_EQ(std::string(copy.edited, month_file_size),
                            month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")));
              }) +
              keys({keys::escape, keys::ch('y')}));
    EXPECT_FALSE(file_exists(month_name)) << "the user's file was written";
}

TEST_F(RecoverySessionTest, ACopyIsWrittenAgainOnlyAfterTheTextChanged) {
    // Takes the copy away behind the program's back, so that a copy found later can only be a
    // newly written one. Moving the cursor does not bring it back, typing does.
    const auto remove_copy = look([this] { ASSERT_EQ(unlink(copy_path(month_name).c_str()), 0); });
    run_month(typing("a") + pause(3000) + expect_copy(month_name, true) + remove_copy +
              pause(5000) + expect_copy(month_name, false) + keys({keys::right, keys::left}) +
              pause(5000) + expect_copy(month_name, false) + typing("b") + pause(3000) +
              expect_copy(month_name, true) + keys({keys::escape, keys::ch('y')}));
}

TEST_F(RecoverySessionTest, TheCopyGoesWhenSavedOrGivenUpAndStaysOtherwise) {
    struct Case {
        const char* what;
        std::vector<Step> steps;  // after typing and the pause
        const char* copy;         // the file whose copy is checked
        bool copy_stays;
        bool file_saved;
    };
    // Saving and answering y remove the copy. Answering n or going through the help leaves the
    // text unsaved, so the copy must still be there in mid-script; the closing Esc and y then give
    // it up.
    const Case cases[] = {
        {"month saved", keys({keys::f3}) + expect_copy(month_name, false) + keys({keys::escape}),
         month_name, false, true},
        {"month left with y", keys({keys::escape, keys::ch('y')}), month_name, false, false},
        {"month left for the next with y",
         keys({keys::ctrl_right, keys::ch('y')}) + expect_copy(month_name, false) +
             keys({keys::escape}),
         month_name, false, false},
        {"month kept with n",
         keys({keys::escape, keys::ch('n')}) + expect_copy(month_name, true) +
             keys({keys::escape, keys::ch('y')}),
         month_name, false, false},
        {"month left through the help",
         keys({keys::f1, keys::escape, keys::escape}) + expect_copy(month_name, true) +
             keys({keys::escape, keys::ch('y')}),
         month_name, false, false},
    };
    for (const Case& c : cases) {
        run_month(typing("Dentist") + pause(3000) + expect_copy(c.copy, true) + c.steps);
        EXPECT_EQ(has_copy(c.copy), c.copy_stays) << c.what;
        EXPECT_EQ(file_exists(month_name), c.file_saved) << c.what;
        // The next case expects to start without a month file.
        unlink(month_name);
    }

    // These steps start on the page and must end back on the month, where the Esc added below
    // leaves without a question because no note was changed.
    const Case page_cases[] = {
        {"page saved", keys({keys::f3}), page_name, false, true},
        {"page left with y", keys({keys::escape, keys::ch('y')}), page_name, false, false},
        {"page kept with n",
         keys({keys::page_up, keys::ch('n')}) + expect_copy(page_name, true) +
             keys({keys::escape, keys::ch('y')}),
         page_name, false, false},
    };
    for (const Case& c : page_cases) {
        run_month(keys({keys::page_down}) + typing("1145") + pause(3000) +
                  expect_copy(page_name, true) + c.steps + keys({keys::escape}));
        EXPECT_EQ(has_copy(page_name), c.copy_stays) << c.what;
        EXPECT_EQ(file_exists(page_name), c.file_saved) << c.what;
        unlink(page_name);
    }
}

TEST_F(RecoverySessionTest, APauseWhileAQuestionOrTheHelpIsUpCopiesToo) {
    // Another copy's note on the 15th's first line, saved while this one typed there.
    const auto saved_elsewhere = look([] {
        const std::string bytes = month_bytes(month_with(march_15_1990(), 18, 1, "Elsewhere"));
        write_file(month_name, bytes);
    });
    struct Case {
        const char* what;
        std::vector<Step> steps;  // from the month, typing and the wait
        const char* copy;
    };
    // In each script the pause falls while something other than the editor itself waits for a key,
    // so the copying has to go on there too. Two Escs lead out of the help; the next one asks
    // about the unsaved text.
    const Case cases[] = {
        {"the month's unsaved question",
         typing("Dentist") + keys({keys::escape}) + pause(3000) + expect_copy(month_name, true) +
             keys({keys::ch('y')}),
         month_name},
        {"the help",
         typing("Dentist") + keys({keys::f1}) + pause(3000) + expect_copy(month_name, true) +
             keys({keys::escape, keys::escape, keys::escape, keys::ch('y')}),
         month_name},
        {"changed elsewhere too",
         typing("Dentist") + saved_elsewhere + keys({keys::f3}) + look([] {
             EXPECT_EQ(screen_text(message_row, 0, 21), "Changed elsewhere too");
         }) + pause(3000) +
             expect_copy(month_name, true) + keys({keys::ch('n'), keys::escape, keys::ch('y')}),
         month_name},
        {"the page's unsaved question",
         keys({keys::page_down}) + typing("1145") + keys({keys::escape}) + pause(3000) +
             expect_copy(page_name, true) + keys({keys::ch('y'), keys::escape}),
         page_name},
        {"the page's help",
         keys({keys::page_down}) + typing("1145") + keys({keys::f1}) + pause(3000) +
             expect_copy(page_name, true) +
             keys({keys::escape, keys::escape, keys::escape, keys::ch('y'), keys::escape}),
         page_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A note both copies read, so that typing over it and another copy's saving
        // over it clash.
        write_file(month_name, month_bytes(month_with(march_15_1990(), 18, 1, "Read")));
        // The file is written before each run and removed after it, since the case with the other
        // copy's saving changes it.
        run_month(c.steps);
        unlink(month_name);
    }
}

TEST_F(RecoverySessionTest, ARecoveredMonthShowsUnsavedWithTheMessageUntilTheNextKey) {
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")));
    // Shared by two looks of one script: the first notes the inode, the second compares it. It is
    // captured by reference, which holds because both run inside run_month.
    ino_t own_copy = 0;
    run_month(look([this, &own_copy] {
                  EXPECT_EQ(shown_note(1), "Dentist   ");
                  EXPECT_EQ(screen_text(24, 0, static_cast<int>(month_message.size())),
                            month_message);
                  EXPECT_EQ(row_attributes(24).substr(0, month_message.size()),
                            std::string(month_message.size(), '\x70'));
                  // Taken in: this run's own copy holds it, the left one is gone.
                  EXPECT_FALSE(file_exists(left_path(month_name)));
                  // The run's own copy is there at once, without a pause, so the text is on disk
                  // under the new owner by the time the left copy is gone.
                  const RecoveryCopy copy = read_copy(RecoveryKind::month, month_name);
                  EXPECT_EQ(std::string(copy.edited, month_file_size),
                            month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")));
                  own_copy = inode_of(copy_path(month_name));
              }) +
              keys({keys::right}) + look([] {
                  EXPECT_NE(screen_text(24, 0, 9), "Recovered") << "the message outlived a key";
              }) +
              // The copy on disk holds what is shown: nothing to write after a pause.
              pause(3000) + look([this, &own_copy] {
                  EXPECT_EQ(inode_of(copy_path(month_name)), own_copy) << "copied again";
              }) +
              // Unsaved: leaving asks.
              keys({keys::escape}) +
              look([] { EXPECT_EQ(screen_text(24, 0, 44), leave_month_question); }) +
              keys({keys::ch('n'), keys::f3}) + look([this] {
                  EXPECT_FALSE(has_copy(month_name));
                  // Read back from the file, which shows that F3 wrote the recovered text and not
                  // just cleared the question.
                  MonthGrid saved;
                  ASSERT_TRUE(load_calendar(calendar, march_15_1990(), saved));
                  EXPECT_EQ(note(saved, 18, 1), "Dentist   ");
              }) +
              keys({keys::escape}));
}

TEST_F(RecoverySessionTest, ARecoveredPageShowsUnsavedWithTheMessage) {
    const DayPage model = model_page(march_15_1990());
    DayPage edited = model;
    set_page_line(edited, 4, "11:45 am\xB3y\xB3 Dentist");
    leave_copy(RecoveryKind::page, page_name, false, page_bytes(model), page_bytes(edited));
    run_month(
        keys({keys::page_down}) + look([] {
            EXPECT_EQ(screen_text(4, 0, 19), "11:45 am\xB3y\xB3 Dentist");
            EXPECT_EQ(screen_text(24, 0, static_cast<int>(page_message.size())), page_message);
            EXPECT_EQ(screen_cell(24, 0).attribute, reverse_attribute);
        }) +
        keys({keys::page_up}) +
        look([] { EXPECT_EQ(screen_text(24, 0, 36), leave_page_question); }) +
        keys({keys::ch('n'), keys::f3}) + expect_copy(page_name, false) + keys({keys::escape}));
    // On the page F3 saves and goes back to the month, so the script needed a single Esc after it.
    DayPage saved;
    read_page(calendar, march_15_1990(), saved);
    EXPECT_EQ(page_line(saved, 4), page_line(edited, 4));
}

void set_modified(const std::string& path, time_t seconds) {
    // Access and modification time are both set. The values 1000 and 2000 matter only by their
    // order, which decides whose text is the newer.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(RecoverySessionTest, ACopyOfAChangedFileIsMergedOntoIt) {
    const std::tm march = march_15_1990();
    // The copy began on the file as it was; someone else then wrote the 16th and,
    // in the clashing cases, the 15th's first line too.
    MonthGrid theirs = fresh_march();
    set_note(theirs, 19, 1, "Bank");
    MonthGrid clashing = theirs;
    set_note(clashing, 18, 1, "Doctor");
    MonthGrid full = clashing;
    set_note(full, 18, 2, "Lunch");
    set_note(full, 18, 3, "Gym");

    const std::string merged = "Recovered unsaved notes onto the changed file. F3 saves them.";
    const std::string kept =
        "Recovered notes; some found no blank line and stay in recovery. F3 saves them.";
    struct Case {
        const char* what;
        MonthGrid file;
        bool copy_newer;
        std::string lines[3];  // the 15th's note lines then
        std::string message;
        bool left_copy_stays;
    };
    const Case cases[] = {
        {"beside", theirs, true, {"Dentist   ", "          ", "          "}, merged, false},
        {"under, the copy newer",
         clashing,
         true,
         {"Dentist   ", "Doctor    ", "          "},
         merged,
         false},
        {"under, the file newer",
         clashing,
         false,
         {"Doctor    ", "Dentist   ", "          "},
         merged,
         false},
        {"under, no blank line left",
         full,
         true,
         {"Doctor    ", "Lunch     ", "Gym       "},
         kept,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The base is the empty month, marked as coming from a file. It differs from what the file
        // holds now, which is what makes this a merge and not a plain return of the text.
        leave_copy(RecoveryKind::month, month_name, true, month_bytes(fresh_march()),
                   month_bytes(month_with(march, 18, 1, "Dentist")));
        write_file(month_name, month_bytes(c.file));
        // Set after both files are written, because writing would give them the present time.
        set_modified(left_path(month_name), c.copy_newer ? 2000 : 1000);
        set_modified(month_name, c.copy_newer ? 1000 : 2000);
        run_month(look([&c] {
                      for (int line = 1; line <= 3; ++line)
                          EXPECT_EQ(shown_note(line), c.lines[line - 1]) << "line " << line;
                      // The other person's note on the 16th does not clash and must show in all
                      // cases.
                      EXPECT_EQ(screen_text(10, 56, 10), "Bank      ");
                      EXPECT_EQ(screen_text(24, 0, static_cast<int>(c.message.size())), c.message);
                  }) +
                  // This run's copy holds what the screen shows, over the changed file.
                  std::vector<Step>{look([this, &c] {
                      // Nothing was taken in when the only line found no room.
                      if (c.left_copy_stays) {
                          EXPECT_FALSE(has_copy(month_name));
                          return;
                      }
                      const RecoveryCopy copy = read_copy(RecoveryKind::month, month_name);
                      // The new copy starts from the file as it is now, with Bank in it, and no
                      // longer from the left copy's base. A later recovery would otherwise take
                      // Bank for a change of this run.
                      MonthGrid base;
                      parse_month_file(march_15_1990(), copy.base, copy.content_size, base);
                      EXPECT_EQ(note(base, 19, 1), "Bank      ");
                  })} +
                  keys({keys::escape, keys::ch('y')}));
        EXPECT_FALSE(has_copy(month_name));
        EXPECT_EQ(file_exists(left_path(month_name)), c.left_copy_stays);
        // Needed for the case where the copy stays, or the next one would find it too.
        unlink(left_path(month_name).c_str());
    }
}

// Holds the owner lock of a running copy of the program, as that copy would.
class HeldOwnerLock {
  public:
    HeldOwnerLock(const std::string& folder, const char* owner) {
        // The lock is taken before any copy is written, so the recovery folder may not exist yet.
        std::filesystem::create_directories(folder);
        fd_ = open((folder + "/" + owner + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd_, 0);
        // A flock belongs to the opened file, not to the process. The program opening the same
        // lock file again is therefore refused, even though the test runs in the same process.
        // LOCK_NB makes a lock already held a failed check instead of a hang.
        EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldOwnerLock() { release(); }
    // Closing the descriptor drops the lock but leaves the lock file, just as when a run ends
    // without tidying up. The -1 makes a second call, such as the destructor's, do nothing.
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Two objects with one descriptor would both close it.
    HeldOwnerLock(const HeldOwnerLock&) = delete;
    HeldOwnerLock& operator=(const HeldOwnerLock&) = delete;

  private:
    int fd_ = -1;
};

TEST_F(RecoverySessionTest, ARunningCopysCopiesAreNeitherTakenNorRemoved) {
    constexpr const char* other = "aaaaaaaaaaaaaaaa";
    // Held before the copy is planted and until release(), so the first run below sees the owner
    // as still running.
    HeldOwnerLock running(setup.folder, other);
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(month_with(march_15_1990(), 18, 1, "Dentist")), other);
    // Kept so that the other run's copy can be compared byte for byte, during this run and after
    // it.
    const std::string theirs = file_bytes(left_path(month_name, other));
    // This run types on the 16th, pauses, saves: its own copy comes and goes beside
    // the other's, which stays as it was.
    run_month(look([] {
                  EXPECT_EQ(shown_note(1), "          ");
                  EXPECT_NE(screen_text(24, 0, 9), "Recovered");
              }) +
              keys({keys::tab}) + typing("Bank") + pause(3000) + expect_copy(month_name, true) +
              look([this, &theirs] {
                  EXPECT_NE(copy_path(month_name), left_path(month_name, other));
                  EXPECT_EQ(file_bytes(left_path(month_name, other)), theirs);
              }) +
              keys({keys::f3}) + expect_copy(month_name, false) + keys({keys::escape}));
    EXPECT_EQ(file_bytes(left_path(month_name, other)), theirs);

    // Once that copy has ended, nobody holds its lock: its copy was left, and the next
    // opening takes it in onto what this run saved.
    running.release();
    // The left copy knows nothing of Bank, which the first run has saved meanwhile. Dentist is on
    // another day, so both notes show.
    run_month(look([] {
                  EXPECT_EQ(shown_note(1), "Dentist   ");
                  EXPECT_EQ(screen_text(10, 56, 10), "Bank      ");
              }) +
              keys({keys::escape, keys::ch('y')}));
    EXPECT_FALSE(file_exists(left_path(month_name, other)));
    EXPECT_FALSE(file_exists(std::string(setup.folder) + "/" + other + ".lock"))
        << "the lock file of an owner with no copy left stayed";
}

// A run killed after its last copy went leaves its lock file with nothing to mark: the
// next run removes it, and leaves a running run's lock and a lock that marks copies.
TEST_F(RecoverySessionTest, LockFilesOfEndedRunsWithoutCopiesGoAtTheStart) {
    constexpr const char* ended = "3333333333333333";
    constexpr const char* with_copy = "4444444444444444";
    std::filesystem::create_directories(setup.folder);
    const std::string ended_lock = std::string(setup.folder) + "/" + ended + ".lock";
    const std::string copy_lock = std::string(setup.folder) + "/" + with_copy + ".lock";
    // An empty file that nobody has locked is what an ended run leaves.
    write_file(ended_lock, "");
    write_file(copy_lock, "");
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(month_with(march_15_1990(), 18, 1, "Kept")), with_copy);
    // SetUp started recovery before these files existed. The tidying is done at the start, so
    // recovery has to start once more.
    stop_recovery();
    start_recovery(setup);
    EXPECT_FALSE(file_exists(ended_lock));
    EXPECT_TRUE(file_exists(copy_lock));
    // This run's own lock, once it holds one, stays while it runs.
    run_month(typing("Dentist") + pause(3000) + expect_copy(month_name, true) +
              keys({keys::escape, keys::ch('y')}));
    const std::string own_lock = std::string(setup.folder) + "/" + recovery_owner_name() + ".lock";
    ASSERT_TRUE(file_exists(own_lock));
    // By now this run has given up its copy, so its lock has nothing to mark either. That the lock
    // is held is what must keep the file.
    remove_left_owner_locks(setup.folder);
    EXPECT_TRUE(file_exists(own_lock));
}

// Text left for other months would go unseen on the month shown: row 24 names those
// months, in order, until the next key; the shown month's own copy is taken in instead.
TEST_F(RecoverySessionTest, TextLeftForOtherMonthsIsNamedOnTheMonthShown) {
    constexpr const char* ended = "5555555555555555";
    MonthGrid april;
    std::tm april_date = march_15_1990();
    // Months count from 0 in std::tm, so 3 is April.
    april_date.tm_mon = 3;
    april_date.tm_mday = 2;
    build_month(april_date, april);
    leave_copy(RecoveryKind::month, "CAL4.90", false, month_bytes(april),
               month_bytes(month_with(april_date, 4, 1, "Easter")), ended);
    // The rows come from a March page. The month named in the hint has to follow from the file
    // name, app01-02.91, which gives January 1991.
    DayPage model = model_page(march_15_1990());
    DayPage typed = model;
    set_page_line(typed, 4, "09:30 am\xB3y\xB3Standup");
    leave_copy(RecoveryKind::page, "app01-02.91", false, page_bytes(model), page_bytes(typed),
               ended);
    // Ordered by year before month: April 1990 stands ahead of January 1991.
    const std::string hint =
        std::string(waiting_elsewhere_message) + "APRIL 1990, JANUARY 1991" + waiting_elsewhere_end;
    // The idle poll comes first and no key is pressed, since a key would clear the row before the
    // look.
    run_month(pause(1000) + look([&hint] {
                  EXPECT_EQ(screen_text(message_row, 0, static_cast<int>(hint.size())), hint);
              }) +
              keys({keys::escape}));
}

TEST_F(RecoverySessionTest, LeftCopiesThatClashGiveTheNewerTheLineAndTheOtherTheNextBlankOne) {
    // Two ended copies of the program typed on the page's first appointment line.
    constexpr const char* older = "1111111111111111";
    constexpr const char* newer = "2222222222222222";
    const DayPage model = model_page(march_15_1990());
    DayPage standup = model;
    set_page_line(standup, 4, "09:30 am\xB3y\xB3Standup");
    DayPage dentist = model;
    // The literal is split after \xB3 because a hex escape takes in all hex digits that follow,
    // and the D and e of Dentist are such digits. Standup needs no split, as S is not one.
    set_page_line(dentist, 4,
                  "11:45 am\xB3Y\xB3"
                  "Dentist");
    leave_copy(RecoveryKind::page, page_name, false, page_bytes(model), page_bytes(standup), older);
    leave_copy(RecoveryKind::page, page_name, false, page_bytes(model), page_bytes(dentist), newer);
    set_modified(left_path(page_name, older), 1000);
    set_modified(left_path(page_name, newer), 2000);
    run_month(keys({keys::page_down}) + look([] {
                  EXPECT_EQ(screen_text(4, 0, 18),
                            "11:45 am\xB3Y\xB3"
                            "Dentist");
                  EXPECT_EQ(screen_text(5, 0, 18), "09:30 am\xB3y\xB3Standup");
                  // Two copies met, but the file is as both began: nothing changed it.
                  EXPECT_EQ(screen_text(24, 0, static_cast<int>(page_message.size())),
                            page_message);
              }) +
              keys({keys::f3, keys::escape}));
    for (const char* owner : {older, newer})
        EXPECT_FALSE(file_exists(left_path(page_name, owner))) << owner;
    EXPECT_FALSE(has_copy(page_name));
    DayPage saved;
    read_page(calendar, march_15_1990(), saved);
    // The first 18 characters are the time with am (8), the flag between its two bars (3) and the
    // 7 letters of the text; the rest of the line is left out.
    EXPECT_EQ(page_line(saved, 4).substr(0, 18),
              "11:45 am\xB3Y\xB3"
              "Dentist");
    EXPECT_EQ(page_line(saved, 5).substr(0, 18), "09:30 am\xB3y\xB3Standup");
}

TEST_F(RecoverySessionTest, ACopyThatIsNotTheUsersOwnIsNotTakenIn) {
    // Each plant spoils a good copy in one way, so nothing but that can be the cause of its
    // refusal. Giving a file to another user takes special rights, so that case passes only when
    // the test runs with them.
    const struct {
        const char* name;
        void (*plant)(const std::string& path);
    } cases[] = {
        {"readable by others", [](const std::string& path) { chmod(path.c_str(), 0644); }},
        {"another user's",
         [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0); }},
        {"a link to a copy",
         [](const std::string& path) {
             // The real copy stays whole under another name. A program that followed the link
             // would read it without trouble.
             ASSERT_EQ(rename(path.c_str(), (path + ".real").c_str()), 0);
             ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
                   month_bytes(month_with(march_15_1990(), 18, 1, "Planted")));
        c.plant(left_path(month_name));
        // Esc ends the run without a question, so nothing was taken in and the month counts as
        // unchanged.
        run_month(look([] { EXPECT_EQ(shown_note(1), "          "); }) + keys({keys::escape}));
        unlink(left_path(month_name).c_str());
        // Only the link case makes this file; in the others the call finds nothing and its result
        // is not looked at.
        unlink((left_path(month_name) + ".real").c_str());
    }
}

TEST_F(RecoverySessionTest, ACopyHoldingNothingNewIsDroppedUnseen) {
    // The file already has the note the copy would bring, so there is nothing to give back: no
    // message, no question on leaving, and the left copy is removed all the same.
    const MonthGrid saved = month_with(march_15_1990(), 18, 1, "Dentist");
    write_file(month_name, month_bytes(saved));
    leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
               month_bytes(saved));
    // Not modified: Esc leaves at once.
    run_month(look([] { EXPECT_NE(screen_text(24, 0, 9), "Recovered"); }) + keys({keys::escape}));
    EXPECT_FALSE(file_exists(left_path(month_name)));
    EXPECT_FALSE(has_copy(month_name));
}

TEST_F(RecoverySessionTest, ADamagedCopyIsIgnored) {
    const std::string good = copy_file_bytes(make_copy(
        RecoveryKind::month, month_name, setup.calendar_folder, false, month_bytes(fresh_march()),
        month_bytes(month_with(march_15_1990(), 18, 1, "Dentist"))));
    // A copy cut off in the middle, one of full length with a wrong character just before the last
    // line break, and a text of another kind.
    const std::string damaged[] = {
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 2) + "X\n",
        "not a copy at all\n",
    };
    for (const std::string& bytes : damaged) {
        // Makes the folder and a proper copy file first. Overwriting its bytes then leaves the
        // content as the thing that is wrong.
        leave_copy(RecoveryKind::month, month_name, false, month_bytes(fresh_march()),
                   month_bytes(fresh_march()));
        write_file(left_path(month_name), bytes);
        // Not modified: Esc leaves at once.
        run_month(look([] {
                      EXPECT_EQ(shown_note(1), "          ");
                      EXPECT_NE(screen_text(24, 0, 9), "Recovered");
                  }) +
                  keys({keys::escape}));
    }
}

TEST_F(RecoverySessionTest, ARecoveryFolderThatCannotBeMadeLeavesEditingAndSavingAlone) {
    // A plain file stands where a folder is needed, so nothing can be made below it.
    write_file(".state", "in the way");
    // F3 saves, so the Esc after it leaves without a question although no copy could be written.
    run_month(typing("Dentist") + pause(5000) + keys({keys::f3, keys::escape}));
    MonthGrid saved;
    ASSERT_TRUE(load_calendar(calendar, march_15_1990(), saved));
    EXPECT_EQ(note(saved, 18, 1), "Dentist   ");
    EXPECT_EQ(file_bytes(".state"), "in the way");
}

// Copies that stop leave the typing unguarded: row 24 says so the first time, with the
// reason, says nothing more while they keep failing, and says when they work again.
TEST_F(RecoverySessionTest, CopiesThatStopAndWorkAgainAreSaidOnRow24) {
    // The reason is the system's text for a path that leads through something other than a folder.
    const std::string failing = std::string(copies_failing_message) + "Not a directory";
    const std::string again = copies_again_message;
    // These return steps that run later, so each lambda keeps its own copy of the text.
    auto row_24_starts = [](const std::string& text) {
        return look([text] {
            EXPECT_EQ(screen_text(message_row, 0, static_cast<int>(text.size())), text);
        });
    };
    auto row_24_lacks = [](const std::string& text) {
        return look([text] {
            EXPECT_NE(screen_text(message_row, 0, static_cast<int>(text.size())), text);
        });
    };
    // Each typed character clears the row and changes the text, so another copy falls due after
    // the next pause. The s brings a second failure and the ? a second success, and neither is
    // reported. With all of them the note is Dentists!?, 10 characters, which just fills the line.
    write_file(".state", "in the way");
    run_month(typing("Dentist") + pause(3000) + row_24_starts(failing) +
              // Still failing: said once only.
              typing("s") + row_24_lacks(failing) + pause(3000) + row_24_lacks(failing) +
              look([] { std::filesystem::remove(".state"); }) + typing("!") + pause(3000) +
              row_24_starts(again) + expect_copy(month_name, true) + typing("?") +
              row_24_lacks(again) + pause(3000) + row_24_lacks(again) +
              keys({keys::escape, keys::ch('y')}));
}

TEST_F(RecoverySessionTest, TheEndingHookCopiesTheMonthAndThePageAtOnceExceptForCtrlC) {
    struct Case {
        int signal;
        bool copied;
    };
    // SIGINT is the one that must write nothing, for the month as well as for the page.
    const Case cases[] = {{SIGHUP, true}, {SIGTERM, true}, {SIGQUIT, true}, {SIGINT, false}};
    for (const Case& c : cases) {
        start_recovery(setup);  // arms the hook again: it runs once a run
        const Case now = c;
        // No pause: the copies are due to the signal alone.
        run_month(typing("Dentist") + keys({keys::page_down}) + typing("0930") + look([this, now] {
                      // The hook is called directly and no signal is raised, so the test process
                      // lives on. The month lies under the open page at this moment, and its notes
                      // have to be copied too.
                      run_ending_hook(now.signal);
                      EXPECT_EQ(has_copy(month_name), now.copied) << now.signal;
                      EXPECT_EQ(has_copy(page_name), now.copied) << now.signal;
                  }) +
                  keys({keys::escape, keys::ch('y'), keys::escape, keys::ch('y')}));
        EXPECT_FALSE(has_copy(month_name));
        EXPECT_FALSE(has_copy(page_name));
    }
    // What the hook wrote is whole and holds both texts.
    start_recovery(setup);
    run_month(typing("Dentist") + keys({keys::page_down}) + typing("0930") + look([this] {
                  run_ending_hook(SIGTERM);
                  const RecoveryCopy month = read_copy(RecoveryKind::month, month_name);
                  MonthGrid edited;
                  parse_month_file(march_15_1990(), month.edited, month.content_size, edited);
                  EXPECT_EQ(note(edited, 18, 1), "Dentist   ");
                  const RecoveryCopy page = read_copy(RecoveryKind::page, page_name);
                  EXPECT_EQ(std::string(page.edited + 4 * (page_width + 2), 5), "09:30");
              }) +
              keys({keys::escape, keys::ch('y'), keys::escape, keys::ch('y')}));
}

}  // namespace
