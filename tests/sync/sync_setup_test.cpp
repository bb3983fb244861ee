/*
 * Checks that setup text is parsed into a SyncSetup or refused with a reason, and that formatted
 * settings parse back to the same values.
 */
#include <gtest/gtest.h>

#include <string>

#include "sync_internal.h"

namespace {

TEST(SyncSetupFile, ReadsItsKeysAndRefusesPasswords) {
    // The second case shows that collection fills url too, that spaces around = are optional and
    // that comments, blank lines and CRLF are accepted. A password-command is allowed where a
    // password is not.
    struct Case {
        const char* text;
        bool ok;
        const char* url;
        const char* user;
        const char* why;
    } cases[] = {
        {"url = https://cal.example.org/ann/\nuser = ann\n", true, "https://cal.example.org/ann/",
         "ann", ""},
        {"# a comment\n\ncollection=https://h/c/\r\npassword-command = pass show cal\n", true,
         "https://h/c/", "", ""},
        {"password = hunter2\n", false, "", "", "never kept in a file"},
        {"colour = blue\n", false, "", "", "unknown key colour"},
        {"url https://h/\n", false, "", "", "no key = value"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so no value carries over from the one before.
        SyncSetup setup;
        std::string why;
        EXPECT_EQ(parse_setup(c.text, setup, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(setup.url, c.url);
            EXPECT_EQ(setup.user, c.user);
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            // The reason may be shown to the user, so it must not repeat the password.
            EXPECT_EQ(why.find("hunter2"), std::string::npos);
        }
    }
}

TEST(SyncSetupFile, WhatIsWrittenReadsBack) {
    // The fourth field stays empty and is not compared afterwards.
    SyncSetup setup{"/home/ann/cal", "https://h/c/", "ann", "", "/etc/my-ca.pem"};
    SyncSetup back;
    std::string why;
    ASSERT_TRUE(parse_setup(format_setup(setup), back, why)) << why;
    EXPECT_EQ(back.folder, setup.folder);
    EXPECT_EQ(back.url, setup.url);
    EXPECT_EQ(back.user, setup.user);
    EXPECT_EQ(back.ca_file, setup.ca_file);
}

}  // namespace
