// Files: opening the files a user may have put anything at, reading them as CR LF
// text within a byte bound, and saving them whole so that no failure or crash ever
// leaves a half-written file.
//
// Text positions: line 0 is the first line of the data, column 0 its first
// character. The module knows nothing of months or pages.
#pragma once

#include <cstddef>
#include <cstdint>

// The system calls file code makes, so that a test can make any of them fail.
struct FileSystemCalls {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*write)(int fd, const void* bytes, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    long (*read)(int fd, void* bytes, std::size_t size);
};

extern const FileSystemCalls posix_file_system_calls;

// Opens path for reading when it is a regular file, without blocking; -1 otherwise,
// so that a folder, pipe or device standing at a file's name counts as no file.
int open_regular_file(const char* path, const FileSystemCalls& calls = posix_file_system_calls);

// Replaces the file path with size bytes: writes them to a temporary file in the
// same folder, syncs and closes it, then renames it over path. On any failure the
// temporary file is removed, path is left as it was, and false is returned. A new
// file gets 0666 less the umask; a replaced one keeps its permissions. Stale
// temporary files of earlier, killed saves of the same path are removed.
bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls = posix_file_system_calls);

// ---- Reading CR LF text --------------------------------------------------------

// How far any text file is read: far above what a month or a page holds, so that a
// huge file costs no more than this to look at. Reaching it is no error.
inline constexpr std::size_t text_byte_bound = 64 * 1024;

// Why reading stopped.
enum class TextEnd : uint8_t {
    end_of_data,  // the data ran out
    end_mark,     // a 1Ah byte, after which nothing counts
    enough,       // the reader's line limit was reached
    bound,        // text_byte_bound bytes were read
    read_error,   // read failed; what came before it was delivered
};

// Where the characters of a text go. CR LF or a bare LF ends a line; a CR that no LF
// follows is an ordinary character, as is every other byte, zero included.
struct TextSink {
    void* context;
    void (*character)(void* context, int line, int column, char character);
    void (*line_end)(void* context, int line);  // line has ended (it may be empty)
    int line_limit;                             // stop once this many lines have ended
};

// Reads the file open on fd from where it stands, up to text_byte_bound bytes, into
// sink, and says why it stopped. Interrupted reads are retried.
TextEnd read_text(int fd, const TextSink& sink,
                  const FileSystemCalls& calls = posix_file_system_calls);

// The same for bytes already in memory (at most text_byte_bound of them count).
TextEnd read_text_bytes(const char* bytes, std::size_t size, const TextSink& sink);
