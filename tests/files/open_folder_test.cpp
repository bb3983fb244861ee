// A calendar folder held open: its real path through links, its descriptor, and what
// stands at a folder's name but is none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

}  // namespace
