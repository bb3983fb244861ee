// Trimming by each caller's blank set, and a fixed field read as text.
#include "text_trim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::string_literals;

TEST(TextTrim, BothEndsByBlankSet) {
    struct Case {
        std::string text;
        std::string_view blanks;
        std::string both;
        std::string right;
    };
    const Case cases[] = {
        {"", space_blanks, "", ""},
        {"   ", space_blanks, "", ""},
        {"a", space_blanks, "a", "a"},
        {"  a b  ", space_blanks, "a b", "  a b"},
        // Spaces only: a tab or a CR is text to the calendar's fields.
        {"\ta\r", space_blanks, "\ta\r", "\ta\r"},
        {" \ta\t\r ", line_blanks, "a", " \ta"},
        // A line's own LF is not a blank of a setup line, but it is of a server's text.
        {"a\n", line_blanks, "a\n", "a\n"},
        {"\n a \r\n", white_blanks, "a", "\n a"},
        {" \r\n\t", white_blanks, "", ""},
        // A field's padding: spaces and NULs at either end, a NUL inside kept.
        {"\0 ab\0c \0\0"s, field_blanks, "ab\0c"s, "\0 ab\0c"s},
        {"\0\0"s, field_blanks, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimmed(c.text, c.blanks), c.both) << '"' << c.text << '"';
        EXPECT_EQ(right_trimmed(c.text, c.blanks), c.right) << '"' << c.text << '"';
    }
}

TEST(TextTrim, FieldEndsAtItsFirstNulOrItsSize) {
    struct Case {
        std::string bytes;
        std::size_t size;
        std::string text;
    };
    const Case cases[] = {
        {"ab  ", 4, "ab"},     {"  ab", 4, "  ab"},  // leading spaces are the field's own
        {"ab \0cd"s, 6, "ab"},                       // what stands after the NUL is not read
        {"abcdef", 3, "abc"},                        // a full field has no NUL at all
        {"    ", 4, ""},       {"\0abc"s, 4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(field_text(c.bytes.data(), c.size), c.text) << '"' << c.bytes << '"';
}

TEST(TextTrim, InPlaceMovesTheTextToTheStart) {
    struct Case {
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"a", "a"}, {"\tx ", "\tx"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        trim_in_place(buffer);
        EXPECT_STREQ(buffer, c.kept) << '"' << c.text << '"';
    }
}

}  // namespace
