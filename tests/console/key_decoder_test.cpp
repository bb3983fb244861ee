// The key decoder, byte by byte: every key of every terminal family, Esc and its
// timeout, split reads, garbage, unknown sequences and UTF-8.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Decoded {
    std::vector<KeyEvent> events;
    bool pending_before_timeout = false;
};

// Turns a list of events into one string, so that a single EXPECT_EQ compares kind, code, order
// and number of events at once and a failure prints both sides readably. An empty list becomes
// "(nothing)", which keeps a missing event visible in the message.
std::string describe(const std::vector<KeyEvent>& events) {
    std::string text;
    for (const auto& event : events) {
        char item[32];
        // The code passes through uint8_t because char may be signed: 0x85 would otherwise widen
        // to a negative int and print as FFFFFF85 instead of 85. The longest possible item still
        // fits the 32 bytes.
        std::snprintf(item, sizeof item, "(%d,%02Xh)", event.kind,
                      static_cast<unsigned>(static_cast<uint8_t>(event.code)));
        text += item;
    }
    return text.empty() ? "(nothing)" : text;
}

// Wraps a lone event in a list, so comparing it with a decoded list also checks the count: no
// event or a second one makes the strings differ.
std::string describe(KeyEvent event) {
    return describe(std::vector<KeyEvent>{event});
}

// Feeds the bytes one at a time, taking the events after each, then lets the Esc
// timeout pass when timeout is set.
class KeyDecoderTest : public ::testing::Test {
  protected:
    // Runs before each test. The tests that loop over cases reset again for each case, so that
    // bytes left over from a failing case cannot spoil the next one.
    void SetUp() override { key_decoder_reset(decoder); }

    // Lets no timeout pass, so an unfinished sequence stays in the decoder and the next call goes
    // on from there. The split tests rely on this: feed("\033[1") followed by feed(";5C") is one
    // key.
    std::vector<KeyEvent> feed(const std::string& bytes) {
        std::vector<KeyEvent> events;
        for (char byte : bytes) {
            // The cast keeps bytes from 80h up positive where char is signed, as the UTF-8 cases
            // need.
            key_decoder_feed(decoder, static_cast<uint8_t>(byte));
            take(events);
        }
        return events;
    }

    // Plays one read followed by a pause. Bytes that complete a key give their event during feed;
    // what is still open is settled by the timeout, either as an event (a lone Esc) or by being
    // dropped (an unfinished CSI).
    std::vector<KeyEvent> decode(const std::string& bytes) {
        std::vector<KeyEvent> events = feed(bytes);
        key_decoder_timeout(decoder);
        // A second take is needed because the timeout itself can produce an event, which would
        // otherwise turn up in the next call.
        take(events);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
        // stand in a function that returns one.
        EXPECT_FALSE(key_decoder_pending(decoder)) << "pending after the timeout";
        return events;
    }

    // Appends to the list and drains the decoder until it has nothing more. The loop matters, as
    // one byte can release two events: in C3h followed by "a", the "a" ends the broken character
    // and is also a key itself.
    void take(std::vector<KeyEvent>& events) {
        KeyEvent event{};
        while (key_decoder_next(decoder, event)) events.push_back(event);
    }

    // Googletest builds a new fixture for each test, so sequences added in one test do not reach
    // another.
    KeyDecoder decoder{};
};

// Takes an int so that tables can write codes above 7Fh plainly. The explicit cast is required,
// because braces refuse to narrow an int variable to char; the value may turn negative there, and
// describe brings it back to its byte.
KeyEvent ext(int code) {
    return {extended_key, static_cast<char>(code)};
}
// Serves for typed ASCII, for control keys such as 0Dh and for code page 437 bytes such as 82h,
// all of which arrive as character_key.
KeyEvent ch(int code) {
    return {character_key, static_cast<char>(code)};
}

// One row of the key table. The bytes are a C string and end at the first NUL, so a key that sends
// NUL cannot be a row here. The family and key texts are used only to name a failing row.
struct KeyCase {
    const char* family;
    const char* key;
    const char* bytes;
    KeyEvent expected;
};

// The keys each terminal family sends, as xterm-256color, tmux-256color,
// screen-256color, rxvt-unicode and linux describe them and as they send them with
// modifiers.
const KeyCase key_cases[] = {
    // xterm, normal cursor mode
    {"xterm", "F1", "\033OP", ext(0x3B)},
    {"xterm", "F2", "\033OQ", ext(0x3C)},
    {"xterm", "F3", "\033OR", ext(0x3D)},
    {"xterm", "F4", "\033OS", ext(0x3E)},
    {"xterm", "F5", "\033[15~", ext(0x3F)},
    {"xterm", "F6", "\033[17~", ext(0x40)},
    {"xterm", "F7", "\033[18~", ext(0x41)},
    {"xterm", "F8", "\033[19~", ext(0x42)},
    {"xterm", "F9", "\033[20~", ext(0x43)},
    {"xterm", "F10", "\033[21~", ext(0x44)},
    {"xterm", "Up", "\033[A", ext(0x48)},
    {"xterm", "Down", "\033[B", ext(0x50)},
    {"xterm", "Right", "\033[C", ext(0x4D)},
    {"xterm", "Left", "\033[D", ext(0x4B)},
    {"xterm", "Home", "\033[H", ext(0x47)},
    {"xterm", "End", "\033[F", ext(0x4F)},
    {"xterm", "Insert", "\033[2~", ext(0x52)},
    {"xterm", "Delete", "\033[3~", ext(0x53)},
    {"xterm", "PgUp", "\033[5~", ext(0x49)},
    {"xterm", "PgDn", "\033[6~", ext(0x51)},
    {"xterm", "Shift+Tab", "\033[Z", ext(0x0F)},
    {"xterm", "Ctrl+Right", "\033[1;5C", ext(0x74)},
    {"xterm", "Ctrl+Left", "\033[1;5D", ext(0x73)},
    {"xterm", "Ctrl+Shift+Right", "\033[1;6C", ext(0x74)},
    {"xterm", "Shift+Up", "\033[1;2A", ext(0x48)},
    {"xterm", "Shift+F3", "\033[1;2R", ext(0x56)},
    {"xterm", "Ctrl+F1", "\033[1;5P", ext(0x5E)},
    {"xterm", "Ctrl+PgDn", "\033[6;5~", ext(0x76)},
    {"xterm", "Shift+F5", "\033[15;2~", ext(0x58)},
    {"xterm", "F11", "\033[23~", ext(0x85)},
    {"xterm", "F12", "\033[24~", ext(0x86)},
    // xterm, application cursor and keypad mode
    {"xterm app", "Up", "\033OA", ext(0x48)},
    {"xterm app", "Down", "\033OB", ext(0x50)},
    {"xterm app", "Right", "\033OC", ext(0x4D)},
    {"xterm app", "Left", "\033OD", ext(0x4B)},
    {"xterm app", "Home", "\033OH", ext(0x47)},
    {"xterm app", "End", "\033OF", ext(0x4F)},
    {"xterm app", "keypad Enter", "\033OM", ch(0x0D)},
    {"xterm app", "keypad 7", "\033Ow", ch('7')},
    {"xterm app", "keypad +", "\033Ok", ch('+')},
    {"xterm old", "Ctrl+Right", "\033[5C", ext(0x74)},
    {"xterm old", "Ctrl+Left SS3", "\033O5D", ext(0x73)},
    {"xterm vt220", "F1", "\033[11~", ext(0x3B)},
    {"xterm vt220", "F3", "\033[13~", ext(0x3D)},
    // tmux and screen
    {"tmux", "F1", "\033OP", ext(0x3B)},
    {"tmux", "F3", "\033OR", ext(0x3D)},
    {"tmux", "Up", "\033OA", ext(0x48)},
    {"tmux", "Home", "\033[1~", ext(0x47)},
    {"tmux", "End", "\033[4~", ext(0x4F)},
    {"tmux", "PgUp", "\033[5~", ext(0x49)},
    {"tmux", "PgDn", "\033[6~", ext(0x51)},
    {"tmux", "Shift+Tab", "\033[Z", ext(0x0F)},
    {"tmux", "Ctrl+Right", "\033[1;5C", ext(0x74)},
    {"tmux", "Ctrl+Left", "\033[1;5D", ext(0x73)},
    {"screen", "Delete", "\033[3~", ext(0x53)},
    // rxvt
    {"rxvt", "F1", "\033[11~", ext(0x3B)},
    {"rxvt", "F2", "\033[12~", ext(0x3C)},
    {"rxvt", "F3", "\033[13~", ext(0x3D)},
    {"rxvt", "F4", "\033[14~", ext(0x3E)},
    {"rxvt", "Home", "\033[7~", ext(0x47)},
    {"rxvt", "End", "\033[8~", ext(0x4F)},
    {"rxvt", "Ctrl+Up", "\033Oa", ext(0x8D)},
    {"rxvt", "Ctrl+Down", "\033Ob", ext(0x91)},
    {"rxvt", "Ctrl+Right", "\033Oc", ext(0x74)},
    {"rxvt", "Ctrl+Left", "\033Od", ext(0x73)},
    {"rxvt", "Shift+Up", "\033[a", ext(0x48)},
    {"rxvt", "Shift+Left", "\033[d", ext(0x4B)},
    {"rxvt", "Ctrl+PgUp", "\033[5^", ext(0x84)},
    {"rxvt", "Shift+Delete", "\033[3$", ext(0x53)},
    {"rxvt", "Ctrl+Shift+Home", "\033[7@", ext(0x77)},
    {"rxvt", "Shift+Tab", "\033[Z", ext(0x0F)},
    {"rxvt", "PgDn", "\033[6~", ext(0x51)},
    // the linux console
    {"linux", "F1", "\033[[A", ext(0x3B)},
    {"linux", "F2", "\033[[B", ext(0x3C)},
    {"linux", "F3", "\033[[C", ext(0x3D)},
    {"linux", "F4", "\033[[D", ext(0x3E)},
    {"linux", "F5", "\033[[E", ext(0x3F)},
    {"linux", "F6", "\033[17~", ext(0x40)},
    {"linux", "Up", "\033[A", ext(0x48)},
    {"linux", "Left", "\033[D", ext(0x4B)},
    {"linux", "Home", "\033[1~", ext(0x47)},
    {"linux", "End", "\033[4~", ext(0x4F)},
    {"linux", "PgUp", "\033[5~", ext(0x49)},
    {"linux", "Shift+Tab", "\033\t", ext(0x0F)},
    // single bytes, the same everywhere
    {"any", "Tab", "\t", ch(0x09)},
    {"any", "Enter (CR)", "\r", ch(0x0D)},
    {"any", "Enter (LF)", "\n", ch(0x0D)},
    {"any", "Backspace (DEL)", "\x7F", ch(0x08)},
    {"any", "Backspace (Ctrl+H)", "\x08", ch(0x08)},
    {"any", "Esc alone", "\033", ch(0x1B)},
    {"any", "a", "a", ch(0x61)},
    {"any", "Y", "Y", ch(0x59)},
    {"any", "space", " ", ch(0x20)},
    {"any", "tilde", "~", ch(0x7E)},
    {"any", "Ctrl+A", "\x01", ch(0x01)},
};

std::string label(const KeyCase& c) {
    return std::string(c.family) + " " + c.key;
}

// Besides the plain keys this fixes how modifiers fold: Ctrl+Shift+Right (parameter 6) gives the
// same 74h as Ctrl+Right (parameter 5), and Shift+Up gives the plain 48h, while Shift+F3 has a
// code of its own, 56h instead of 3Dh.
TEST_F(KeyDecoderTest, EveryKeyOfEveryFamilyGivesOneEvent) {
    for (const auto& c : key_cases) {
        key_decoder_reset(decoder);
        const auto events = decode(c.bytes);
        EXPECT_EQ(describe(events), describe(c.expected)) << label(c);
    }
}

// Uses feed, so the event has to be there as soon as the last byte is in. A decoder that passed
// the test above only thanks to the timeout would delay each such key by the Esc wait.
TEST_F(KeyDecoderTest, SequencesFinishWithoutWaitingForTheTimeout) {
    for (const auto& c : key_cases) {
        // The conversion to std::string makes this compare the text; two const char pointers would
        // compare addresses.
        if (std::string(c.bytes) == "\033") continue;  // Esc alone needs the timeout
        key_decoder_reset(decoder);
        const auto events = feed(c.bytes);
        EXPECT_EQ(describe(events), describe(c.expected)) << label(c);
        // A key that was delivered but left bytes held would swallow or change the key after it.
        EXPECT_FALSE(key_decoder_pending(decoder)) << label(c);
    }
}

// No timeout passes between the two parts. Ctrl+Right, "\033[1;5C", has six bytes and so is cut in
// five places; after "\033[1" there must be no event but something pending, and ";5C" must then
// give 74h. Keys of one byte skip the inner loop, so Esc alone needs no exception here.
TEST_F(KeyDecoderTest, SequenceSplitAcrossReadsAtEveryByteGivesTheSameKey) {
    for (const auto& c : key_cases) {
        const std::string bytes = c.bytes;
        for (std::size_t split = 1; split < bytes.size(); ++split) {
            key_decoder_reset(decoder);
            const auto first = feed(bytes.substr(0, split));
            EXPECT_TRUE(first.empty()) << label(c) << " split " << split;
            EXPECT_TRUE(key_decoder_pending(decoder)) << label(c) << " split " << split;
            const auto second = feed(bytes.substr(split));
            EXPECT_EQ(describe(second), describe(c.expected)) << label(c) << " split " << split;
        }
    }
}

// Runs the whole table through one decoder without a reset, so each key must leave it ready for
// the next. The Esc row has to be left out: directly followed by the row "a" it would read as
// Alt+a, and both keys would be dropped.
TEST_F(KeyDecoderTest, KeysBackToBackInOneReadEachGiveTheirEvent) {
    std::string bytes;
    std::vector<KeyEvent> expected;
    for (const auto& c : key_cases) {
        if (std::string(c.bytes) == "\033") continue;  // Esc alone needs a pause after it
        bytes += c.bytes;
        expected.push_back(c.expected);
    }
    EXPECT_EQ(describe(decode(bytes)), describe(expected));
}

// Walks through the steps of decode one by one, to show that the Esc event appears after the
// timeout and not before.
TEST_F(KeyDecoderTest, EscapeNeedsTheTimeout) {
    EXPECT_TRUE(feed("\033").empty());
    EXPECT_TRUE(key_decoder_pending(decoder));
    key_decoder_timeout(decoder);
    KeyEvent event{};
    // Stops the test here when no event came, since the checks below would then only look at the
    // empty event.
    ASSERT_TRUE(key_decoder_next(decoder, event));
    EXPECT_EQ(describe(event), describe(ch(0x1B)));
    EXPECT_FALSE(key_decoder_pending(decoder));
    EXPECT_FALSE(key_decoder_next(decoder, event));
}

// A timeout on an idle decoder must not invent an Esc. In the second line "a" is delivered by its
// own byte and the timeout adds nothing to it.
TEST_F(KeyDecoderTest, TimeoutWithNothingPendingGivesNothing) {
    EXPECT_EQ(describe(decode("")), "(nothing)");
    EXPECT_EQ(describe(decode("a")), describe(ch('a')));
}

// Whether bytes belong together depends on the pause: two Esc bytes in separate reads are two
// keys, in one read a single one. After two Esc bytes the next byte decides: "x" gives Esc and x,
// while "[A" makes the whole an Alt+Up, which is dropped.
TEST_F(KeyDecoderTest, EscapeAndTimingCases) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // a timeout passes after each read
        std::vector<KeyEvent> expected;
    };
    const Case cases[] = {
        {"Esc, pause, Esc", {"\033", "\033"}, {ch(0x1B), ch(0x1B)}},
        {"Esc, pause, a", {"\033", "a"}, {ch(0x1B), ch('a')}},
        {"Esc, pause, Up", {"\033", "\033[A"}, {ch(0x1B), ext(0x48)}},
        {"Esc Esc (Alt+Esc) is one Esc", {"\033\033"}, {ch(0x1B)}},
        {"Esc Esc Esc", {"\033\033\033"}, {ch(0x1B), ch(0x1B)}},
        {"Esc Esc then a key", {"\033\033x"}, {ch(0x1B), ch('x')}},
        {"Alt+x is dropped", {"\033x"}, {}},
        {"Alt+Backspace is dropped", {"\033\x7F"}, {}},
        {"Alt+Enter is dropped", {"\033\r"}, {}},
        {"Alt+Up (xterm) is dropped", {"\033[1;3A"}, {}},
        {"Alt+Up (rxvt) is dropped", {"\033\033[A"}, {}},
        {"Alt+F1 (rxvt, SS3) is dropped", {"\033\033OP"}, {}},
        {"Alt+F1 (linux) is dropped", {"\033\033[[A"}, {}},
        {"Alt+e acute is dropped", {"\033\xC3\xA9"}, {}},
        {"unfinished CSI is dropped", {"\033[1;5"}, {}},
        {"unfinished SS3 is dropped", {"\033O"}, {}},
        {"Esc [ alone is dropped", {"\033["}, {}},
        {"unfinished linux F-key is dropped", {"\033[["}, {}},
    };
    for (const auto& c : cases) {
        key_decoder_reset(decoder);
        std::vector<KeyEvent> events;
        for (const auto& read : c.reads) {
            // Calls decode for each read, not once for the joined bytes, because the timeout
            // between the reads is what separates "\033", "a" from Alt+a.
            const auto decoded = decode(read);
            events.insert(events.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ(describe(events), describe(c.expected)) << c.name;
    }
}

// An unknown sequence is swallowed up to its final byte, and text resumes right after it: in
// "\033[6;6;6zok" the z is the final byte and only "ok" is typed. Enter, Tab, Backspace or Esc
// inside a sequence abandons it and counts itself: "\033[1\033[B" drops the first part and gives
// Down. After "\033[M" the next three bytes belong to the mouse report, even when they look like
// UTF-8.
TEST_F(KeyDecoderTest, UnknownAndBrokenSequencesNeverBecomeTypedText) {
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<KeyEvent> expected;
    };
    const Case cases[] = {
        {"unknown CSI final", "\033[1;2;3x", {}},
        {"private CSI", "\033[?25h", {}},
        {"device attributes reply", "\033[>0;276;0c", {}},
        {"many parameters", "\033[1;2;3;4;5;6;7;8~", {}},
        {"parameters longer than the buffer",
         "\033[11111111111111111111111111111111111111111~",
         {}},
        {"sub-parameters", "\033[1:5C", {}},
        {"overflowed digits, then $ as an intermediate",
         "\033[9999999999999999999999999999999999999999?$@",
         {}},
        {"unknown tilde key", "\033[99~", {}},
        {"shifted F3 of rxvt (F13)", "\033[25~", {}},
        {"cursor position report", "\033[12;5R", {}},
        {"focus in", "\033[I", {}},
        {"focus out", "\033[O", {}},
        {"keypad 5", "\033[E", {}},
        {"unknown SS3", "\033Oz", {}},
        {"SGR mouse press", "\033[<0;10;5M", {}},
        {"SGR mouse release", "\033[<0;10;5m", {}},
        {"X10 mouse report", "\033[M !!", {}},
        {"X10 mouse report with high bytes", "\033[M\xE0\xC3\xA9", {}},
        {"paste markers", "\033[200~hi\033[201~", {ch('h'), ch('i')}},
        {"unknown linux final", "\033[[Z", {}},
        {"Ctrl+Alt+Up is dropped", "\033[1;7A", {}},
        {"CSI broken by Enter", "\033[1;\r", {ch(0x0D)}},
        {"CSI broken by Esc starting a key", "\033[1\033[B", {ext(0x50)}},
        {"SS3 broken by Tab", "\033O\t", {ch(0x09)}},
        {"linux F-key broken by Backspace", "\033[[\x7F", {ch(0x08)}},
        {"text after garbage", "\033[6;6;6zok", {ch('o'), ch('k')}},
    };
    for (const auto& c : cases) {
        key_decoder_reset(decoder);
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.expected)) << c.name;
    }
    key_decoder_reset(decoder);
    // The length is passed because building the string from the pointer alone would stop at the
    // NUL and feed nothing.
    EXPECT_EQ(describe(decode(std::string("\0a", 2))), describe(ch('a')));  // NUL: no key
}

// Answers a terminal sends that nobody typed: each followed by a typed "a", split
// at every byte, the answer gives nothing and the "a" comes through.
TEST_F(KeyDecoderTest, TerminalAnswersNeverBecomeTypedText) {
    // The answer is a std::string, as one row joins its text with 300 repeated letters.
    struct Case {
        const char* name;
        std::string answer;
        // The default lets the other rows leave this out; when it is set, an Esc event is expected
        // ahead of the "a".
        bool esc_key_first = false;  // an Esc key came just before the answer
    };
    const Case cases[] = {
        {"OSC colour, ended by BEL", "\033]11;rgb:0/0/0\a"},
        {"OSC colour, ended by Esc \\", "\033]11;rgb:0000/0000/0000\033\\"},
        {"OSC window title with UTF-8", "\033]l t\xC3\xADtulo \xE2\x94\x80\033\\"},
        {"OSC 52 clipboard, longer than the buffer", "\033]52;c;" + std::string(300, 'Q') + "\a"},
        {"OSC with control bytes inside", "\033]4;1;\r\n\t\x7F\a"},
        {"DCS setting (DECRQSS)", "\033P1$r2 q\033\\"},
        {"DCS version (XTVERSION)", "\033P>|tmux 3.3a\033\\"},
        {"APC (kitty graphics)", "\033_Gi=1;OK\033\\"},
        {"PM", "\033^private\033\\"},
        {"SOS", "\033Xstring\033\\"},
        {"empty OSC", "\033]\a"},
        {"Esc key, then an OSC in the same read", "\033\033]11;rgb:0/0/0\a", true},
        {"cursor position report", "\033[12;5R"},
        {"primary device attributes", "\033[?62;22c"},
        {"secondary device attributes", "\033[>41;330;0c"},
        {"status report", "\033[0n"},
        {"mode report (DECRPM)", "\033[?2004;2$y"},
        {"window size report", "\033[8;25;80t"},
        {"keyboard flags report", "\033[?1u"},
    };
    for (const auto& c : cases) {
        std::vector<KeyEvent> expected;
        if (c.esc_key_first) expected.push_back(ch(0x1B));
        expected.push_back(ch('a'));
        key_decoder_reset(decoder);
        EXPECT_EQ(describe(decode(c.answer + "a")), describe(expected)) << c.name;
        // The last split equals the full length, so the answer is also checked when complete but
        // before the "a" follows.
        for (std::size_t split = 1; split <= c.answer.size(); ++split) {
            key_decoder_reset(decoder);
            // The first part may already yield the Esc key in the row that starts with one, so its
            // events are kept and joined with the rest instead of being required to be empty.
            auto events = feed(c.answer.substr(0, split));
            // Something must be held at each cut inside an answer and nothing once it is complete.
            // For "\033[0n", four bytes long, that means pending after 1, 2 and 3 bytes and not
            // after 4. This includes cuts deep in a control string whose bytes are being thrown
            // away.
            EXPECT_EQ(key_decoder_pending(decoder), split < c.answer.size())
                << c.name << " split " << split;
            const auto rest = feed(c.answer.substr(split) + "a");
            events.insert(events.end(), rest.begin(), rest.end());
            EXPECT_EQ(describe(events), describe(expected)) << c.name << " split " << split;
            // The clipboard answer runs past 300 bytes, so the decoder has to discard the content
            // as it arrives; the bound shows that the held length does not grow with it.
            EXPECT_LE(decoder.length, key_sequence_capacity);
        }
    }
}

// Inside a control string ordinary text is swallowed: of "\033]11;rgb abc\adef" only "def", after
// the BEL, is typed. An Esc inside is undecided until the next byte: a backslash ends the string,
// while "[B" abandons it and gives Down. If the timeout comes first, that Esc is dropped with the
// string, unlike an Esc on its own, which would be a key.
TEST_F(KeyDecoderTest, ControlStringsEndOnlyAtTheirTerminatorOrTheTimeout) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // a timeout passes after each read
        std::vector<KeyEvent> expected;
    };
    const Case cases[] = {
        {"typing stays inside until the terminator",
         {"\033]11;rgb abc\adef"},
         {ch('d'), ch('e'), ch('f')}},
        {"an OSC far longer than any bound",
         {"\033]" + std::string(5000, '7') + "\033\\x"},
         {ch('x')}},
        {"a string broken by a key sequence", {"\033]11;rg\033[B"}, {ext(0x50)}},
        {"an Esc last at the timeout may be half a terminator: no Esc key", {"\033P1$r\033"}, {}},
        {"cut off by the timeout, then typing", {"\033]11;rgb:0", "ab"}, {ch('a'), ch('b')}},
        {"Esc inside, cut off by the timeout", {"\033]11;rgb\033", "ab"}, {ch('a'), ch('b')}},
        {"Alt+] alone is dropped", {"\033]", "q"}, {ch('q')}},
    };
    for (const auto& c : cases) {
        key_decoder_reset(decoder);
        std::vector<KeyEvent> events;
        for (const auto& read : c.reads) {
            // The timeout at the end of decode closes a string that is still open; without it the
            // "ab" of the next read would be swallowed as more of its content.
            const auto decoded = decode(read);
            events.insert(events.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ(describe(events), describe(c.expected)) << c.name;
    }
}

// A character is decoded to its code point and then looked up: C3h A9h is U+00E9, which code page
// 437 has at 82h. One without a usable byte gives a foreign event. The smiling face is foreign
// although code page 437 draws it at 01h, because that code already means Ctrl+A as a key.
TEST_F(KeyDecoderTest, Utf8CharacterGivesOneEventWithItsCodePage437Byte) {
    struct Case {
        const char* name;
        const char* bytes;
        KeyEvent event;
    };
    // The code is 0, so a foreign event tells only that some character came, not which one.
    const KeyEvent foreign{foreign_character_key, 0};
    const Case cases[] = {
        {"e acute", "\xC3\xA9", ch(0x82)},
        {"u diaeresis", "\xC3\xBC", ch(0x81)},
        {"capital A ring", "\xC3\x85", ch(0x8F)},
        {"pound sign", "\xC2\xA3", ch(0x9C)},
        {"no-break space", "\xC2\xA0", ch(0xFF)},
        {"box horizontal", "\xE2\x94\x80", ch(0xC4)},
        {"greek beta for sharp s", "\xCE\xB2", ch(0xE1)},
        {"euro sign has no byte: its own event", "\xE2\x82\xAC", foreign},
        {"smiling face is below 80h", "\xE2\x98\xBA", foreign},
        {"emoji", "\xF0\x9F\x98\x80", foreign},
        {"C1 control", "\xC2\x85", foreign},
    };
    for (const auto& c : cases) {
        key_decoder_reset(decoder);
        const auto events = decode(c.bytes);
        EXPECT_EQ(describe(events), describe(c.event)) << c.name;
        // split at every byte, no timeout between: still one event
        const std::string bytes = c.bytes;
        for (std::size_t split = 1; split < bytes.size(); ++split) {
            key_decoder_reset(decoder);
            // An early foreign event for the first bytes would make one character count twice, so
            // nothing may come out before its last byte.
            EXPECT_TRUE(feed(bytes.substr(0, split)).empty()) << c.name << " split " << split;
            EXPECT_EQ(describe(feed(bytes.substr(split))), describe(c.event))
                << c.name << " split " << split;
        }
    }
}

// The number of events depends on where a character could begin. C0h can start none, so "\xC0\xAF"
// is two broken pieces, while E0h is a proper lead byte and "\xE0\x80\xAF" counts as one. A byte
// that cannot continue a character ends it and is then read afresh: C3h C3h A9h gives one foreign
// event and then 82h.
TEST_F(KeyDecoderTest, BytesThatAreNoUtf8TypeNothingAndSaySo) {
    // Each broken character is one foreign event, which the editors ring for; none of
    // its bytes becomes a character of its own.
    const KeyEvent foreign{foreign_character_key, 0};
    struct Case {
        const char* name;
        // Some rows split their text into two literals because a hex escape takes in all hex
        // digits that follow: "\xC3a" would be read as one escape, not as C3h and an "a".
        const char* bytes;
        std::vector<KeyEvent> expected;
    };
    const Case cases[] = {
        {"stray continuation bytes", "\xA9\x80\xBF", {foreign, foreign, foreign}},
        {"lead byte then ASCII",
         "\xC3"
         "a",
         {foreign, ch('a')}},
        {"lead byte then Esc sequence", "\xE2\x94\033[A", {foreign, ext(0x48)}},
        {"overlong slash", "\xC0\xAF", {foreign, foreign}},
        {"overlong three bytes", "\xE0\x80\xAF", {foreign}},
        {"surrogate", "\xED\xA0\x80", {foreign}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {foreign}},
        {"F5 and FF", "\xF5\xFF", {foreign, foreign}},
        {"unfinished at the timeout", "\xE2\x94", {foreign}},
        {"two lead bytes", "\xC3\xC3\xA9", {foreign, ch(0x82)}},
        // What a Latin-1 terminal sends for u diaeresis and e acute: letters code page
        // 437 has, which must not come out as other letters.
        {"Latin-1 u diaeresis between letters",
         "M\xFC"
         "ller",
         {ch('M'), foreign, ch('l'), ch('l'), ch('e'), ch('r')}},
        {"Latin-1 e acute then a blank",
         "Caf\xE9 Z",
         {ch('C'), ch('a'), ch('f'), foreign, ch(' '), ch('Z')}},
        {"Latin-1 e diaeresis at the end", "Zo\xEB", {ch('Z'), ch('o'), foreign}},
        {"Alt with a broken character: dropped whole",
         "\033\xC3"
         "a",
         {ch('a')}},
    };
    for (const auto& c : cases) {
        key_decoder_reset(decoder);
        // Needs decode rather than feed, since rows that end inside a character, such as "Zo\xEB",
        // get their foreign event from the timeout.
        EXPECT_EQ(describe(decode(c.bytes)), describe(c.expected)) << c.name;
    }
}

TEST_F(KeyDecoderTest, Utf8TextGivesItsLettersAndRingsOnlyForWhatCodePage437Lacks) {
    // "Café Zoë 5€ niño" and "Müller" typed on a UTF-8 terminal, whatever the locale.
    const KeyEvent foreign{foreign_character_key, 0};
    // The euro sign is the one foreign event here; the accented letters have their bytes, 82h, 89h
    // and A4h, and the text around them must stay in place.
    const std::vector<KeyEvent> cafe = {ch('C'), ch('a'),  ch('f'),  ch(0x82), ch(' '), ch('Z'),
                                        ch('o'), ch(0x89), ch(' '),  ch('5'),  foreign, ch(' '),
                                        ch('n'), ch('i'),  ch(0xA4), ch('o')};
    EXPECT_EQ(describe(decode("Caf\xC3\xA9 Zo\xC3\xAB 5\xE2\x82\xAC ni\xC3\xB1o")), describe(cafe));
    EXPECT_EQ(describe(decode("M\xC3\xBC"
                              "ller")),
              describe({ch('M'), ch(0x81), ch('l'), ch('l'), ch('e'), ch('r')}));
}

TEST_F(KeyDecoderTest, AddedSequencesTakePrecedenceAndWork) {
    // FreeBSD's console sends F1 as Esc [ M, which otherwise opens a mouse report.
    ASSERT_TRUE(key_decoder_add_sequence(decoder, "\033[M", ext(0x3B)));
    // This has the ordinary shape of a CSI sequence, which without the entry would be an unknown
    // one and give no key.
    ASSERT_TRUE(key_decoder_add_sequence(decoder, "\033[2J", ext(0x52)));
    // Without this entry Esc X opens a control string that swallows what follows.
    ASSERT_TRUE(key_decoder_add_sequence(decoder, "\033X", ext(0x3C)));
    // Chosen because it is also the beginning of a built-in key, "\033O5D" (Ctrl+Left), so the
    // decoder cannot tell at the 5 whether more is coming.
    ASSERT_TRUE(key_decoder_add_sequence(decoder, "\033O5", ext(0x3D)));
    // VT52 sends F1 as Esc P, which otherwise opens a control string.
    ASSERT_TRUE(key_decoder_add_sequence(decoder, "\033P", ext(0x3E)));
    // No reset between these checks, since a reset gives up the added sequences. Here the key must
    // come out without the three bytes a mouse report would wait for.
    EXPECT_EQ(describe(decode("\033[M")), describe(ext(0x3B)));
    EXPECT_EQ(describe(decode("\033[2J")), describe(ext(0x52)));
    EXPECT_EQ(describe(decode("\033X")), describe(ext(0x3C)));
    EXPECT_EQ(describe(decode("\033O5")), describe(ext(0x3D)));  // finished by the timeout
    // Uses feed so that no timeout can help: the key must be complete at the P, and the "a" must
    // not vanish into a control string.
    EXPECT_EQ(describe(feed("\033Pa")), describe({ext(0x3E), ch('a')}));
    EXPECT_EQ(describe(decode("\033[A")), describe(ext(0x48)));  // the built-ins still work
}

// Refused are a null pointer, Esc alone, which would clash with the Esc key, a text that does not
// begin with Esc, and one that is too long, here 19 bytes.
TEST_F(KeyDecoderTest, AddingRejectsWhatCannotBeASequence) {
    EXPECT_FALSE(key_decoder_add_sequence(decoder, nullptr, ext(0x3B)));
    EXPECT_FALSE(key_decoder_add_sequence(decoder, "\033", ext(0x3B)));
    EXPECT_FALSE(key_decoder_add_sequence(decoder, "OP", ext(0x3B)));
    EXPECT_FALSE(key_decoder_add_sequence(decoder, "\033[1234567890123456~", ext(0x3B)));
    // Adds the same sequence until it is refused. Duplicates each take a place, so the count
    // reaches the capacity, and it reaches it exactly only if the four refused calls above used up
    // none.
    int added = 0;
    while (key_decoder_add_sequence(decoder, "\033[9~", ext(0x3B))) ++added;
    EXPECT_EQ(added, extra_sequence_capacity);
    // A reset must free the places again; the next line could not succeed otherwise.
    key_decoder_reset(decoder);
    EXPECT_TRUE(key_decoder_add_sequence(decoder, "\033[9~", ext(0x3B)));
}

// Random bytes never leave the decoder stuck: after the timeout nothing is pending
// and the next key decodes as it should.
TEST_F(KeyDecoderTest, GarbageNeverStopsProgress) {
    // A fixed seed makes each run use the same bytes, so the round number in a failure message is
    // enough to find the case again.
    uint32_t seed = 12345;
    auto next_byte = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // periods. The multiplication may overflow, which is well defined for unsigned numbers.
        return static_cast<uint8_t>(seed >> 16);
    };
    const std::string interesting = "\033[O;~0123456789ABCDPQRSZ^$@M<\xC3\xE2\x94\x80\xF0";
    // There is no reset between rounds, so a state that one round fails to clear shows up in the
    // later ones.
    for (int round = 0; round < 2000; ++round) {
        std::vector<KeyEvent> events;
        const int length = 1 + next_byte() % 24;
        for (int i = 0; i < length; ++i) {
            const uint8_t pick = next_byte();
            const uint8_t byte = (pick & 1) != 0
                                     ? static_cast<uint8_t>(interesting[pick % interesting.size()])
                                     : next_byte();
            key_decoder_feed(decoder, byte);
            take(events);
            // Checked after each byte and fatal, since going on with a length past the capacity
            // would make the later results meaningless.
            ASSERT_LE(decoder.length, key_sequence_capacity);
        }
        // Each event needs at least one byte of input. Counted before the timeout, and valid
        // because the round before left nothing pending that could add to this one.
        EXPECT_LE(events.size(), static_cast<std::size_t>(length)) << "round " << round;
        key_decoder_timeout(decoder);
        take(events);
        ASSERT_FALSE(key_decoder_pending(decoder)) << "round " << round;
        // A known key, Down, must come through by feed alone after the garbage. It also ends the
        // round on a finished sequence, so the next one starts from an idle decoder.
        ASSERT_EQ(describe(feed("\033[B")), describe(ext(0x50))) << "round " << round;
    }
}

// Needs no decoder and so no fixture. Only a text made up entirely of digits counts: a sign, a
// leading blank or a unit such as in "40ms" gives the default, where atoi would have read 40 from
// the last two. Numbers are held between 1 and the maximum, and one too long for an int must end
// at the maximum instead of wrapping round.
TEST(EscapeDelay, EscdelayGivesTheWaitWithinItsBounds) {
    struct Case {
        // A null pointer stands for a variable that is not set, as getenv reports it; it gives the
        // same default as an empty text.
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {nullptr, default_escape_delay_ms},
        {"", default_escape_delay_ms},
        {"500", 500},
        {"40", 40},
        {"1", 1},
        {"0", 1},  // never no wait at all: every split sequence would break
        {"1000", max_escape_delay_ms},
        {"1001", max_escape_delay_ms},
        {"99999999999999999999", max_escape_delay_ms},
        {"-5", default_escape_delay_ms},
        {"abc", default_escape_delay_ms},
        {"40ms", default_escape_delay_ms},
        {" 40", default_escape_delay_ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_delay_ms(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

}  // namespace
