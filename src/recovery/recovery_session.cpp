// Keeping the copies of the running editors: the month on screen and the page above
// it, each with the base its edits started from and what its last copy holds.
//
// Time is counted only on idle polls and only while some text differs from its last
// copy, so a calendar left alone costs nothing: no clock read, no write. A copy is
// made once idle polls have gone on for the pause, which with the terminal's
// one-second idle wait is two to three seconds after the last key, so the write
// never stands between a key and its effect.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "editor_watch.h"
#include "files.h"
#include "recovery.h"

namespace {

// By what taking in did: nothing, the text as it was left, merged onto a changed file,
// and some lines kept back in recovery for want of a blank line.
constexpr const char* month_messages[] = {
    nullptr,
    "Recovered unsaved notes. F3 saves them.",
    "Recovered unsaved notes onto the changed file. F3 saves them.",
    "Recovered notes; some found no blank line and stay in recovery. F3 saves them.",
};
constexpr const char* page_messages[] = {
    nullptr,
    "Recovered unsaved appointments. F3 saves them.",
    "Recovered unsaved appointments onto the changed file. F3 saves them.",
    "Recovered lines; some found no blank line and stay in recovery. F3 saves them.",
};
constexpr int kept_back_message = 3;

constexpr bool fits_message_row(const char* const (&messages)[4]) {
    for (const char* message : messages) {
        if (message == nullptr) continue;
        int length = 0;
        while (message[length] != '\0') ++length;
        if (length > screen_columns) return false;
    }
    return true;
}
static_assert(fits_message_row(month_messages) && fits_message_row(page_messages));

// The month or the page an editor has open.
struct OpenText {
    bool open;
    RecoveryKind kind;
    std::tm date;
    MonthGrid* grid;                      // the month editor's grid, for a month
    DayPage* page;                        // the page editor's page, for a page
    char file_name[recovery_name_limit];  // the user's file
    bool base_exists;                     // the user's file existed when the edits began
    char base[recovery_content_limit];    // the user's file when the edits began, laid out
    char last[recovery_content_limit];    // what the last copy holds, or the base before one
};

struct RecoveryState {
    bool started;
    RecoverySetup setup;
    RecoveryOwner owner;  // this run's name for its copies, and its lock
    OpenText month;
    OpenText page;
    bool quiet;           // idle polls have come since the last key
    int64_t quiet_since;  // ms: the first of those idle polls
    bool failing;         // the last copy could not be written
    bool notice_due;      // notice is still to be said where the user looks
    char notice[screen_columns + 1];
};

RecoveryState state;
RecoveryCopy copy;                      // the copy being written or read
char laid_out[recovery_content_limit];  // the text on screen, as its file would hold it

std::size_t content_size(const OpenText& text) {
    return text.kind == RecoveryKind::month ? month_file_size : page_file_size;
}

// Lays out the editor's text into laid_out.
void lay_out(const OpenText& text) {
    if (text.kind == RecoveryKind::month) {
        char bytes[month_file_size];
        format_month_file(*text.grid, bytes);
        std::memcpy(laid_out, bytes, sizeof bytes);
    } else {
        char bytes[page_file_size];
        format_page_file(*text.page, bytes);
        std::memcpy(laid_out, bytes, sizeof bytes);
    }
}

// Whether the editor's text differs from its last copy; leaves it in laid_out.
bool differs(const OpenText& text) {
    if (!text.open) return false;
    lay_out(text);
    return std::memcmp(laid_out, text.last, content_size(text)) != 0;
}

// A copy that could not be written leaves the typing unguarded against a hang-up, so
// the first failure is said with its reason, and the first copy that works again too.
void note_copy_written(bool written, int error) {
    if (written == !state.failing) return;
    state.failing = !written;
    if (written)
        std::snprintf(state.notice, sizeof state.notice, "%s", copies_again_message);
    else
        std::snprintf(state.notice, sizeof state.notice, "%s%s", copies_failing_message,
                      std::strerror(error));
    state.notice_due = true;
}

// Says a due notice on row 24, in an editor's own poll: over a question or the help it
// waits for the editor.
void say_notice() {
    if (!state.notice_due) return;
    state.notice_due = false;
    show_message(state.notice, reverse_attribute);
}

// Copies the text in laid_out; whether it was written. A copy that cannot be written
// is not tried again until the text changes: the folder will not heal by itself, and
// editing goes on as before.
bool write_copy(OpenText& text) {
    const std::size_t size = content_size(text);
    copy.kind = text.kind;
    copy.base_exists = text.base_exists;
    std::memcpy(copy.file_name, text.file_name, sizeof copy.file_name);
    std::memcpy(copy.folder, state.setup.calendar_folder, sizeof copy.folder);
    copy.content_size = static_cast<uint16_t>(size);
    std::memcpy(copy.base, text.base, size);
    std::memcpy(copy.edited, laid_out, size);
    // Without the lock another copy of the program would take this one's copies for
    // left ones while it runs.
    errno = 0;
    const bool written = hold_recovery_owner_lock(state.setup.folder, state.owner) &&
                         write_recovery_file(state.setup.folder, state.owner.name, copy);
    const int error = errno != 0 ? errno : EIO;
    std::memcpy(text.last, laid_out, size);
    note_copy_written(written, error);
    return written;
}

void remove_copy(const OpenText& text) {
    remove_recovery_file(state.setup.folder, state.setup.calendar_folder, text.file_name,
                         state.owner.name);
}

// The path of the calendar file name in the calendar folder; "" when it would not fit.
void calendar_path_of(const char* name, char (&path)[PATH_MAX]) {
    const int length = std::snprintf(path, sizeof path, "%s/%s", state.setup.calendar_folder, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) path[0] = '\0';
}

int64_t modified_ns(const char* name) {
    char path[PATH_MAX];
    calendar_path_of(name, path);
    struct stat status {};
    if (stat(path, &status) != 0) return 0;
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Takes the left copies of the text just opened into its editor's record, oldest
// first, each merged onto what the one before left; returns the message to show.
// Their text becomes this run's own copy at once, and only once that is written are
// they removed; a copy with lines that found no room stays as it is, to be offered
// again.
const char* take_in_left_copies(OpenText& text, const char* const (&messages)[4]) {
    LeftCopy left[left_copy_limit];
    const int count = find_left_copies(state.setup.folder, state.setup.calendar_folder,
                                       text.file_name, state.owner.name, left);
    // Which text of a line is newer: the file's as of its last change, or a copy's as
    // of its last pause.
    int64_t screen_ns = text.base_exists ? modified_ns(text.file_name) : 0;
    bool taken[left_copy_limit] = {};
    bool changed = false;
    bool merged = false;
    bool kept_back = false;
    bool file_changed = false;
    for (int i = 0; i < count; ++i) {
        if (!read_recovery_file(state.setup.folder, state.setup.calendar_folder, text.kind,
                                text.file_name, left[i].owner, copy))
            continue;  // damaged or not the user's: left as it is
        const bool copy_newer = left[i].written_ns >= screen_ns;
        const TakenIn result = text.kind == RecoveryKind::month
                                   ? take_in_month(text.date, copy, text.base_exists, copy_newer,
                                                   *text.grid, text.base)
                                   : take_in_page(text.date, copy, text.base_exists, copy_newer,
                                                  *text.page, text.base);
        // The file changed since a copy began only when the copy's base is not the file
        // as it was opened; two copies merged onto each other leave it as it was.
        const std::size_t size = content_size(text);
        if (result.result != Recovered::nothing &&
            (copy.base_exists != text.base_exists || std::memcmp(copy.base, text.base, size) != 0))
            file_changed = true;
        taken[i] = result.kept_back == 0;
        // An earlier copy's text that gave way to this one's is on the screen no more:
        // the earlier copies stay, to be offered again.
        if (result.gave_way > 0)
            for (int j = 0; j < i; ++j) taken[j] = false;
        kept_back = kept_back || result.kept_back > 0 || result.gave_way > 0;
        if (result.result == Recovered::nothing) continue;
        changed = true;
        merged = merged || result.result == Recovered::merged;
        if (copy_newer) screen_ns = left[i].written_ns;
    }
    const bool own_copy_holds_them = !changed || (differs(text) && write_copy(text));
    for (int i = 0; i < count && own_copy_holds_them; ++i) {
        if (!taken[i]) continue;
        remove_recovery_file(state.setup.folder, state.setup.calendar_folder, text.file_name,
                             left[i].owner);
        remove_left_owner_lock(state.setup.folder, left[i].owner);
    }
    if (kept_back) return messages[kept_back_message];
    if (!changed) return nullptr;
    return messages[static_cast<int>(merged && file_changed ? Recovered::merged
                                                            : Recovered::as_left)];
}

bool file_exists(const char* name) {
    char path[PATH_MAX];
    calendar_path_of(name, path);
    const int fd = open_regular_file(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Starts watching the text as loaded: it is the base, and nothing is copied of it.
void open_text(OpenText& text, RecoveryKind kind, const std::tm& date, const char* file_name) {
    text.open = true;
    text.kind = kind;
    text.date = date;
    std::memcpy(text.file_name, file_name, sizeof text.file_name);
    text.file_name[sizeof text.file_name - 1] = '\0';
    text.base_exists = file_exists(file_name);
    lay_out(text);
    std::memcpy(text.base, laid_out, content_size(text));
    std::memcpy(text.last, laid_out, content_size(text));
}

// The month and year of a month or page file's name; false for another name.
bool month_of_file(const char* name, int& month, int& tm_year) {
    const CalendarFileName file = calendar_file_of_name(name);
    if (file.kind == CalendarFileKind::neither) return false;
    month = file.date.month;
    tm_year = file.date.year - 1900;
    return true;
}

// Names on row 24, at the next idle poll, the other months whose text waits in left
// copies, so that text recovered elsewhere does not go unseen.
void hint_other_months(const std::tm& shown) {
    constexpr int limit = 8;
    char names[limit][recovery_name_limit];
    const int count = files_with_left_copies(state.setup.folder, state.setup.calendar_folder,
                                             state.owner.name, names, limit);
    int months[limit][2];  // month, tm_year; in order
    int listed = 0;
    for (int n = 0; n < count; ++n) {
        int month = 0;
        int tm_year = 0;
        if (!month_of_file(names[n], month, tm_year)) continue;
        if (month == shown.tm_mon + 1 && tm_year == shown.tm_year) continue;
        bool known = false;
        for (int m = 0; m < listed; ++m)
            known = known || (months[m][0] == month && months[m][1] == tm_year);
        if (known) continue;
        int at = listed++;
        while (at > 0 && (months[at - 1][1] > tm_year ||
                          (months[at - 1][1] == tm_year && months[at - 1][0] > month))) {
            months[at][0] = months[at - 1][0];
            months[at][1] = months[at - 1][1];
            --at;
        }
        months[at][0] = month;
        months[at][1] = tm_year;
    }
    if (listed == 0) return;
    char text[screen_columns + 1];
    int length = std::snprintf(text, sizeof text, "%s", waiting_elsewhere_message);
    for (int m = 0; m < listed; ++m) {
        char one[24];
        std::snprintf(one, sizeof one, "%s%s %d", m > 0 ? ", " : "", month_names[months[m][0] - 1],
                      months[m][1] + 1900);
        // As many months as the row holds.
        if (static_cast<std::size_t>(length) + std::strlen(one) +
                std::strlen(waiting_elsewhere_end) >=
            sizeof text)
            break;
        length +=
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%s", one);
    }
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%s",
                  waiting_elsewhere_end);
    std::memcpy(state.notice, text, sizeof text);
    state.notice_due = true;
}

const char* month_opened(const std::tm& date, MonthGrid& grid, bool resumed) {
    char name[32];
    calendar_file_name(date, name);
    if (resumed && state.month.open && std::strcmp(state.month.file_name, name) == 0) {
        state.month.grid = &grid;
        return nullptr;
    }
    state.month.grid = &grid;
    state.month.page = nullptr;
    open_text(state.month, RecoveryKind::month, date, name);
    const char* message = take_in_left_copies(state.month, month_messages);
    if (message == nullptr) hint_other_months(date);
    return message;
}

void month_abandoned() {
    if (!state.month.open) return;
    remove_copy(state.month);
    state.month.open = false;
}

const char* page_opened(const std::tm& date, DayPage& page) {
    char name[32];
    page_file_name(date, name);
    state.page.grid = nullptr;
    state.page.page = &page;
    open_text(state.page, RecoveryKind::page, date, name);
    return take_in_left_copies(state.page, page_messages);
}

void page_left(bool drop_copy) {
    if (!state.page.open) return;
    if (drop_copy) remove_copy(state.page);
    state.page.open = false;
    state.page.page = nullptr;
}

void polled(bool key_came) {
    if (key_came) {
        state.quiet = false;
        return;
    }
    const bool month_due = differs(state.month);
    const bool page_due = differs(state.page);
    if (!month_due && !page_due) return;
    const int64_t now = state.setup.monotonic_ms();
    if (!state.quiet) {
        state.quiet = true;
        state.quiet_since = now;
        return;
    }
    if (now - state.quiet_since < recovery_pause_ms) return;
    // differs() leaves its text in laid_out, so each is laid out again just before it
    // is written.
    if (month_due && differs(state.month)) write_copy(state.month);
    if (page_due && differs(state.page)) write_copy(state.page);
}

void editor_polled(bool key_came) {
    polled(key_came);
    if (!key_came) say_notice();
}

const EditorWatch recovery_watch{month_opened, month_abandoned, page_opened, page_left,
                                 editor_polled};

}  // namespace

void start_recovery(const RecoverySetup& setup) {
    state = RecoveryState{};
    state.setup = setup;
    // Litter of runs that were killed: their locks with no copies, and the temporary
    // files of their saves half-way.
    remove_left_owner_locks(setup.folder);
    remove_stale_temporary_files_in(setup.calendar_folder);
    new_recovery_owner(state.owner);
    state.started = true;
    set_editor_watch(&recovery_watch);
    // A question or the help waits in the console, where the editors' polls stop: the
    // pause is counted there too, so that whatever is on screen a crash loses no more.
    set_wait_poll_hook(polled);
    set_ending_hook(write_recovery_copies);
}

void stop_recovery() {
    set_editor_watch(nullptr);
    set_wait_poll_hook(nullptr);
    set_ending_hook(nullptr);
    // The lock ends with the run; its file goes when this run left no copy.
    if (state.owner.lock_fd >= 0) {
        ::close(state.owner.lock_fd);
        remove_left_owner_lock(state.setup.folder, state.owner.name);
    }
    state = RecoveryState{};
}

const char* recovery_owner_name() {
    return state.started ? state.owner.name : "";
}

void recovery_month_saved(const std::tm& date) {
    if (!state.started) return;
    char name[32];
    calendar_file_name(date, name);
    remove_recovery_file(state.setup.folder, state.setup.calendar_folder, name, state.owner.name);
    OpenText& month = state.month;
    if (!month.open || std::strcmp(month.file_name, name) != 0) return;
    lay_out(month);
    month.base_exists = true;
    std::memcpy(month.base, laid_out, month_file_size);
    std::memcpy(month.last, laid_out, month_file_size);
}

void write_recovery_copies(int signal) {
    if (!state.started || signal == SIGINT) return;
    if (differs(state.month)) write_copy(state.month);
    if (differs(state.page)) write_copy(state.page);
}
