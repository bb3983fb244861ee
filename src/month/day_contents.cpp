// What a day holds: the note lines of its block and the appointment lines of its
// page, read through the same readers as the full screen.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "month.h"
#include "text_trim.h"

namespace {

bool is_blank(char character) {
    return character == ' ' || character == '\0';
}

// Copies count characters as the field's text: up to a zero byte, without the blanks at
// the end.
void copy_trimmed(const char* from, int count, char* to) {
    const std::string_view kept = field_text(from, static_cast<std::size_t>(count));
    std::memcpy(to, kept.data(), kept.size());
    to[kept.size()] = '\0';
}

bool any_character(const char* line, int from, int to) {
    for (int column = from; column <= to; ++column)
        if (!is_blank(line[column])) return true;
    return false;
}

// Whether anything stands at the page file's name; what cannot be read there (a
// folder, a pipe, a link that leads nowhere) is the reader's to report. A day without
// one reads no model page.
bool page_file_there(const OpenFolder& folder, const std::tm& date) {
    char path[PATH_MAX];
    struct stat status {};
    return stored_file_path(page_file_kind, folder, date, path) && ::lstat(path, &status) == 0;
}

// The reason a read that ended in read_error failed: the errno it left, or EIO when it
// left none.
int read_failure(TextEnd end) {
    if (end != TextEnd::read_error) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace

void read_day_notes(const MonthGrid& grid, int day, DayAgenda& agenda) {
    std::memset(agenda.notes, 0, sizeof agenda.notes);
    agenda.note_count = 0;
    // The first block showing the day, as the month screen selects it.
    for (const DayCell& cell : grid.cells) {
        if (cell_day_number(cell) != day) continue;
        for (int line = 0; line < note_lines; ++line) {
            copy_trimmed(cell.lines[line + 1] + 1, note_width, agenda.notes[line]);
            if (agenda.notes[line][0] != '\0') ++agenda.note_count;
        }
        return;
    }
}

void read_day_lines(const DayPage& page, DayAgenda& agenda) {
    agenda.line_count = 0;
    for (int n = first_appointment_line; n < page_lines; ++n) {
        const char* line = page.lines[n];
        // The appointment line's rule, the one the month screen marks a day by: a flag
        // alone is typed too.
        if (appointment_line_blank(line)) continue;
        const bool has_time = any_character(line, 0, 1) || any_character(line, 3, 4);

        AgendaLine& entry = agenda.lines[agenda.line_count++];
        entry.line = static_cast<int16_t>(n);
        read_appointment_line(line, entry.held);
        if (has_time)
            copy_trimmed(line, shown_time_width, entry.shown);
        else
            entry.shown[0] = '\0';
    }
}

void read_day(const OpenFolder& folder, const Day& day, MonthCache& cache, DayAgenda& agenda,
              const FileSystemCalls& calls) {
    agenda.date = day;
    agenda.month_error = 0;
    agenda.page_error = 0;
    const std::tm date = noon_of(day);
    if (cache.year != day.year || cache.month != day.month) {
        cache.year = day.year;
        cache.month = day.month;
        static StoredFile month;  // a month's text is too big for the stack of a long run
        errno = 0;
        read_month_file(folder, date, month, calls);
        agenda.month_error = read_failure(month.end);
        cache.found = month.found;
        if (month.found) month_from_text(month.base, cache.grid);
    }
    if (cache.found) {
        read_day_notes(cache.grid, day.day, agenda);
    } else {
        std::memset(agenda.notes, 0, sizeof agenda.notes);
        agenda.note_count = 0;
    }

    agenda.line_count = 0;
    if (!page_file_there(folder, date)) return;
    static StoredFile file;  // likewise
    errno = 0;
    read_page(folder, date, file, calls);
    agenda.page_error = read_failure(file.end);
    if (!file.found) return;
    DayPage page;
    page_from_text(date, file.base, page);
    read_day_lines(page, agenda);
}

// Why the file at path could not be read, in words: what stands there when it is no
// file, else the system's word for error.
const char* unread_reason(const char* path, int error) {
    struct stat status {};
    if (::lstat(path, &status) == 0 && S_ISLNK(status.st_mode) && error == ENOENT)
        return "a link that leads nowhere";
    if (error == ELOOP) return "a loop of links";
    if (error == EISDIR) return "a folder, not a file";
    if (error == ENODEV && ::stat(path, &status) == 0) {
        if (S_ISFIFO(status.st_mode)) return "a pipe (FIFO), not a file";
        if (S_ISSOCK(status.st_mode)) return "a socket, not a file";
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device, not a file";
    }
    return std::strerror(error);
}

bool report_unread_files(const OpenFolder& folder, const DayAgenda& agenda, const char* command,
                         std::FILE* err) {
    const std::tm date = noon_of(agenda.date);
    const struct {
        const StoredKind& kind;
        int error;
    } files[] = {{month_file_kind, agenda.month_error}, {page_file_kind, agenda.page_error}};
    for (const auto& file : files) {
        if (file.error == 0) continue;
        char name[32];
        file.kind.file_name(date, name);
        char path[PATH_MAX];
        const char* reason = stored_file_path(file.kind, folder, date, path)
                                 ? unread_reason(path, file.error)
                                 : std::strerror(file.error);
        std::fprintf(err, "kalviro %s: cannot read %s: %s\n", command, name, reason);
    }
    return agenda.month_error == 0 && agenda.page_error == 0;
}
