// Files: opening the files a user may have put anything at, reading them as CR LF
// text within a byte bound, and saving them whole so that no failure or crash ever
// leaves a half-written file: through symbolic links to the file they lead to, in
// place (with a recovery copy) where only the folder is closed, under a folder lock
// shared by every copy of the program. Save copies go into the state folder, which this
// room finds and checks (state.h names what else stands there).
//
// Text positions: line 0 is the first line of the data, column 0 its first
// character. The module knows nothing of months or pages.
#pragma once

#include <dirent.h>

#include <climits>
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
// file gets 0666 less the umask; a replaced one keeps its permissions, and the
// temporary file is never readable by more users than the final one. Stale
// temporary files of earlier, killed saves of the same path are removed.
//
// A path that is a symbolic link saves the file it leads to (resolve_save_target)
// and the link stays. A file the user may not write is refused as opening it for
// writing would be. A writable file in a folder the user may not write is written
// in place, its old bytes first kept in a save copy (see "Saving in place").
bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls = posix_file_system_calls);

// A run of many saves (an import writes hundreds of files into one folder): between
// these two, the fsync of the folder after each rename, which makes the rename last
// through a crash, is owed instead, and made once for each folder at the end. A crash
// before then keeps the old file (or none) where a rename did not last, so a previous
// good file is never lost, only saves not yet said to be done.
void start_saving_many();
void finish_saving_many();
// Removes the temporary files that saves into folder left when they were killed
// half-way, whatever file they were saving: only those of processes that are gone,
// and only while no save holds the folder's lock (a save on another machine sharing
// the folder has a pid unknown here). Nothing is made in folder when it holds none.
void remove_stale_temporary_files_in(const char* folder);

// 64-bit FNV-1a of size bytes, continuing from hash (the offset basis by default): the
// digest that names lock files, save copies and recovery copies, and checks them.
uint64_t fnv1a_64(const void* bytes, std::size_t size, uint64_t hash = 0xcbf29ce484222325ull);

// Reads a small regular file whole into bytes, at most capacity of them, and returns
// how many; -1 (errno set) when path is no regular file that opens or a read fails.
// Interrupted reads are retried.
long read_small_file(const char* path, char* bytes, std::size_t capacity);

// One line of bytes in memory: its first character and its length, without the LF.
struct ByteLine {
    const char* text;
    std::size_t length;
};

// Takes the line of size bytes that starts at at, up to its LF or the end of the bytes,
// and moves at past it: how the program's own small state files are read line by line.
// False, line untouched, when no byte is left.
bool next_byte_line(const char* bytes, std::size_t size, std::size_t& at, ByteLine& line);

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
    bool* after_mark;  // when set: whether any byte follows the 1Ah that ended reading
};

// Reads the file open on fd from where it stands, up to text_byte_bound bytes, into
// sink, and says why it stopped. Interrupted reads are retried.
TextEnd read_text(int fd, const TextSink& sink,
                  const FileSystemCalls& calls = posix_file_system_calls);

// The same for bytes already in memory (at most text_byte_bound of them count).
TextEnd read_text_bytes(const char* bytes, std::size_t size, const TextSink& sink);

// ---- Where a save goes ---------------------------------------------------------

// The file a save of path writes: path itself, or, when path is a symbolic link, the
// file at the end of its chain of links, a relative link counting from the folder of
// the link that holds it. A dangling link gives the name the save creates. A link
// is followed only when it is the user's or root's, or its folder is writable by
// nobody but that folder's owner. False when a link is not followed (errno EACCES),
// the chain loops or runs longer than the system allows, or a name overflows.
bool resolve_save_target(const char* path, char (&target)[PATH_MAX]);

// ---- Locking a folder for a save -----------------------------------------------

// Held while one copy of the program saves into a folder, so that two copies never
// interleave their saves. The lock dies with the process, so a crashed copy never
// blocks the next.
struct FolderLock {
    int fd;  // the open lock file, -1 when no lock is held
};

enum class LockResult : uint8_t {
    held,      // the lock is held until unlock_folder
    no_place,  // no lock file could be opened anywhere: save without a lock
    busy,      // another process held the lock for the whole timeout
};

// Takes the exclusive lock of the folder holding target (a path from
// resolve_save_target): flock on "<folder>/.kalviro.lock", made 0666 less the umask
// and never removed; where the folder cannot hold one, on
// "$XDG_RUNTIME_DIR/kalviro-<16 hex digits>.lock", named by a 64-bit FNV-1a digest of
// the folder's real path. Waits up to timeout_ms for a holder to let go.
LockResult lock_folder_of(const char* target, FolderLock& lock, int timeout_ms);

// A lock file that some process holds, in a folder others may write, and that another
// user than the user and the folder's owner owns is not waited on: it may have been
// planted to keep the user's saves out of a shared folder for good. The runtime folder's lock
// stands in, and a notice is left once: the caller says it where the user looks. nullptr when there
// is none, or it was taken.
const char* take_folder_lock_notice();

// Lets go of a held lock; nothing when none is held. The lock file stays.
void unlock_folder(FolderLock& lock);

// ---- Saving in place -----------------------------------------------------------

// The call only a save in place makes, so that a test can make it fail as well.
struct InPlaceCalls {
    int (*truncate)(int fd, long long length);
};

extern const InPlaceCalls posix_in_place_calls;

// replace_file, with the call of a save in place given too.
bool replace_file(const char* path, const void* bytes, std::size_t size,
                  const FileSystemCalls& calls, const InPlaceCalls& in_place);

// Before a save in place touches the file, the old bytes go into a save copy in
// the state folder's save_copies_name, named "<16 hex digits of the target's digest>-<pid>.copy",
// written whole and synced; it is removed once the new bytes are synced. It holds:
//   "kalviro save copy 1\n"
//   "target <absolute path of the file>\n"
//   "new <length> <digest>\n"      the content being written
//   "old <length>\n"
//   "\n"
//   the old bytes
//   "end <digest>\n"               of the old bytes
// Lengths are decimal, digests 16 lower-case hex digits of a 64-bit FNV-1a.
struct SaveCopy {
    char target[PATH_MAX];   // absolute, no line feed in it
    uint64_t new_size;       // bytes of the content being written
    uint64_t new_digest;     // of the content being written
    uint64_t old_size;       // bytes of the old content
    uint64_t old_digest;     // of the old content; 0 when only the header was read
    std::size_t old_offset;  // where the old bytes start in the copy
};

// Where the header must have ended: a copy whose header runs longer is foreign.
inline constexpr std::size_t save_copy_header_bound = PATH_MAX + 128;

// Reads a copy's header from the first size bytes of it (more than
// save_copy_header_bound of them are not looked at). False when they do not start
// with a whole, well-formed header.
bool read_save_copy_header(const char* bytes, std::size_t size, SaveCopy& copy);

// Reads the copy open on fd from where it stands: its header, then its old bytes,
// checked against their length and digest and followed by nothing. False for a
// damaged or foreign file.
bool read_save_copy(int fd, SaveCopy& copy, const FileSystemCalls& calls = posix_file_system_calls);

// Opens path for reading when it is a file the program itself wrote into its state
// folder: a regular file of the user's, mode 0600, not reached through a link; -1
// otherwise. Another user's file there could have been planted to be acted on.
int open_own_state_file(const char* path);

// Opens the lock file path of the state folder for reading and writing, made 0600 when
// missing; -1 (errno set) when it cannot be had. A file there that is not the user's,
// or a link, is no lock of the user's: what another user planted while the folder was
// open to others is removed and a lock of the user's own made in its place.
int open_state_lock(const char* path);

// Replaces the file path of the state folder with size bytes, as replace_file does but
// always as a new file of mode 0600 made without following a link (O_EXCL), renamed
// over whatever stood at path; a link there is replaced, never followed. False, with
// path as it was, on any failure.
bool replace_state_file(const char* path, const void* bytes, std::size_t size);

// Finishes what interrupted saves in place left (to be called at program start): a
// copy whose process is gone means its write may have stopped half-way. Only a copy
// open_own_state_file trusts is acted on, and only onto a target that is a regular
// file of the user's. When the
// file does not hold exactly the new content, the old bytes are put back in place
// and synced; once the file holds one or the other whole, the copy is removed. A
// damaged or foreign copy is left alone, as is a copy of a save still running in
// another process.
void restore_interrupted_saves();

// ---- The state folder ----------------------------------------------------------

// The folder for what the program keeps between runs: $XDG_STATE_HOME/kalviro (when it
// is an absolute path), or ~/.local/state/kalviro (home from HOME, else the user database), with
// "/sub" added unless sub is null or empty. With create set, the missing folders on the way are
// made 0700. False when no home can be named, the path overflows, or a folder cannot be made.
// The kalviro folder and the sub folder, where they exist, must be the user's own: one
// of another user's (or no folder) gives false, one others may write (group or world
// write bits, a write ACL) is made 0700 first; either leaves a notice. A refused folder
// leaves errno EACCES.
bool state_folder(const char* sub, char (&path)[PATH_MAX], bool create);

// The longest notice of the state folder's check, its zero included.
inline constexpr std::size_t state_notice_size = PATH_MAX + 96;

// The notice the state folder's check left, once: its first refusal ("Not using ..."),
// else its first closing ("Closed ... to other users"); the caller says it where the
// user looks. nullptr when there is none, or it was taken.
const char* take_state_folder_notice();

// The folder of save copies of saves in place, in the state folder: the files room
// alone writes there, so its name stands here rather than beside the others in state.h.
inline constexpr const char* save_copies_name = "saves";

// ---- Digests --------------------------------------------------------------------

// A 64-bit digest as the program writes it wherever it goes (the names in the state
// folder and the runtime lock, the sums of save and recovery copies, vdir tags): 16
// lower-case hex digits.
struct DigestText {
    char text[17];
};
DigestText digest_text(uint64_t digest);

// The digest of a calendar folder's absolute path (FNV-1a of its bytes, no zero), the
// name its own files in the state folder go by; digest_of is the same for any text.
uint64_t folder_digest(const char* path);
DigestText digest_of(const char* text, std::size_t size);

// ---- A calendar folder --------------------------------------------------------------

// A calendar folder held open: its real path (links resolved), by which every reader
// and writer reaches its files as "<path>/<name>", and a descriptor (O_PATH |
// O_DIRECTORY) on it, by which its entries are listed and a helper is handed the very
// folder the command line checked. The record is passed to whatever reads or writes
// the folder's files: no code leans on the process's current folder for them.
struct OpenFolder {
    char path[PATH_MAX];
    int fd;
};

// Opens the folder at path into folder; false with errno set (ENOTDIR for anything
// but a folder) and folder.fd -1 when it cannot be had.
bool open_folder(const char* path, OpenFolder& folder);

// Takes fd, a descriptor of a folder this process was handed, into folder, its path
// learnt from the descriptor; false with errno set (ENOTDIR for anything but a
// folder), fd left open, when it is none. The descriptor is closed on exec from then on.
bool take_folder(int fd, OpenFolder& folder);

// The environment variable that hands the calendar folder to a helper the program
// starts: the number of an open descriptor of it, inherited across exec.
inline constexpr const char* calendar_folder_variable = "KALVIRO_FOLDER_FD";

// Closes folder's descriptor, if it has one.
void close_folder(OpenFolder& folder);

// The path of the file name in folder, "<folder.path>/<name>"; false when it would
// not fit (errno ENAMETOOLONG).
bool path_in_folder(const OpenFolder& folder, const char* name, char (&path)[PATH_MAX]);

// A listing of folder's entries for readdir, to be closed with closedir; nullptr with
// errno set when it cannot be read.
DIR* list_folder(const OpenFolder& folder);
