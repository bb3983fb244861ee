// The CR LF text reader: line ends, the end mark, zero bytes, the line limit and the
// byte bound, the same whether the bytes come from memory, a file read whole or a
// file read a byte at a time; and a read error delivering what came before it. Also the
// LF line splitter of the state files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files.h"
#include "files_test_support.h"

namespace {

// What the sink was given: characters as they are, each line end as a line feed
// (which the reader never delivers as a character). Any call out of place, on a
// line or column other than the next, is counted.
struct Delivered {
    std::string text;
    int line = 0;
    int column = 0;
    int out_of_place = 0;
    std::size_t characters = 0;
};

void take_character(void* context, int line, int column, char character) {
    auto& delivered = *static_cast<Delivered*>(context);
    if (line != delivered.line || column != delivered.column) ++delivered.out_of_place;
    ++delivered.column;
    ++delivered.characters;
    delivered.text.push_back(character);
}

void take_line_end(void* context, int line) {
    auto& delivered = *static_cast<Delivered*>(context);
    if (line != delivered.line) ++delivered.out_of_place;
    ++delivered.line;
    delivered.column = 0;
    delivered.text.push_back('\n');
}

TextSink sink_for(Delivered& delivered, int line_limit) {
    return {&delivered, take_character, take_line_end, line_limit, nullptr};
}

// Reads through the seam at most read_size bytes a call, failing with EIO once
// fail_after bytes have been given.
std::size_t read_size = 0;
std::size_t fail_after = 0;
std::size_t bytes_given = 0;

long seam_read(int fd, void* bytes, std::size_t size) {
    if (bytes_given >= fail_after) return errno = EIO, -1;
    std::size_t want = size < read_size ? size : read_size;
    if (want > fail_after - bytes_given) want = fail_after - bytes_given;
    const long count = posix_file_system_calls.read(fd, bytes, want);
    if (count > 0) bytes_given += static_cast<std::size_t>(count);
    return count;
}

const FileSystemCalls seam_calls{posix_file_system_calls.open,
                                 posix_file_system_calls.write,
                                 posix_file_system_calls.fsync,
                                 posix_file_system_calls.close,
                                 posix_file_system_calls.rename,
                                 posix_file_system_calls.unlink,
                                 seam_read};

void use_seam(std::size_t size, std::size_t fail_at = SIZE_MAX) {
    read_size = size;
    fail_after = fail_at;
    bytes_given = 0;
}

using TextReaderTest = ConsoleTest;

TEST_F(TextReaderTest, LineEndsMarksAndLimits) {
    const std::string up_to_bound(text_byte_bound - 1, 'x');
    const struct {
        const char* name;
        std::string bytes;
        int line_limit;
        std::string delivered;
        TextEnd end;
    } cases[] = {
        {"empty", "", 10, "", TextEnd::end_of_data},
        {"CR LF", "ab\r\ncd\r\n", 10, "ab\ncd\n", TextEnd::end_of_data},
        {"bare LF", "ab\ncd", 10, "ab\ncd", TextEnd::end_of_data},
        {"empty lines", "\r\n\n\r\n", 10, "\n\n\n", TextEnd::end_of_data},
        {"lone CR", "a\rb\r\n", 10, "a\rb\n", TextEnd::end_of_data},
        {"CR CR LF", "\r\r\n", 10, "\r\n", TextEnd::end_of_data},
        {"CR at the end", "ab\r", 10, "ab\r", TextEnd::end_of_data},
        {"end mark", std::string("ab\x1a\r\ncd", 7), 10, "ab", TextEnd::end_mark},
        {"end mark after CR", std::string("ab\r\x1a", 4), 10, "ab\r", TextEnd::end_mark},
        {"end mark first",
         std::string("\x1a"
                     "ab",
                     3),
         10, "", TextEnd::end_mark},
        {"zero bytes", std::string("a\0b\n\0", 5), 10, std::string("a\0b\n\0", 5),
         TextEnd::end_of_data},
        {"line limit", "a\nb\nc\n", 2, "a\nb\n", TextEnd::enough},
        {"line limit, CR LF", "a\r\nb\r\nc", 2, "a\nb\n", TextEnd::enough},
        {"limit met as data ends", "a\nb\n", 2, "a\nb\n", TextEnd::enough},
        {"limit of none", "a\n", 0, "", TextEnd::enough},
        {"byte bound", up_to_bound + "yz\r\n", 10, up_to_bound + "y", TextEnd::bound},
        {"exactly the bound", up_to_bound + "y", 10, up_to_bound + "y", TextEnd::bound},
        // The CR is the last byte that counts; the LF after it is beyond the bound.
        {"CR at the bound", up_to_bound + "\r\n", 10, up_to_bound + "\r", TextEnd::bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivered from_memory;
        EXPECT_EQ(
            read_text_bytes(c.bytes.data(), c.bytes.size(), sink_for(from_memory, c.line_limit)),
            c.end);
        EXPECT_EQ(from_memory.text, c.delivered);
        EXPECT_EQ(from_memory.out_of_place, 0);

        write_file("text", c.bytes);
        // Whole, and a byte a call, so that a CR and its LF come in different reads.
        for (const std::size_t piece : {std::size_t{1 << 20}, std::size_t{1}}) {
            SCOPED_TRACE(piece);
            const int fd = open("text", O_RDONLY);
            ASSERT_GE(fd, 0);
            use_seam(piece);
            Delivered from_file;
            EXPECT_EQ(read_text(fd, sink_for(from_file, c.line_limit), seam_calls), c.end);
            close(fd);
            EXPECT_EQ(from_file.text, c.delivered);
            EXPECT_EQ(from_file.out_of_place, 0);
        }
    }
}

TEST_F(TextReaderTest, HugeFileIsReadOnlyUpToTheBound) {
    const int fd = open("huge", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Sparse: a gibibyte of zero bytes that takes no disk.
    ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
    use_seam(SIZE_MAX);
    Delivered delivered;
    EXPECT_EQ(read_text(fd, sink_for(delivered, 10), seam_calls), TextEnd::bound);
    close(fd);
    EXPECT_EQ(delivered.characters, text_byte_bound);
    EXPECT_EQ(delivered.line, 0);
    // What was read from the file stays near the bound, not the gibibyte.
    EXPECT_LT(bytes_given, 2 * text_byte_bound);
}

TEST_F(TextReaderTest, ReadErrorDeliversWhatCameBefore) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t fail_at;
        std::string delivered;
    } cases[] = {
        {"mid line", "ab\r\ncd\r\nef", 6, "ab\ncd"},
        {"between CR and LF", "ab\r\ncd", 3, "ab\r"},
        {"at once", "ab\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("text", c.bytes);
        const int fd = open("text", O_RDONLY);
        ASSERT_GE(fd, 0);
        use_seam(2, c.fail_at);
        Delivered delivered;
        EXPECT_EQ(read_text(fd, sink_for(delivered, 10), seam_calls), TextEnd::read_error);
        close(fd);
        EXPECT_EQ(delivered.text, c.delivered);
    }
}

// The state files' lines: an LF ends a line, a last line may lack one, an empty line
// counts, and no line follows a final LF.
TEST(ByteLines, SplitAtEachLfAndEndWithTheBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", "", {}},
        {"one line ended", "a\n", {"a"}},
        {"one line unended", "a", {"a"}},
        {"an empty line between", "a\n\nbc\nd", {"a", "", "bc", "d"}},
        {"CR and zero kept", std::string("x\r\n\0y", 5), {"x\r", std::string("\0y", 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (ByteLine line{}; next_byte_line(c.bytes.data(), c.bytes.size(), at, line);)
            lines.emplace_back(line.text, line.length);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(at, c.bytes.size());
    }
}

}  // namespace
