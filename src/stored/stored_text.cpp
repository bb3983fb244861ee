// The stored-kind table and the text images: names, reading and laying out.
//
// A file may have been edited by hand, cut short or damaged, so reading goes line by
// line: a bad line spoils only itself, and the lines a file lacks come from the fresh
// text the caller gives, never from what the image held before.
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stored.h"

namespace {

constexpr char end_mark = 0x1A;

struct StoredReader {
    const StoredKind* kind;
    StoredText* text;
    int started_line;  // the last line the data has shown, -1 before the first
    int ended_lines;   // lines whose line end the data has given
    bool beyond;       // the data holds a character past a line's width or its last line
    bool after_mark;   // a byte follows the 1Ah that ended the data
};

// A line the data has is blank wherever the data gives it no character.
void start_line(StoredReader& reader, int line) {
    if (reader.started_line == line) return;
    if (line >= reader.kind->lines) {
        reader.beyond = true;
        return;
    }
    reader.started_line = line;
    std::memset(reader.text->lines[line], ' ', static_cast<std::size_t>(reader.kind->width));
}

void take_character(void* context, int line, int column, char character) {
    auto& reader = *static_cast<StoredReader*>(context);
    start_line(reader, line);
    if (line >= reader.kind->lines || column >= reader.kind->width) {
        reader.beyond = true;
        return;
    }
    // A zero byte would cut the line short.
    reader.text->lines[line][column] = character == '\0' ? ' ' : character;
}

void end_line(void* context, int line) {
    auto& reader = *static_cast<StoredReader*>(context);
    start_line(reader, line);
    reader.ended_lines = line + 1;
}

// One line more than the kind's is read, so that a line past the layout is seen.
TextSink stored_sink(StoredReader& reader) {
    return {&reader, take_character, end_line, reader.kind->lines + 1, &reader.after_mark};
}

StoredReader stored_reader(const StoredKind& kind, StoredText& text) {
    return {&kind, &text, -1, 0, false, false};
}

// Whether the image holds everything the data did, so that writing the image back
// loses nothing: every line of the layout ended, no character past a line's width or
// past the last line, and after the last line at most the 1Ah with nothing after it
// (a file without the mark is whole too). An empty file holds nothing to lose.
bool read_whole(const StoredReader& reader, TextEnd end) {
    if (end == TextEnd::end_of_data && reader.started_line < 0) return true;
    if (reader.beyond || reader.ended_lines != reader.kind->lines) return false;
    return end == TextEnd::end_of_data || (end == TextEnd::end_mark && !reader.after_mark);
}

// The reader is given one line more than the kind has, to see what lies past the
// layout; for the kind, reading ended with its last line.
TextEnd layout_end(const StoredReader& reader, TextEnd end) {
    if (reader.ended_lines >= reader.kind->lines && end != TextEnd::read_error)
        return TextEnd::enough;
    return end;
}

// Why what stands at path is no regular file that opens: the errno of opening it or
// of following its link, EISDIR for a folder, ENODEV for a pipe, socket or device.
// 0 when nothing stands there. regular: it is a regular file.
int unopened_reason(const char* path, int open_error, bool& regular) {
    regular = false;
    struct stat status {};
    if (::lstat(path, &status) != 0) return 0;
    if (::stat(path, &status) != 0) return errno;  // a link that leads nowhere or loops
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return ENODEV;
    regular = true;
    return open_error != 0 ? open_error : EIO;
}

// A regular file that will not open is found all the same, so that it is never taken
// for a missing file and replaced unasked. Anything else standing at name is no file
// (a save can only fail there, or make the file a link leads to) but is unreadable:
// read_error with the reason in errno.
TextEnd read_named_file(const char* name, const TextSink& sink, bool& found,
                        const FileSystemCalls& calls) {
    errno = 0;
    const int fd = open_regular_file(name, calls);
    if (fd < 0) {
        const int reason = unopened_reason(name, errno, found);
        errno = reason;
        return reason != 0 ? TextEnd::read_error : TextEnd::end_of_data;
    }
    found = true;
    const TextEnd end = read_text(fd, sink, calls);
    calls.close(fd);
    return end;
}

}  // namespace

void calendar_file_name(const std::tm& date, char (&name)[32]) {
    std::snprintf(name, sizeof name, "CAL%d.%d", date.tm_mon + 1, date.tm_year);
}

void page_file_name(const std::tm& date, char (&name)[32]) {
    std::snprintf(name, sizeof name, "app%2.2d-%2.2d.%2.2d", date.tm_mon + 1, date.tm_mday,
                  date.tm_year);
}

// The month file merges by day cell line, so that two copies may note different days
// of one week; the page file by appointment line, its header being the date's own.
// A month's text moves within its day block, whose first line is the day number; its
// units' column 0 is the block's border. A page's moves among the appointment lines
// (from line 4), between the time's fixed ":", am/pm letters and separators.
const StoredKind stored_kinds[2] = {
    {calendar_file_name,
     month_file_lines,
     month_file_line_width,
     false,
     month_file_size,
     0,
     month_cell_width,
     {0, 4, 0, {{1, month_cell_width - 1}}, 1}},
    {page_file_name,
     page_lines,
     page_width,
     true,
     page_file_size,
     1,
     page_width,
     {4, 0, -1, {{0, 1}, {3, 4}, {9, 9}, {11, page_width - 1}}, 4}},
};

void blank_stored_text(const StoredKind& kind, StoredText& text) {
    std::memset(&text, 0, sizeof text);
    for (int line = 0; line < kind.lines; ++line)
        std::memset(text.lines[line], ' ', static_cast<std::size_t>(kind.width));
}

TextEnd parse_stored(const StoredKind& kind, const char* bytes, std::size_t size,
                     const StoredText& fresh, StoredText& text, bool* whole) {
    text = fresh;
    StoredReader reader = stored_reader(kind, text);
    TextEnd end = read_text_bytes(bytes, size, stored_sink(reader));
    if (whole != nullptr) *whole = read_whole(reader, end);
    return layout_end(reader, end);
}

void format_stored(const StoredKind& kind, const StoredText& text, char* bytes) {
    char* out = bytes;
    for (int line = 0; line < kind.lines; ++line) {
        // A zero byte is written as a blank, so that every line keeps its length and
        // what follows it stays in its place.
        for (int column = 0; column < kind.width; ++column) {
            const char character = text.lines[line][column];
            *out++ = character == '\0' ? ' ' : character;
        }
        *out++ = '\r';
        *out++ = '\n';
    }
    if (kind.end_mark) *out++ = end_mark;
    assert(static_cast<std::size_t>(out - bytes) == kind.size);
}

TextEnd read_stored_file(const StoredKind& kind, const char* path, const StoredText& fresh,
                         StoredText& text, bool& found, const FileSystemCalls& calls, bool* whole) {
    text = fresh;
    StoredReader reader = stored_reader(kind, text);
    TextEnd end = read_named_file(path, stored_sink(reader), found, calls);
    // What is no file holds nothing a save could lose.
    if (whole != nullptr)
        *whole = !found || (end != TextEnd::read_error && read_whole(reader, end));
    return layout_end(reader, end);
}

bool stored_file_path(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                      char (&path)[PATH_MAX]) {
    char name[32];
    kind.file_name(date, name);
    return path_in_folder(folder, name, path);
}

void read_stored(const StoredKind& kind, const OpenFolder& folder, const std::tm& date,
                 const StoredText& fresh, StoredFile& file, const FileSystemCalls& calls) {
    char path[PATH_MAX];
    if (!stored_file_path(kind, folder, date, path)) {
        // No file can stand at a name too long to reach: none is read, and none replaced.
        file.base = fresh;
        file.found = true;
        file.end = TextEnd::read_error;
        file.whole = false;
        return;
    }
    file.end = read_stored_file(kind, path, fresh, file.base, file.found, calls, &file.whole);
}
