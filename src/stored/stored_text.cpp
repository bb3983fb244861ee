// The stored-kind table and the text images: names, reading and laying out.
//
// A file may have been edited by hand, cut short or damaged, so reading goes line by
// line: a bad line spoils only itself, and the lines a file lacks come from the fresh
// text the caller gives, never from what the image held before.
#include <sys/stat.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "stored.h"

namespace {

constexpr char end_mark = 0x1A;

struct StoredReader {
    const StoredKind* kind;
    StoredText* text;
    int started_line;  // the last line the data has shown, -1 before the first
};

// A line the data has is blank wherever the data gives it no character.
void start_line(StoredReader& reader, int line) {
    if (reader.started_line == line) return;
    reader.started_line = line;
    std::memset(reader.text->lines[line], ' ', static_cast<std::size_t>(reader.kind->width));
}

void take_character(void* context, int line, int column, char character) {
    auto& reader = *static_cast<StoredReader*>(context);
    start_line(reader, line);
    if (column >= reader.kind->width) return;
    // A zero byte would cut the line short.
    reader.text->lines[line][column] = character == '\0' ? ' ' : character;
}

void end_line(void* context, int line) {
    start_line(*static_cast<StoredReader*>(context), line);
}

TextSink stored_sink(StoredReader& reader) {
    return {&reader, take_character, end_line, reader.kind->lines};
}

// A regular file that will not open is found all the same, so that it is never taken
// for a missing file and replaced unasked.
TextEnd read_named_file(const char* name, const TextSink& sink, bool& found,
                        const FileSystemCalls& calls) {
    const int fd = open_regular_file(name, calls);
    if (fd < 0) {
        struct stat status {};
        found = ::stat(name, &status) == 0 && S_ISREG(status.st_mode);
        return found ? TextEnd::read_error : TextEnd::end_of_data;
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
const StoredKind stored_kinds[2] = {
    {calendar_file_name, month_file_lines, month_file_line_width, false, month_file_size, 0,
     month_cell_width},
    {page_file_name, page_lines, page_width, true, page_file_size, 1, page_width},
};

void blank_stored_text(const StoredKind& kind, StoredText& text) {
    std::memset(&text, 0, sizeof text);
    for (int line = 0; line < kind.lines; ++line)
        std::memset(text.lines[line], ' ', static_cast<std::size_t>(kind.width));
}

TextEnd parse_stored(const StoredKind& kind, const char* bytes, std::size_t size,
                     const StoredText& fresh, StoredText& text) {
    text = fresh;
    StoredReader reader{&kind, &text, -1};
    return read_text_bytes(bytes, size, stored_sink(reader));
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

TextEnd read_stored_file(const StoredKind& kind, const char* name, const StoredText& fresh,
                         StoredText& text, bool& found, const FileSystemCalls& calls) {
    text = fresh;
    StoredReader reader{&kind, &text, -1};
    return read_named_file(name, stored_sink(reader), found, calls);
}

void read_stored(const StoredKind& kind, const std::tm& date, const StoredText& fresh,
                 StoredFile& file, const FileSystemCalls& calls) {
    char name[32];
    kind.file_name(date, name);
    file.end = read_stored_file(kind, name, fresh, file.base, file.found, calls);
}
