// Recovery files: their folder and names, the layout read back, damage and foreign
// copies refused, and the permissions they are written with.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recovery_test_support.h"

namespace {

const std::string some_folder = "/home/ann/calendar";
// Sixteen lower-case hexadecimal digits, the form an owner must have: the naming tests below see
// upper case, fifteen digits and seventeen refused.
constexpr const char* owner = "0123456789abcdef";  // a running copy's name

// The base is the month as built and the edited text differs from it in one note. Cell 18 is the
// 15th: March 1990 begins on a Thursday, cell 4 when weeks start on Sunday, and 4 + 14 = 18. The
// base is marked as having been a file.
RecoveryCopy month_copy(const std::string& folder = some_folder) {
    const std::tm date = march_15_1990();
    MonthGrid base;
    build_month(date, base);
    return make_copy(RecoveryKind::month, "CAL3.90", folder, true, month_bytes(base),
                     month_bytes(month_with(date, 18, 1, "Dentist")));
}

// Here the base is the model page and is marked as not having been a file, so together with
// month_copy both kinds and both base states are covered.
RecoveryCopy page_copy(const std::string& folder = some_folder) {
    const std::tm date = march_15_1990();
    const DayPage base = model_page(date);
    DayPage edited = base;
    // A hexadecimal escape takes in every hex digit that follows it. The 'y' and the blank after
    // each \xB3 are not hex digits, so they end it; text starting with a letter from a to f there
    // would need a split string.
    set_page_line(edited, 4, "11:45 am\xB3y\xB3 Dentist");
    return make_copy(RecoveryKind::page, "app03-15.90", folder, false, page_bytes(base),
                     page_bytes(edited));
}

// Leading zeros are kept, so the result has sixteen digits whatever the value; the array has one
// more place for the terminating zero.
std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The hash is part of the name of each recovery file, so a changed hash would look for existing
// copies under other names and not find them.
TEST(RecoveryNaming, HashIsFnv1a64) {
    // The published test vectors of the 64-bit FNV-1a hash.
    struct Case {
        std::string text;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const Case& c : cases) EXPECT_EQ(fnv1a_64(c.text.data(), c.text.size()), c.hash) << c.text;
}

TEST(RecoveryNaming, NameIsTheFolderHashTheFileNameAndTheOwner) {
    const std::string hash = hex(fnv1a_64(some_folder.data(), some_folder.size()));
    char name[recovery_file_name_size];
    ASSERT_TRUE(recovery_file_name(some_folder.c_str(), "CAL3.90", owner, name));
    EXPECT_EQ(std::string(name), hash + "-CAL3.90." + owner + ".rec");
    // Without an owner: the name copies had before each running copy had its own.
    ASSERT_TRUE(recovery_file_name(some_folder.c_str(), "CAL3.90", "", name));
    EXPECT_EQ(std::string(name), hash + "-CAL3.90.rec");

    char other[recovery_file_name_size];
    ASSERT_TRUE(recovery_file_name("/home/ann/calendar2", "CAL3.90", "", other));
    EXPECT_NE(std::string(name), std::string(other)) << "two folders share their copies' names";
    ASSERT_TRUE(recovery_file_name(some_folder.c_str(), "app03-15.90", "", other));
    const std::string page_copy_name = other;
    EXPECT_EQ(page_copy_name.size(), 16 + std::string("-app03-15.90.rec").size()) << other;
    // The first character that is no hex digit stands at index 16, so the hash fills exactly the
    // first sixteen places and is padded when it is small.
    EXPECT_EQ(page_copy_name.find_first_not_of("0123456789abcdef"), 16u) << other;
    EXPECT_EQ(page_copy_name.substr(16), "-app03-15.90.rec");
    // The longest file name with an owner still fits.
    const std::string longest(recovery_name_limit - 1, 'x');
    EXPECT_TRUE(recovery_file_name(some_folder.c_str(), longest.c_str(), owner, other));
}

TEST(RecoveryNaming, NamesThatCouldLeaveTheFolderAreRefused) {
    // One character more than the longest name accepted in the test above, so the two tests hold
    // the limit from both sides.
    const std::string too_long(recovery_name_limit, 'x');
    for (const char* file_name : {"", "../CAL3.90", "a/b", ".hidden", too_long.c_str()}) {
        char name[recovery_file_name_size];
        EXPECT_FALSE(recovery_file_name(some_folder.c_str(), file_name, owner, name)) << file_name;
    }
    // An owner is a name the program drew, never a path.
    for (const char* bad : {"../x", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0"}) {
        char name[recovery_file_name_size];
        // The four owners fail for a path, for upper case, for one digit too few and for one too
        // many. The empty owner is not among them, as it asks for the name without an owner.
        EXPECT_FALSE(recovery_file_name(some_folder.c_str(), "CAL3.90", bad, name)) << bad;
    }
}

TEST(RecoveryFile, CopiesReadBackAsWritten) {
    struct Case {
        const char* what;
        RecoveryCopy copy;
    };
    // A line end inside the folder shows that the first line feed cannot simply be taken as the
    // end of the header. The longest folder has PATH_MAX - 1 characters, which leaves room for the
    // terminating zero in PATH_MAX bytes.
    const Case cases[] = {
        {"month over its file", month_copy()},
        {"page without a file", page_copy()},
        {"folder with blanks and a line end", month_copy("/home/ann/my\ncal endar ")},
        {"longest folder", page_copy("/" + std::string(PATH_MAX - 2, 'f'))},
    };
    for (const Case& c : cases) {
        const std::string bytes = copy_file_bytes(c.copy);
        // An empty string is how copy_file_bytes refuses a copy, so there would be nothing to
        // parse.
        ASSERT_FALSE(bytes.empty()) << c.what;
        RecoveryCopy read{};
        ASSERT_TRUE(parse_recovery_copy(bytes.data(), bytes.size(), read)) << c.what;
        EXPECT_EQ(read.kind, c.copy.kind) << c.what;
        EXPECT_EQ(read.base_exists, c.copy.base_exists) << c.what;
        EXPECT_STREQ(read.file_name, c.copy.file_name) << c.what;
        EXPECT_STREQ(read.folder, c.copy.folder) << c.what;
        // This must stop the test on a mismatch, because the comparisons below read content_size
        // bytes from both copies.
        ASSERT_EQ(read.content_size, c.copy.content_size) << c.what;
        EXPECT_EQ(std::memcmp(read.base, c.copy.base, read.content_size), 0) << c.what;
        EXPECT_EQ(std::memcmp(read.edited, c.copy.edited, read.content_size), 0) << c.what;
    }
}

TEST(RecoveryFile, CopiesThatCannotBeLaidOutAreRefused) {
    RecoveryCopy wrong_size = month_copy();
    // A month copy with the size of a page: kind and size have to agree. The other two copies lack
    // only their file name or only their folder.
    wrong_size.content_size = page_file_size;
    RecoveryCopy no_name = page_copy();
    no_name.file_name[0] = '\0';
    RecoveryCopy no_folder = page_copy();
    no_folder.folder[0] = '\0';
    for (const RecoveryCopy* copy : {&wrong_size, &no_name, &no_folder})
        EXPECT_TRUE(copy_file_bytes(*copy).empty());
}

// The checksum line made again for changed bytes, so that the layout alone must
// refuse them.
std::string resealed(std::string bytes) {
    // The checksum line is "sum " with 4 characters, 16 digits and a line feed, 21 in all, and
    // covers every byte before it. The bytes given must be at least that long, or the subtraction
    // wraps round.
    const std::size_t body = bytes.size() - 21;
    char line[22];
    std::snprintf(line, sizeof line, "sum %016llx\n",
                  static_cast<unsigned long long>(fnv1a_64(bytes.data(), body)));
    return bytes.replace(body, 21, line);
}

// Every kind of damage a copy could come to, from a cut to a foreign header.
TEST(RecoveryFile, DamagedOrForeignBytesAreRefused) {
    const std::string good = copy_file_bytes(month_copy());
    // This finds the end of the header only because the folder of this copy holds no line feed.
    const std::size_t header_end = good.find('\n') + 1;
    // The index of the first byte of the checksum line. The edited text is the last content before
    // it, so content_end - 5 lies in that text.
    const std::size_t content_end = good.size() - 21;
    auto flipped = [&good](std::size_t at) {
        std::string bytes = good;
        // Turning one bit always gives a different byte. Where it strikes a checksum digit such as
        // 'a' the result is 'A', which must be refused although it stands for the same value.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        return bytes;
    };
    // The header changed and the checksum made to fit it.
    auto header = [&good](const std::string& from, const std::string& to) {
        std::string bytes = good;
        // The first match is replaced, and the header comes first in the bytes. If the header no
        // longer holds the text looked for, replace throws, so a case cannot pass without having
        // changed anything.
        bytes.replace(bytes.find(from), from.size(), to);
        return resealed(bytes);
    };
    // Sealing unchanged bytes must give them back. Otherwise every case made with resealed would
    // be refused for its checksum and would prove nothing about the layout.
    ASSERT_EQ(resealed(good), good);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Several replacements keep the length so that only one thing is wrong: "../CAL3" has the
    // seven characters the header states, and the folder with a zero byte is as long as "/ann/".
    // The length of twenty nines is more than 64 bits can hold, so a parser that let it overflow
    // could come out with a small number.
    const Case cases[] = {
        {"empty", ""},
        {"cut in the header", good.substr(0, 12)},
        {"cut after the header", good.substr(0, header_end)},
        {"cut in the base", good.substr(0, header_end + 900)},
        {"cut before the checksum", good.substr(0, content_end)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"a byte more", good + "x"},
        {"a byte of the base changed", flipped(header_end + 100)},
        {"a byte of the edited text changed", flipped(content_end - 5)},
        {"a byte of the checksum changed", flipped(good.size() - 3)},
        {"a byte more in the text", resealed(std::string(good).insert(content_end, "x"))},
        {"a byte less in the text", resealed(std::string(good).erase(content_end - 1, 1))},
        {"another version", header("kalviro-recovery 1 ", "kalviro-recovery 2 ")},
        {"another program", header("kalviro-recovery", "calviro-recovery")},
        {"unknown kind", header(" month ", " week ")},
        {"unknown base state", header(" file ", " gone ")},
        {"name length too short", header(" 7 CAL3.90", " 6 CAL3.90")},
        {"name length too long", header(" 7 CAL3.90", " 8 CAL3.90")},
        {"name length with a leading zero", header(" 7 CAL3.90", " 07 CAL3.90")},
        {"name length over the limit", header(" 7 CAL3.90", " 99999999999999999999 CAL3.90")},
        {"name with a folder", header(" 7 CAL3.90", " 7 ../CAL3")},
        {"relative folder", header(" /home/ann", " .home/ann")},
        {"zero byte in the folder", header("/ann/", std::string("/a\0n/", 5))},
        {"no line end after the header", header("calendar\n", "calendarX")},
        {"a page's kind on a month's size", header(" month ", " page ")},
        {"text that is no copy", std::string(good.size(), 'x')},
    };
    for (const Case& c : cases) {
        RecoveryCopy copy{};
        EXPECT_FALSE(parse_recovery_copy(c.bytes.data(), c.bytes.size(), copy)) << c.what;
    }
}

class RecoveryFileTest : public ConsoleTest {
  protected:
    void SetUp() override {
        // The base class goes first, since the folder used on the next line comes from it.
        ConsoleTest::SetUp();
        // Only the path is set; nothing is created. The write tests depend on write_recovery_file
        // making the missing folders, and a test that needs them beforehand makes them itself.
        recovery_folder = folder + "/state/kalviro/recovery";
    }
    // Built from the copy's own folder and file name, so a copy of another calendar folder gets
    // another path.
    std::string path_of(const RecoveryCopy& copy) const {
        char name[recovery_file_name_size];
        EXPECT_TRUE(recovery_file_name(copy.folder, copy.file_name, owner, name));
        return recovery_folder + "/" + name;
    }
    // Tells only whether a copy was accepted; what was read is dropped.
    bool read_back(RecoveryKind kind, const char* file_name, const std::string& calendar_folder) {
        RecoveryCopy copy{};
        return read_recovery_file(recovery_folder.c_str(), calendar_folder.c_str(), kind, file_name,
                                  owner, copy);
    }
    std::string recovery_folder;
};

// The mask takes off the file type and leaves the permission bits with the set-id and sticky bits,
// so an unexpected special bit fails the comparison too.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_F(RecoveryFileTest, WrittenPrivatelyIntoAFolderMadeOnTheWay) {
    // With an empty mask the modes checked below are those the program asked for, not ones the
    // user's mask happened to narrow.
    const mode_t previous_mask = umask(0);
    const RecoveryCopy copy = month_copy();
    const bool written = write_recovery_file(recovery_folder.c_str(), owner, copy);
    // The mask belongs to the whole process, so it is put back before the ASSERT, which could
    // leave the test early.
    umask(previous_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(path_of(copy)), 0600u);
    EXPECT_EQ(mode_of(recovery_folder), 0700u);
    EXPECT_EQ(file_bytes(path_of(copy)), copy_file_bytes(copy));
    EXPECT_TRUE(read_back(RecoveryKind::month, "CAL3.90", some_folder));
}

TEST_F(RecoveryFileTest, ACopyMadeReadableByOthersIsNarrowedWhenReplaced) {
    const RecoveryCopy copy = page_copy();
    ASSERT_TRUE(write_recovery_file(recovery_folder.c_str(), owner, copy));
    // Replacing the copy must not carry over the mode of the file that stood there.
    ASSERT_EQ(chmod(path_of(copy).c_str(), 0644), 0);
    ASSERT_TRUE(write_recovery_file(recovery_folder.c_str(), owner, copy));
    EXPECT_EQ(mode_of(path_of(copy)), 0600u);
}

TEST_F(RecoveryFileTest, AFolderThatCannotBeMadeFailsTheWrite) {
    // A plain file in the place of the first folder on the path makes every folder below it
    // impossible. The write has to report that and leave the file as it was.
    write_file("state", "a file where the state folder should be");
    EXPECT_FALSE(write_recovery_file(recovery_folder.c_str(), owner, month_copy()));
    EXPECT_EQ(file_bytes("state"), "a file where the state folder should be");
}

TEST_F(RecoveryFileTest, OnlyTheCopyOfThisFolderFileAndKindIsRead) {
    const RecoveryCopy copy = month_copy();
    ASSERT_TRUE(write_recovery_file(recovery_folder.c_str(), owner, copy));
    EXPECT_TRUE(read_back(RecoveryKind::month, "CAL3.90", some_folder));
    // The name of a recovery file does not contain the kind, so this asks for the very file just
    // written and only its content can refuse it. The next two calls change the file name and the
    // folder, one at a time.
    EXPECT_FALSE(read_back(RecoveryKind::page, "CAL3.90", some_folder));
    EXPECT_FALSE(read_back(RecoveryKind::month, "CAL4.90", some_folder));
    EXPECT_FALSE(read_back(RecoveryKind::month, "CAL3.90", "/home/bob/calendar"));

    // A copy of another folder under this folder's name, as a hash collision would
    // put it, is not this folder's.
    const RecoveryCopy foreign = month_copy("/home/bob/calendar");
    write_file(path_of(copy), copy_file_bytes(foreign));
    EXPECT_FALSE(read_back(RecoveryKind::month, "CAL3.90", some_folder));
}

TEST_F(RecoveryFileTest, NoCopyAtItsNameReadsAsNone) {
    const RecoveryCopy copy = page_copy();
    // Nothing has been made yet, not even the recovery folder, and that too reads as no copy.
    EXPECT_FALSE(read_back(RecoveryKind::page, "app03-15.90", some_folder));
    ASSERT_EQ(mkdir((folder + "/state").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/state/kalviro").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(recovery_folder.c_str(), 0700), 0);
    // mkdir makes one level at a time, hence the calls above. This last one puts a folder exactly
    // where the copy would be.
    ASSERT_EQ(mkdir(path_of(copy).c_str(), 0700), 0);
    EXPECT_FALSE(read_back(RecoveryKind::page, "app03-15.90", some_folder));
    remove_recovery_file(recovery_folder.c_str(), some_folder.c_str(), "app03-15.90", owner);
    EXPECT_TRUE(file_exists(path_of(copy))) << "a folder was taken for a copy";

    // A file far longer than any copy is not read whole, and is no copy.
    ASSERT_EQ(rmdir(path_of(copy).c_str()), 0);
    // The file begins with a valid copy, so only the bytes after it can make it refused, and they
    // alone already reach the limit.
    write_file(path_of(copy), copy_file_bytes(copy) + std::string(recovery_file_limit, 'x'));
    EXPECT_FALSE(read_back(RecoveryKind::page, "app03-15.90", some_folder));
}

TEST_F(RecoveryFileTest, RemovingTakesOnlyThatCopy) {
    const RecoveryCopy month = month_copy();
    const RecoveryCopy page = page_copy();
    ASSERT_TRUE(write_recovery_file(recovery_folder.c_str(), owner, month));
    ASSERT_TRUE(write_recovery_file(recovery_folder.c_str(), owner, page));
    // Both copies share the folder hash and the owner; only the file name in between tells them
    // apart.
    remove_recovery_file(recovery_folder.c_str(), some_folder.c_str(), "CAL3.90", owner);
    EXPECT_FALSE(file_exists(path_of(month)));
    EXPECT_TRUE(file_exists(path_of(page)));
}

}  // namespace
