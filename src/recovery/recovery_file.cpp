// Recovery files: their folder and names, their layout, and writing, reading and
// removing them. The reader trusts nothing: a copy is taken only when every byte is
// where the layout puts it and the checksum agrees.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "files.h"
#include "recovery.h"
#include "recovery_internal.h"
#include "state.h"

namespace {

// Lays out one recovery copy as bytes and reads it back. A copy is a header line, the base text,
// the edited text and a closing sum line. Writing goes from the path through format_recovery_copy
// and the folder's making to replace_state_file. Reading opens the same path, fills the shared
// buffer and lets parse_recovery_copy walk it with a cursor in exactly the order the formatter
// wrote, so a change to one side needs the same change to the other. The buffer holds one file at
// a time, so these calls must not overlap.
constexpr const char magic[] = "kalviro-recovery 1 ";
constexpr const char sum_label[] = "sum ";
constexpr std::size_t sum_digits = 16;
// 4 for the label, 16 digits and 1 for the newline: 21 bytes. The fixed length lets the parser
// find this line by counting back from the end.
constexpr std::size_t sum_line_size = sizeof sum_label - 1 + sum_digits + 1;
constexpr mode_t folder_mode = 0700;

const char* kind_word(RecoveryKind kind) {
    return kind == RecoveryKind::month ? "month" : "page";
}

std::size_t content_size_of(RecoveryKind kind) {
    return kind == RecoveryKind::month ? month_file_size : page_file_size;
}

// Appends text to bytes at next, within limit; false when it does not fit.
bool put(char* bytes, std::size_t limit, std::size_t& next, const void* text, std::size_t size) {
    // next never passes limit, so the subtraction cannot wrap, while next + size could.
    if (size > limit - next) return false;
    std::memcpy(bytes + next, text, size);
    next += size;
    return true;
}

bool put_text(char* bytes, std::size_t limit, std::size_t& next, const char* text) {
    return put(bytes, limit, next, text, std::strlen(text));
}

bool put_length(char* bytes, std::size_t limit, std::size_t& next, std::size_t length) {
    // Room for the 20 digits of the largest 64-bit size, the blank and the closing zero.
    char number[24];
    std::snprintf(number, sizeof number, "%zu ", length);
    return put_text(bytes, limit, next, number);
}

// The array has one byte more than the file gets, for the zero snprintf adds.
void sum_line(uint64_t sum, char (&line)[sum_line_size + 1]) {
    std::snprintf(line, sizeof line, "%s%s\n", sum_label, digest_text(sum).text);
}

// A reading position in bytes that cannot step past their end.
struct Cursor {
    const char* next;
    const char* end;
};

std::size_t left(const Cursor& cursor) {
    return static_cast<std::size_t>(cursor.end - cursor.next);
}

// On a mismatch the cursor stays where it was, which is what lets take_base_state try a second
// word at the same place.
bool take_literal(Cursor& cursor, const char* text) {
    const std::size_t size = std::strlen(text);
    if (left(cursor) < size || std::memcmp(cursor.next, text, size) != 0) return false;
    cursor.next += size;
    return true;
}

// A decimal number from 1 to most, without leading zeros, and the blank after it.
bool take_length(Cursor& cursor, std::size_t most, std::size_t& length) {
    length = 0;
    const char* start = cursor.next;
    while (cursor.next < cursor.end && *cursor.next >= '0' && *cursor.next <= '9') {
        length = length * 10 + static_cast<std::size_t>(*cursor.next - '0');
        // Checked after each digit, so a long run of digits is refused before length can overflow:
        // with most 31, "32" fails at its second digit.
        if (length > most) return false;
        ++cursor.next;
    }
    // The first test refuses a missing number before start is looked at. The second refuses 0 as
    // well as "07", so a length has just one spelling.
    if (cursor.next == start || *start == '0') return false;
    return take_literal(cursor, " ");
}

// length bytes into text with a zero after them; none may be a zero byte.
bool take_string(Cursor& cursor, std::size_t length, char* text) {
    // A zero byte inside would make later string compares stop early and pass a name that differs
    // after it. text needs length + 1 bytes, so callers pass take_length the array size less one.
    if (left(cursor) < length || std::memchr(cursor.next, '\0', length) != nullptr) return false;
    std::memcpy(text, cursor.next, length);
    text[length] = '\0';
    cursor.next += length;
    return true;
}

bool take_kind(Cursor& cursor, RecoveryKind& kind) {
    for (RecoveryKind candidate : {RecoveryKind::month, RecoveryKind::page}) {
        // Tried on a copy, because the word may match and the blank after it not; the next
        // candidate must start from the same place.
        Cursor trying = cursor;
        if (take_literal(trying, kind_word(candidate)) && take_literal(trying, " ")) {
            kind = candidate;
            cursor = trying;
            return true;
        }
    }
    return false;
}

bool take_base_state(Cursor& cursor, bool& exists) {
    if (take_literal(cursor, "file ")) {
        exists = true;
        return true;
    }
    exists = false;
    return take_literal(cursor, "none ");
}

// A name the program gives its own files: no folder in it, nothing hidden.
bool plain_file_name(const char* name) {
    // Refusing a leading dot also refuses "." and "..".
    return name[0] != '\0' && name[0] != '.' && std::strchr(name, '/') == nullptr;
}

bool copy_path(const char* folder, const char* calendar_folder, const char* file_name,
               const char* owner, char (&path)[PATH_MAX]) {
    char name[recovery_file_name_size];
    if (!recovery_file_name(calendar_folder, file_name, owner, name)) return false;
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    // snprintf returns the length the whole path needs, so a value at or past the array size means
    // it was cut short.
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// Whether owner is "" or 16 lower-case hex digits.
bool owner_name(const char* owner) {
    const std::size_t length = std::strlen(owner);
    if (length != 0 && length != recovery_owner_digits) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (!((owner[i] >= '0' && owner[i] <= '9') || (owner[i] >= 'a' && owner[i] <= 'f')))
            return false;
    return true;
}

// Whole files only, for the writer and the reader alike; one at a time.
char file_bytes[recovery_file_limit];

}  // namespace

namespace recovery_internal {

// Makes folder and every folder above it that is missing.
bool make_recovery_folder(const char* folder) {
    char partial[PATH_MAX];
    const std::size_t length = std::strlen(folder);
    if (length == 0 || length >= sizeof partial) return false;
    std::memcpy(partial, folder, length + 1);
    // Starts past the first character so that an absolute path is not cut to an empty one.
    // "/a/b/c" makes "/a", then "/a/b"; the last part has no slash after it and is made below the
    // loop.
    for (char* slash = std::strchr(partial + 1, '/'); slash != nullptr;
         slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdir(partial, folder_mode) != 0 && errno != EEXIST) return false;
        *slash = '/';
    }
    if (mkdir(partial, folder_mode) != 0 && errno != EEXIST) return false;
    struct stat status {};
    // EEXIST is also what mkdir gives for a plain file of that name, so only this check proves a
    // folder is there.
    return stat(partial, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace recovery_internal

bool recovery_file_name(const char* calendar_folder, const char* file_name, const char* owner,
                        char (&name)[recovery_file_name_size]) {
    if (!plain_file_name(file_name) || std::strlen(file_name) >= recovery_name_limit ||
        !owner_name(owner))
        return false;
    // For "x.txt" this gives "<digest>-x.txt.rec" without an owner and
    // "<digest>-x.txt.<owner>.rec" with one. The digest keeps same-named files of different
    // calendar folders apart and brings no slash into the name.
    const int length = std::snprintf(name, sizeof name, "%s-%s%s%s.rec",
                                     digest_text(folder_digest(calendar_folder)).text, file_name,
                                     owner[0] != '\0' ? "." : "", owner);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
}

std::size_t format_recovery_copy(const RecoveryCopy& copy, char (&bytes)[recovery_file_limit]) {
    const std::size_t name_length = strnlen(copy.file_name, sizeof copy.file_name);
    const std::size_t folder_length = strnlen(copy.folder, sizeof copy.folder);
    // strnlen gives the full array size when there is no closing zero, so such a name or folder is
    // refused along with an empty one.
    if (name_length == 0 || name_length == sizeof copy.file_name || folder_length == 0 ||
        folder_length == sizeof copy.folder || copy.content_size != content_size_of(copy.kind))
        return 0;

    const std::size_t limit = sizeof bytes;
    std::size_t next = 0;
    // The chain stops at the first piece that does not fit. The lengths go before the name and the
    // folder, so blanks or newlines inside them cannot confuse the reader.
    const bool fits =
        put_text(bytes, limit, next, magic) && put_text(bytes, limit, next, kind_word(copy.kind)) &&
        put_text(bytes, limit, next, copy.base_exists ? " file " : " none ") &&
        put_length(bytes, limit, next, name_length) &&
        put(bytes, limit, next, copy.file_name, name_length) && put_text(bytes, limit, next, " ") &&
        put_length(bytes, limit, next, folder_length) &&
        put(bytes, limit, next, copy.folder, folder_length) && put_text(bytes, limit, next, "\n") &&
        put(bytes, limit, next, copy.base, copy.content_size) &&
        put(bytes, limit, next, copy.edited, copy.content_size);
    if (!fits) return 0;
    char line[sum_line_size + 1];
    sum_line(fnv1a_64(bytes, next), line);
    // put moves next on before it is returned, so the size includes the sum line, though the
    // checksum covers only what comes before it.
    return put(bytes, limit, next, line, sum_line_size) ? next : 0;
}

bool parse_recovery_copy(const char* bytes, std::size_t size, RecoveryCopy& copy) {
    // The lower bound keeps the subtraction below from reaching in front of bytes.
    if (size > recovery_file_limit || size < sum_line_size) return false;
    Cursor cursor{bytes, bytes + size - sum_line_size};

    std::size_t name_length = 0;
    std::size_t folder_length = 0;
    // Fields are filled as they are read, so after a false return copy may hold a mix of old and
    // new values and must not be used.
    if (!take_literal(cursor, magic) || !take_kind(cursor, copy.kind) ||
        !take_base_state(cursor, copy.base_exists) ||
        !take_length(cursor, sizeof copy.file_name - 1, name_length) ||
        !take_string(cursor, name_length, copy.file_name) || !take_literal(cursor, " ") ||
        !take_length(cursor, sizeof copy.folder - 1, folder_length) ||
        !take_string(cursor, folder_length, copy.folder) || !take_literal(cursor, "\n"))
        return false;
    if (!plain_file_name(copy.file_name) || copy.folder[0] != '/') return false;

    const std::size_t content = content_size_of(copy.kind);
    // An exact match, so neither a short text nor extra bytes before the sum line get through.
    if (left(cursor) != 2 * content) return false;
    copy.content_size = static_cast<uint16_t>(content);
    std::memcpy(copy.base, cursor.next, content);
    std::memcpy(copy.edited, cursor.next + content, content);

    char line[sum_line_size + 1];
    sum_line(fnv1a_64(bytes, size - sum_line_size), line);
    // The line is built anew and compared whole, which checks label, digits and newline at once.
    return std::memcmp(bytes + size - sum_line_size, line, sum_line_size) == 0;
}

bool write_recovery_file(const char* folder, const char* owner, const RecoveryCopy& copy) {
    char path[PATH_MAX];
    if (!copy_path(folder, copy.folder, copy.file_name, owner, path)) return false;
    const std::size_t size = format_recovery_copy(copy, file_bytes);
    // Formatting comes first, so a copy that cannot be laid out does not leave a new folder
    // behind.
    if (size == 0 || !recovery_internal::make_recovery_folder(folder)) return false;
    return replace_state_file(path, file_bytes, size);
}

bool read_recovery_file(const char* folder, const char* calendar_folder, RecoveryKind kind,
                        const char* file_name, const char* owner, RecoveryCopy& copy) {
    char path[PATH_MAX];
    if (!copy_path(folder, calendar_folder, file_name, owner, path)) return false;
    // Anything else at the name could have been put there to be taken for the user's.
    const int fd = open_own_state_file(path);
    if (fd < 0) return false;
    // One byte more than a copy can have tells a longer file from a whole one.
    std::size_t size = 0;
    bool failed = false;
    // A read may return less than asked, so it goes on until the end, an error or a full buffer;
    // an interrupted read is tried again.
    while (size < sizeof file_bytes) {
        const ssize_t count = ::read(fd, file_bytes + size, sizeof file_bytes - size);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failed = true;
        if (count <= 0) break;
        size += static_cast<std::size_t>(count);
    }
    char extra = 0;
    const bool longer = !failed && size == sizeof file_bytes && ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (failed || longer || !parse_recovery_copy(file_bytes, size, copy)) return false;
    // The file's name holds only a digest of the folder, and two folders could share one, so the
    // folder, file name and kind stored inside must match what was asked for.
    return copy.kind == kind && std::strcmp(copy.folder, calendar_folder) == 0 &&
           std::strcmp(copy.file_name, file_name) == 0;
}

void remove_recovery_file(const char* folder, const char* calendar_folder, const char* file_name,
                          const char* owner) {
    char path[PATH_MAX];
    // The result of unlink is dropped, so removing a copy that is already gone passes silently.
    if (copy_path(folder, calendar_folder, file_name, owner, path)) unlink(path);
}
