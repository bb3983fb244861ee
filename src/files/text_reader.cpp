// The CR LF text reader shared by every file the program reads: one pass over the
// bytes with the line-end rules, fed in pieces of any size.
#include <cerrno>
#include <cstring>

#include "files.h"

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_mark = 0x1A;

struct TextReader {
    const TextSink* sink;
    int line;             // the line being read
    int column;           // characters of it delivered so far
    bool pending_return;  // a CR that is a line end only if LF follows
    std::size_t taken;    // bytes looked at, up to the bound
    std::size_t mark_at;  // where in the bytes last fed the 1Ah stood
};

void deliver(TextReader& reader, char character) {
    reader.sink->character(reader.sink->context, reader.line, reader.column++, character);
}

// Ends the current line; true when the sink wants no more.
bool end_line(TextReader& reader) {
    reader.sink->line_end(reader.sink->context, reader.line);
    ++reader.line;
    reader.column = 0;
    return reader.line >= reader.sink->line_limit;
}

// Feeds bytes; returns how reading ended, or end_of_data when it may go on.
TextEnd feed(TextReader& reader, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (reader.taken == text_byte_bound) return TextEnd::bound;
        ++reader.taken;
        const char byte = bytes[i];
        if (reader.pending_return) {
            reader.pending_return = false;
            if (byte == line_feed) {
                if (end_line(reader)) return TextEnd::enough;
                continue;
            }
            deliver(reader, carriage_return);
        }
        if (byte == end_mark) {
            reader.mark_at = i;
            return TextEnd::end_mark;
        }
        if (byte == carriage_return) {
            reader.pending_return = true;
        } else if (byte == line_feed) {
            if (end_line(reader)) return TextEnd::enough;
        } else {
            deliver(reader, byte);
        }
    }
    return reader.taken == text_byte_bound ? TextEnd::bound : TextEnd::end_of_data;
}

TextEnd finish(TextReader& reader, TextEnd end) {
    // A CR at the very end of what was read has no LF after it.
    if (reader.pending_return) deliver(reader, carriage_return);
    return end;
}

void tell_after_mark(const TextSink& sink, bool more) {
    if (sink.after_mark != nullptr) *sink.after_mark = more;
}

}  // namespace

TextEnd read_text_bytes(const char* bytes, std::size_t size, const TextSink& sink) {
    TextReader reader{&sink, 0, 0, false, 0, 0};
    if (sink.line_limit <= 0) return TextEnd::enough;
    const TextEnd end = finish(reader, feed(reader, bytes, size));
    if (end == TextEnd::end_mark) tell_after_mark(sink, reader.mark_at + 1 < size);
    return end;
}

TextEnd read_text(int fd, const TextSink& sink, const FileSystemCalls& calls) {
    TextReader reader{&sink, 0, 0, false, 0, 0};
    if (sink.line_limit <= 0) return TextEnd::enough;
    char chunk[4096];
    for (;;) {
        const long count = calls.read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return finish(reader, TextEnd::read_error);
        if (count == 0) return finish(reader, TextEnd::end_of_data);
        const TextEnd end = feed(reader, chunk, static_cast<std::size_t>(count));
        if (end == TextEnd::end_mark && sink.after_mark != nullptr) {
            // Only a look at the next byte tells whether the mark was the file's end.
            bool more = reader.mark_at + 1 < static_cast<std::size_t>(count);
            long next = 0;
            while (!more && (next = calls.read(fd, chunk, 1)) < 0 && errno == EINTR) {
            }
            tell_after_mark(sink, more || next != 0);
        }
        if (end != TextEnd::end_of_data) return finish(reader, end);
    }
}

bool next_byte_line(const char* bytes, std::size_t size, std::size_t& at, ByteLine& line) {
    if (at >= size) return false;
    const char* start = bytes + at;
    const void* lf = std::memchr(start, '\n', size - at);
    const std::size_t length =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : size - at;
    at += length + (lf != nullptr ? 1 : 0);
    line = {start, length};
    return true;
}
