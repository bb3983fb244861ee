// Saving in place when only the folder is closed to the user: the old bytes stay
// recoverable through every failure, and restore_interrupted_saves puts them back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "files.h"
#include "files_test_support.h"

namespace {

// Where a save in place can fail: first while its copy is written, then while the
// file itself is.
enum class Fault {
    none,
    copy_open,
    copy_write,
    copy_fsync,
    copy_rename,
    target_open,
    target_write,
    target_short_write,
    truncate,
    target_fsync,
    target_close,
    // Not failures: the process is killed there, as a crash or a power cut would.
    kill_mid_write,
    kill_before_copy_removed,
};

// What a descriptor was opened for. Later calls get only a number, so seam_open records the kind
// and they look it up; a fault then strikes the copy or the file itself and spares other files.
enum class Kind { other, copy, target };

// The one state the seam functions share. arm resets it before each save made through the seam;
// after a fork the child changes its own copy and the parent's stays as it was.
struct Seam {
    Fault fault = Fault::none;
    int failures_left = 0;         // how many more times the fault strikes
    int temporary_errno = EACCES;  // what creating the temporary file beside the target gives
    std::map<int, Kind> kinds;
    int target_writes = 0;
} seam;

// Uses up one strike each time it answers true. With failures_left 1 the first matching call fails
// and a repeat succeeds, so the save's own repair can work; with 1000 the repair fails too. Ask it
// last in a condition, or a strike is spent on a call that does not fail.
bool strikes(Fault fault) {
    if (seam.fault != fault || seam.failures_left == 0) return false;
    --seam.failures_left;
    return true;
}

Kind kind_of(int fd) {
    const auto found = seam.kinds.find(fd);
    return found == seam.kinds.end() ? Kind::other : found->second;
}

// Takes the bare name or a path ending in "/CAL3.90", which has 8 characters: "closed/CAL3.90" has
// 14, so the comparison starts at index 6. The length check comes first so that the pointer cannot
// land before the string.
bool is_target(const char* path) {
    const std::size_t length = std::strlen(path);
    return std::strcmp(path, "CAL3.90") == 0 ||
           (length > 8 && std::strcmp(path + length - 8, "/CAL3.90") == 0);
}

// In each failing return the comma sets errno first and then gives -1, as the real call does on an
// error.
int seam_open(const char* path, int flags, unsigned mode) {
    // The folder of the file is closed to the user.
    if (std::strstr(path, ".kalviro-") != nullptr) return errno = seam.temporary_errno, -1;
    const bool copy = std::strstr(path, "/saves/") != nullptr;
    const bool target = is_target(path) && (flags & O_ACCMODE) == O_WRONLY;
    if (copy && (flags & O_CREAT) != 0 && strikes(Fault::copy_open)) return errno = ENOSPC, -1;
    if (target && strikes(Fault::target_open)) return errno = EIO, -1;
    const int fd = posix_file_system_calls.open(path, flags, mode);
    // Recorded for every open, Kind::other included, because the system reuses descriptor numbers
    // and a stale kind would send a fault to the wrong file. A copy counts only while it is being
    // created, and the target only when opened for writing alone.
    if (fd >= 0)
        seam.kinds[fd] = copy && (flags & O_CREAT) != 0 ? Kind::copy
                         : target                       ? Kind::target
                                                        : Kind::other;
    return fd;
}

long seam_write(int fd, const void* bytes, std::size_t size) {
    const Kind kind = kind_of(fd);
    if (kind == Kind::copy && strikes(Fault::copy_write)) return errno = ENOSPC, -1;
    if (kind == Kind::target) {
        ++seam.target_writes;
        if (strikes(Fault::target_write)) return errno = ENOSPC, -1;
        // Looks at failures_left directly, because the half write must not use up the only strike.
        // With one strike and 100 bytes offered, 50 go through, the second write fails with EFBIG,
        // and later writes succeed.
        if (seam.fault == Fault::target_short_write && seam.failures_left > 0) {
            // Half of the first write goes through, then the disk is full.
            if (seam.target_writes == 1) return posix_file_system_calls.write(fd, bytes, size / 2);
            --seam.failures_left;
            return errno = EFBIG, -1;
        }
        // If all 5000 new bytes come in one write over 3000 old ones, 2500 new bytes now stand
        // before the last 500 old ones. SIGKILL cannot be caught, so the child gets no chance to
        // clean up.
        if (seam.fault == Fault::kill_mid_write) {
            posix_file_system_calls.write(fd, bytes, size / 2);
            raise(SIGKILL);
        }
    }
    return posix_file_system_calls.write(fd, bytes, size);
}

int seam_fsync(int fd) {
    const Kind kind = kind_of(fd);
    if (kind == Kind::copy && strikes(Fault::copy_fsync)) return errno = EIO, -1;
    if (kind == Kind::target && strikes(Fault::target_fsync)) return errno = EIO, -1;
    return posix_file_system_calls.fsync(fd);
}

// The entry is erased before the real close, after which the number may belong to another file.
// The real close runs even when the fault strikes, so a failing close leaves no descriptor open.
int seam_close(int fd) {
    const Kind kind = kind_of(fd);
    seam.kinds.erase(fd);
    const int result = posix_file_system_calls.close(fd);
    if (kind == Kind::target && strikes(Fault::target_close)) return errno = EIO, -1;
    return result;
}

int seam_rename(const char* from, const char* to) {
    if (std::strstr(to, "/saves/") != nullptr && strikes(Fault::copy_rename))
        return errno = EXDEV, -1;
    return posix_file_system_calls.rename(from, to);
}

// Kills the process when the finished copy is about to be removed. Names with ".copy.tmp" are let
// through, since removing a half-written copy is a different step.
int seam_unlink(const char* path) {
    if (seam.fault == Fault::kill_before_copy_removed && std::strstr(path, "/saves/") != nullptr &&
        std::strstr(path, ".copy.tmp") == nullptr)
        raise(SIGKILL);
    return posix_file_system_calls.unlink(path);
}

int seam_truncate(int fd, long long length) {
    if (kind_of(fd) == Kind::target && strikes(Fault::truncate)) return errno = EIO, -1;
    return posix_in_place_calls.truncate(fd, length);
}

// Matched to the members by position, so the functions must stand in the order FileSystemCalls
// declares them. Reading has no fault and goes straight to the real call.
const FileSystemCalls seam_calls{seam_open,
                                 seam_write,
                                 seam_fsync,
                                 seam_close,
                                 seam_rename,
                                 seam_unlink,
                                 posix_file_system_calls.read};
const InPlaceCalls seam_in_place{seam_truncate};

// Resets everything, not just the two settings: descriptor kinds and the write count are
// forgotten, and temporary_errno is EACCES again. A test that wants another errno must set it
// after this call.
void arm(Fault fault, int times) {
    seam = {};
    seam.fault = fault;
    seam.failures_left = times;
}

ino_t inode_of(const char* path) {
    struct stat info {};
    stat(path, &info);
    return info.st_ino;
}

// A save in place of new_bytes over old_bytes, run in a child that the seam kills at
// fault; returns how the child ended.
int killed_save(Fault fault, const std::string& new_bytes) {
    const pid_t child = fork();
    if (child == 0) {
        arm(fault, 1);
        replace_file("CAL3.90", new_bytes.data(), new_bytes.size(), seam_calls, seam_in_place);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that reached _exit gives -1, so a kill that never struck cannot pass for SIGKILL.
    // The child has been waited for by now, so the pid of the killed save no longer names a
    // running process.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

using InPlaceSaveTest = SaveTest;

TEST_F(InPlaceSaveTest, ClosedFolderIsSavedInPlaceAndLeavesNoCopy) {
    // Only the two errors that mean missing permission lead to a save in place. With ENOSPC or
    // EROFS the save must fail and leave the 3000 old bytes untouched.
    const struct {
        int temporary_errno;
        bool in_place;
    } cases[] = {{EACCES, true}, {EPERM, true}, {ENOSPC, false}, {EROFS, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.temporary_errno));
        write_file("CAL3.90", std::string(3000, 'o'));
        const ino_t before = inode_of("CAL3.90");
        arm(Fault::none, 0);
        seam.temporary_errno = c.temporary_errno;
        const std::string new_bytes = "new month\r\n";
        EXPECT_EQ(
            replace_file("CAL3.90", new_bytes.data(), new_bytes.size(), seam_calls, seam_in_place),
            c.in_place);
        EXPECT_EQ(file_bytes("CAL3.90"), c.in_place ? new_bytes : std::string(3000, 'o'));
        // A rename over the file would have put another inode under its name.
        EXPECT_EQ(inode_of("CAL3.90"), before);
        EXPECT_EQ(save_copies(), std::vector<std::string>{});
        EXPECT_EQ(folder_names(), std::vector<std::string>{"CAL3.90"});
    }
}

TEST_F(InPlaceSaveTest, MissingFileInClosedFolderIsNotCreated) {
    // EACCES is what otherwise leads to a save in place; with no file there to overwrite, the save
    // must fail rather than create one.
    arm(Fault::none, 0);
    EXPECT_FALSE(replace_file("CAL3.90", "new", 3, seam_calls, seam_in_place));
    EXPECT_EQ(folder_names(), std::vector<std::string>{});
}

TEST_F(InPlaceSaveTest, FailureAtAnyStepKeepsTheOldBytesRecoverable) {
    const struct {
        Fault fault;
        const char* name;
        bool touches_file;  // the step comes after the copy is complete
    } cases[] = {
        {Fault::copy_open, "copy open", false},
        {Fault::copy_write, "copy write", false},
        {Fault::copy_fsync, "copy fsync", false},
        {Fault::copy_rename, "copy rename", false},
        {Fault::target_open, "open for writing", true},
        {Fault::target_write, "write", true},
        {Fault::target_short_write, "short write", true},
        {Fault::truncate, "truncate", true},
        {Fault::target_fsync, "fsync", true},
        {Fault::target_close, "close", true},
    };
    // Both a longer and a shorter new content, so that putting the old bytes back
    // must cut off what the new ones left beyond them.
    const std::string old_bytes(3000, 'o');
    const std::string contents[] = {std::string(9000, 'n'), std::string(100, 'n')};
    for (const auto& c : cases) {
        for (const auto& new_bytes : contents) {
            // Once: the save puts the old bytes back itself. Every time: its own
            // repair fails too, and the copy stays for the next start.
            for (const int times : {1, 1000}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(new_bytes.size()) +
                             " bytes, failing " + std::to_string(times) + " times");
                write_file("CAL3.90", old_bytes);
                arm(c.fault, times);
                EXPECT_FALSE(replace_file("CAL3.90", new_bytes.data(), new_bytes.size(), seam_calls,
                                          seam_in_place));
                // The copy outlives the save only if it was complete and the repair failed as
                // well. An fsync of the file that fails once leaves no copy, one that fails 1000
                // times leaves one, and a failed copy write leaves none either way.
                const bool copy_kept = c.touches_file && times > 1;
                EXPECT_EQ(save_copies().size(), copy_kept ? 1u : 0u);
                // While a copy is kept, the file may hold a mix of old and new bytes, so it is
                // compared only after restoring.
                if (!copy_kept) {
                    EXPECT_EQ(file_bytes("CAL3.90"), old_bytes);
                }
                arm(Fault::none, 0);
                restore_interrupted_saves();
                EXPECT_EQ(file_bytes("CAL3.90"), old_bytes);
                EXPECT_EQ(save_copies(), std::vector<std::string>{});
                // No temporary file; the lock file restoring took may stay.
                for (const auto& name : folder_names())
                    EXPECT_TRUE(name == "CAL3.90" || name == ".kalviro.lock") << name;
            }
        }
    }
}

TEST_F(InPlaceSaveTest, SaveKilledMidWriteIsUndoneAtNextStart) {
    const std::string old_bytes(3000, 'o');
    write_file("CAL3.90", old_bytes);
    ASSERT_EQ(killed_save(Fault::kill_mid_write, std::string(5000, 'n')), SIGKILL);
    // The kill really left a damaged file and the copy of its killed save.
    ASSERT_NE(file_bytes("CAL3.90"), old_bytes);
    ASSERT_EQ(save_copies().size(), 1u);
    restore_interrupted_saves();
    EXPECT_EQ(file_bytes("CAL3.90"), old_bytes);
    EXPECT_EQ(save_copies(), std::vector<std::string>{});
}

TEST_F(InPlaceSaveTest, SaveKilledAfterItsWriteFinishedKeepsTheNewContent) {
    write_file("CAL3.90", std::string(3000, 'o'));
    const std::string new_bytes(5000, 'n');
    // At this kill the file is complete while the copy still holds the old bytes. Restoring must
    // tell this from a half-written file, or it would undo a finished save.
    ASSERT_EQ(killed_save(Fault::kill_before_copy_removed, new_bytes), SIGKILL);
    ASSERT_EQ(save_copies().size(), 1u);
    restore_interrupted_saves();
    EXPECT_EQ(file_bytes("CAL3.90"), new_bytes);
    EXPECT_EQ(save_copies(), std::vector<std::string>{});
}

// A copy left by a killed save; returns its path.
std::string left_copy(const std::string& copies_folder) {
    write_file("CAL3.90", std::string(3000, 'o'));
    killed_save(Fault::kill_mid_write, std::string(5000, 'n'));
    const auto names = names_in(copies_folder);
    // Empty unless the folder holds exactly one name, so callers check the path before they use
    // it.
    return names.size() == 1 ? copies_folder + "/" + names[0] : std::string();
}

TEST_F(InPlaceSaveTest, DamagedCopyIsIgnoredAndLeftAlone) {
    // The offsets land on single characters: "\nold " is 5 long, so + 5 is the first digit of the
    // length, and "target " is 7 long, so + 7 is the slash, which turns "/a/b" into ".a/b".
    const struct {
        const char* name;
        void (*damage)(std::string& copy);
    } cases[] = {
        {"old byte changed", [](std::string& copy) { copy[copy.size() - 100] ^= 1; }},
        {"last byte cut", [](std::string& copy) { copy.pop_back(); }},
        {"byte added", [](std::string& copy) { copy.push_back('\n'); }},
        {"cut in the header", [](std::string& copy) { copy.resize(30); }},
        {"empty", [](std::string& copy) { copy.clear(); }},
        {"first line changed", [](std::string& copy) { copy[0] = 'K'; }},
        {"length not a number",
         [](std::string& copy) { copy.replace(copy.find("\nold ") + 5, 1, "x"); }},
        {"relative target",
         [](std::string& copy) { copy.replace(copy.find("target /") + 7, 1, "."); }},
    };
    const std::string copies_folder = state + "/kalviro/saves";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy_path = left_copy(copies_folder);
        ASSERT_FALSE(copy_path.empty());
        std::string copy = file_bytes(copy_path);
        c.damage(copy);
        write_file(copy_path, copy);
        // This is the half-written content of the killed save; finding it unchanged afterwards
        // shows that nothing was put back from the bad copy.
        const std::string damaged_file = file_bytes("CAL3.90");
        restore_interrupted_saves();
        EXPECT_EQ(file_bytes("CAL3.90"), damaged_file);
        EXPECT_EQ(file_bytes(copy_path), copy);
        // Otherwise the next left_copy would find two names and give no path.
        unlink(copy_path.c_str());
    }
}

// Where others could once write the state folder, a copy there need not be the
// program's: only its own copy, onto a file of the user's own, is acted on.
TEST_F(InPlaceSaveTest, APlantedCopyOrOneOntoAForeignFileIsLeftAlone) {
    constexpr uid_t other_id = 12345;
    // The copy's bytes stay intact here. Each case changes one thing around them: the copy's owner
    // or mode, the file's owner, or a link standing in place of either.
    const struct {
        const char* name;
        void (*plant)(const std::string& copy_path);
    } cases[] = {
        {"a copy of another user's",
         [](const std::string& copy) { ASSERT_EQ(chown(copy.c_str(), other_id, other_id), 0); }},
        {"a copy others may read", [](const std::string& copy) { chmod(copy.c_str(), 0644); }},
        {"a link to a copy",
         [](const std::string& copy) {
             const std::string real = copy + ".real";
             ASSERT_EQ(rename(copy.c_str(), real.c_str()), 0);
             ASSERT_EQ(symlink(real.c_str(), copy.c_str()), 0);
         }},
        {"a copy onto a link",
         [](const std::string&) {
             ASSERT_EQ(rename("CAL3.90", "victim"), 0);
             ASSERT_EQ(symlink("victim", "CAL3.90"), 0);
         }},
        {"a copy onto another user's file",
         [](const std::string&) { ASSERT_EQ(chown("CAL3.90", other_id, other_id), 0); }},
    };
    const std::string copies_folder = state + "/kalviro/saves";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left. A second name among the copies would make left_copy
        // give no path, and a CAL3.90 that is still a link would send its write into victim;
        // unlink removes the link itself.
        std::filesystem::remove_all(copies_folder);
        unlink("CAL3.90");
        unlink("victim");
        const std::string copy_path = left_copy(copies_folder);
        ASSERT_FALSE(copy_path.empty());
        c.plant(copy_path);
        const std::string damaged = file_bytes("CAL3.90");
        restore_interrupted_saves();
        EXPECT_EQ(file_bytes("CAL3.90"), damaged);
        struct stat left {};
        EXPECT_EQ(lstat(copy_path.c_str(), &left), 0) << "the copy was removed";
    }
}

TEST_F(InPlaceSaveTest, CopyOfASaveStillRunningIsLeftAlone) {
    const std::string copies_folder = state + "/kalviro/saves";
    const std::string copy_path = left_copy(copies_folder);
    ASSERT_FALSE(copy_path.empty());
    // The same copy as if the parent of this test, which is alive, were saving.
    const std::string name = names_in(copies_folder)[0];
    // The first 17 characters are the 16 before the dash and the dash; the saving process's pid
    // follows. With parent 77, "0123456789abcdef-4242.copy" becomes "0123456789abcdef-77.copy",
    // and the content stays the same.
    const std::string live =
        copies_folder + "/" + name.substr(0, 17) + std::to_string(getppid()) + ".copy";
    ASSERT_EQ(rename(copy_path.c_str(), live.c_str()), 0);
    const std::string damaged_file = file_bytes("CAL3.90");
    restore_interrupted_saves();
    EXPECT_EQ(file_bytes("CAL3.90"), damaged_file);
    EXPECT_TRUE(file_exists(live));
}

TEST_F(InPlaceSaveTest, StartRemovesHalfWrittenCopiesOfEndedSavesOnly) {
    const std::string copies_folder = state + "/kalviro/saves";
    std::filesystem::create_directories(copies_folder);
    // The first two names differ only in the pid, so whether that process still runs is all that
    // can decide between them.
    const std::string stale = "0123456789abcdef-" + std::to_string(dead_pid()) + ".copy.tmp";
    const std::string live = "0123456789abcdef-" + std::to_string(getppid()) + ".copy.tmp";
    const std::string foreign = "notes.txt";
    for (const auto& name : {stale, live, foreign}) write_file(copies_folder + "/" + name, "x");
    restore_interrupted_saves();
    EXPECT_EQ(names_in(copies_folder), (std::vector<std::string>{live, foreign}));
}

// The real thing, as a user who may write the file but not its folder.
TEST_F(InPlaceSaveTest, UnprivilegedUserSavesFileInClosedFolderInPlace) {
    // The user must be able to pass through the test folder and to own the state folder, where the
    // copy goes. The closed folder stays with its maker at 0755, so the user can enter it but
    // create nothing there.
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(chown(state.c_str(), nobody_id, nobody_id), 0);
    ASSERT_EQ(mkdir("closed", 0755), 0);
    write_file("closed/CAL3.90", "old month");
    write_file("closed/CAL4.90", "old month");
    ASSERT_EQ(chown("closed/CAL3.90", nobody_id, nobody_id), 0);
    ASSERT_EQ(chmod("closed/CAL4.90", 0644), 0);  // root's: not the user's to write
    const ino_t before = inode_of("closed/CAL3.90");

    // Three outcomes packed as bits into one result: 1 means only the writable file was saved, 3
    // would mean the read-only one was too. No seam is passed, so these saves meet the real
    // permissions.
    const int results = run_as_nobody([] {
        const bool writable = replace_file("closed/CAL3.90", "new month", 9);
        const bool read_only = replace_file("closed/CAL4.90", "new month", 9);
        const bool missing = replace_file("closed/CAL5.90", "new month", 9);
        return (writable ? 1 : 0) | (read_only ? 2 : 0) | (missing ? 4 : 0);
    });
    EXPECT_EQ(results, 1);
    EXPECT_EQ(file_bytes("closed/CAL3.90"), "new month");
    EXPECT_EQ(inode_of("closed/CAL3.90"), before);
    EXPECT_EQ(file_bytes("closed/CAL4.90"), "old month");
    EXPECT_EQ(names_in("closed"), (std::vector<std::string>{"CAL3.90", "CAL4.90"}));
    EXPECT_EQ(save_copies(), std::vector<std::string>{});
}

}  // namespace
