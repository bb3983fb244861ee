// A calendar folder held open: its real path through links, its descriptor, and what
// stands at a folder's name but is none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "files_test_support.h"

namespace {

using OpenFolderTest = ConsoleTest;

TEST_F(OpenFolderTest, HoldsTheRealPathAndADescriptorFilesOpenRelativeTo) {
    ASSERT_EQ(mkdir("real", 0700), 0);
    ASSERT_EQ(symlink("real", "link"), 0);
    write_file("real/app01-01.27", "x\r\n");
    char here[PATH_MAX];
    ASSERT_NE(realpath(".", here), nullptr);
    OpenFolder opened{};
    ASSERT_TRUE(open_folder("link", opened));
    EXPECT_EQ(std::string(opened.path), std::string(here) + "/real");
    // Moved after opening: the record still leads to the same folder.
    ASSERT_EQ(rename("real", "moved"), 0);
    const int file = openat(opened.fd, "app01-01.27", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0);
    if (file >= 0) close(file);
    close_folder(opened);
    EXPECT_EQ(opened.fd, -1);
    close_folder(opened);  // twice is harmless
}

TEST_F(OpenFolderTest, WhatIsNoFolderIsRefusedWithItsReason) {
    write_file("plain", "x");
    ASSERT_EQ(symlink("plain", "to-plain"), 0);
    const struct {
        const char* path;
        int error;
    } cases[] = {{"plain", ENOTDIR}, {"to-plain", ENOTDIR}, {"missing", ENOENT}, {"", ENOENT}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        OpenFolder opened{};
        errno = 0;
        EXPECT_FALSE(open_folder(each.path, opened));
        EXPECT_EQ(errno, each.error);
        EXPECT_EQ(opened.fd, -1);
    }
}

// A descriptor handed over across exec: a folder's is taken with the folder's path and
// closed on the next exec; anything else is refused and left open, as it is not ours.
TEST_F(OpenFolderTest, AHandedDescriptorIsTakenOnlyWhenItIsAFolder) {
    ASSERT_EQ(mkdir("handed", 0700), 0);
    write_file("plain", "x");
    char here[PATH_MAX];
    ASSERT_NE(realpath(".", here), nullptr);

    const int handed = open("handed", O_PATH | O_DIRECTORY);  // inheritable, as exec leaves it
    ASSERT_GE(handed, 0);
    OpenFolder taken{};
    ASSERT_TRUE(take_folder(handed, taken));
    EXPECT_EQ(taken.fd, handed);
    EXPECT_EQ(std::string(taken.path), std::string(here) + "/handed");
    EXPECT_EQ(fcntl(handed, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close_folder(taken);

    const int file = open("plain", O_RDONLY);
    ASSERT_GE(file, 0);
    OpenFolder refused{};
    errno = 0;
    EXPECT_FALSE(take_folder(file, refused));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(fcntl(file, F_GETFD), 0);  // still open, and still the caller's
    close(file);

    errno = 0;
    EXPECT_FALSE(take_folder(file, refused));  // closed now
    EXPECT_EQ(errno, EBADF);
}

// A file of the folder is named by the folder's path, and the folder is listed by its
// descriptor: after the path is moved the listing still shows the folder opened.
TEST_F(OpenFolderTest, NamesItsFilesByPathAndListsItselfByDescriptor) {
    ASSERT_EQ(mkdir("cal", 0700), 0);
    write_file("cal/CAL3.90", "x");
    OpenFolder opened{};
    ASSERT_TRUE(open_folder("cal", opened));
    char path[PATH_MAX];
    ASSERT_TRUE(path_in_folder(opened, "CAL3.90", path));
    EXPECT_EQ(std::string(path), std::string(opened.path) + "/CAL3.90");
    EXPECT_EQ(file_bytes(path), "x");

    const std::string too_long(PATH_MAX, 'n');
    errno = 0;
    EXPECT_FALSE(path_in_folder(opened, too_long.c_str(), path));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(path, "");

    ASSERT_EQ(rename("cal", "moved"), 0);
    DIR* listing = list_folder(opened);
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(listing);
    EXPECT_EQ(names, std::vector<std::string>{"CAL3.90"});
    close_folder(opened);
}

}  // namespace
