// Code page 437 to UTF-8 and back.
#include <gtest/gtest.h>

#include <string>

#include "cp437.h"

namespace {

std::string to_utf8(const std::string& cp437, std::size_t capacity = 256) {
    char out[256];
    const std::size_t length = cp437_to_utf8(cp437.data(), cp437.size(), out, capacity);
    EXPECT_EQ(length, std::string(out).size());
    return out;
}

std::string to_cp437(const std::string& utf8, std::size_t capacity = 200) {
    char out[256];
    const std::size_t length = utf8_to_cp437(utf8.data(), utf8.size(), out, capacity);
    return std::string(out, length);
}

TEST(Cp437ToUtf8, ShowsEachByteAsItsGlyph) {
    struct Case {
        std::string cp437;
        const char* utf8;
    } cases[] = {
        {"Dentist", "Dentist"},
        {"Caf\x82", "Café"},
        {"\xAB day", "½ day"},
        {"\xB3\xC4\xC5\xDA", "│─┼┌"},
        {std::string("a\0b", 3), "a b"},  // a zero byte shows blank
        {"\x01\x1A", "☺→"},               // control bytes have glyphs too
        {"\x7F", "⌂"},
        {"\xFF", "\u00A0"},
        {"\xE1\xE3", "ßπ"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(c.cp437), c.utf8) << c.utf8;
}

TEST(Cp437ToUtf8, NeverCutsACharacter) {
    // "a│" is 1 + 3 bytes: with room for four bytes and the zero, the glyph is left out.
    EXPECT_EQ(to_utf8("a\xB3", 4), "a");
    EXPECT_EQ(to_utf8("a\xB3", 5), "a│");
    EXPECT_EQ(to_utf8("\x82\x82", 4), "é");
}

TEST(Utf8ToCp437, TakesWhatCodePage437HasAndMarksTheRest) {
    struct Case {
        const char* utf8;
        std::string cp437;
    } cases[] = {
        {"Café ½", "Caf\x82 \xAB"},
        {"│─┼", "\xB3\xC4\xC5"},
        {"β", "\xE1"},         // a look-alike of ß
        {"snow ☃", "snow ?"},  // no such glyph
        {"€5", "?5"},
        {"😀!", "?!"},             // four bytes, one character
        {"a\tb\r\nc", "a b  c"},  // white space becomes blanks
        {"\x01x\x7F", "?x?"},     // control characters would break a page file
        {"☺", "?"},               // a glyph of a control byte is still no character to write
        {"\xC3", "?"},            // cut short
        {"\xC3(", "?("},
        {"\xC0\xAF", "?"},        // overlong
        {"\xED\xA0\x80z", "?z"},  // a surrogate
        {"\xFF\xFEok", "??ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_cp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Utf8ToCp437, StopsAtCapacity) {
    EXPECT_EQ(to_cp437("Dentist", 3), "Den");
    EXPECT_EQ(to_cp437("éééé", 2), "\x82\x82");
}

TEST(Cp437AndUtf8, EveryPrintableByteComesBack) {
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;  // DEL: its glyph stands for a byte no page is typed with
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(to_cp437(to_utf8(one)), one) << byte;
    }
}

}  // namespace
