// Fuzzes the key decoder with the bytes a terminal could send.
//
// Input: a flags byte (bit 0 unused; bit 1: escape sequences, else a
// free stream; bits 2-4: how many added sequences follow), the added sequences,
// then the stream.
//
// - A free stream is fed byte by byte as it is.
// - Escape sequence mode builds the stream out of segments, each an escape sequence
//   as a terminal frames it (ECMA-48: Esc, "[" or "O", parameter bytes 20h-3Fh, one
//   final byte 40h-7Eh), optionally behind an Alt Esc, and ending in its final byte,
//   in a byte that breaks it, in the next segment, or in the timeout. A segment may
//   instead be a control string, as a terminal answers: Esc and one of ] P _ ^ X, up
//   to 300 bytes of any value but BEL and Esc, then BEL, Esc \ , the next segment or
//   the timeout.
//
// What the rest of the program relies on: every event is a character (kind 1) or an
// extended key (kind 255), never "no key"; a byte finishes at most two events; the
// timeout always ends what is pending, after which the decoder reads a plain key
// plainly; and no byte of an escape sequence ever comes out as a typed character
// (the one printable character a sequence may give is the application keypad key
// its final byte names).
#include <cstring>

#include "console.h"
#include "fuzz_check.h"
#include "key_decoder.h"

namespace {

constexpr uint8_t esc = 0x1B;

// Bytes 20h-7Eh, the ones the editors would type into a note or a page.
bool printable(const KeyEvent& event) {
    const auto code = static_cast<uint8_t>(event.code);
    return event.kind == character_key && code >= 0x20 && code <= 0x7E;
}

// The application keypad: Esc O p is the key 0 ... Esc O y is 9, then * + , - . / =.
char keypad_character(uint8_t final) {
    constexpr char finals[] = "pqrstuvwxyjklmnoX";
    constexpr char keys[] = "0123456789*+,-./=";
    const char* found = final != 0 ? std::strchr(finals, final) : nullptr;
    return found != nullptr ? keys[found - finals] : 0;
}

// Takes the finished events; allowed is the one printable character they may hold
// (0: none).
void take_events(KeyDecoder& decoder, bool sequence_bytes, char allowed) {
    FUZZ_REQUIRE(decoder.event_count <= 2);
    KeyEvent event{};
    while (key_decoder_next(decoder, event)) {
        FUZZ_REQUIRE(event.kind == character_key || event.kind == extended_key ||
                     (event.kind == foreign_character_key && event.code == 0));
        if (sequence_bytes && printable(event)) FUZZ_REQUIRE(allowed != 0 && event.code == allowed);
    }
    FUZZ_REQUIRE(decoder.length >= 0 && decoder.length <= key_sequence_capacity);
}

void feed(KeyDecoder& decoder, uint8_t byte, bool sequence_bytes, char allowed = 0) {
    key_decoder_feed(decoder, byte);
    take_events(decoder, sequence_bytes, allowed);
}

// After the timeout nothing is pending, a second timeout finds nothing to do, and a
// plain key reads as itself.
void flush_and_recover(KeyDecoder& decoder, bool sequence_bytes) {
    key_decoder_timeout(decoder);
    FUZZ_REQUIRE(decoder.event_count <= 1);
    take_events(decoder, sequence_bytes, 0);
    FUZZ_REQUIRE(!key_decoder_pending(decoder));
    key_decoder_timeout(decoder);
    FUZZ_REQUIRE(decoder.event_count == 0);

    key_decoder_feed(decoder, 'x');
    KeyEvent event{};
    FUZZ_REQUIRE(key_decoder_next(decoder, event));
    FUZZ_REQUIRE(event.kind == character_key && event.code == 'x');
    FUZZ_REQUIRE(!key_decoder_next(decoder, event));
    FUZZ_REQUIRE(!key_decoder_pending(decoder));
}

// Any bytes after an Esc, as a terminal description could hold them.
void add_free_sequence(KeyDecoder& decoder, FuzzBytes& input) {
    char bytes[extra_sequence_length + 1] = {};
    const int length = 2 + fuzz_byte(input) % (extra_sequence_length - 1);
    bytes[0] = static_cast<char>(esc);
    for (int i = 1; i < length; ++i) bytes[i] = static_cast<char>(fuzz_byte(input));
    key_decoder_add_sequence(decoder, bytes, {extended_key, static_cast<char>(fuzz_byte(input))});
}

// A whole escape sequence, as a terminal's key sequences are. Esc [ M (a mouse
// report follows) and Esc [ [ (one more byte follows) are left out: as added
// sequences they would end the sequence before the bytes that belong to it.
void add_framed_sequence(KeyDecoder& decoder, FuzzBytes& input) {
    char bytes[extra_sequence_length + 1] = {};
    const uint8_t control = fuzz_byte(input);
    const bool ss3 = (control & 1) != 0;
    const int count = fuzz_byte(input) % (extra_sequence_length - 2);
    int length = 0;
    bytes[length++] = static_cast<char>(esc);
    bytes[length++] = ss3 ? 'O' : '[';
    for (int i = 0; i < count; ++i)
        bytes[length++] = static_cast<char>(0x20 + fuzz_byte(input) % 0x20);
    uint8_t final = 0x40 + fuzz_byte(input) % 0x3F;
    if (!ss3 && count == 0 && (final == '[' || final == 'M')) final = '~';
    bytes[length++] = static_cast<char>(final);
    key_decoder_add_sequence(decoder, bytes, {extended_key, static_cast<char>(fuzz_byte(input))});
}

void run_free_stream(KeyDecoder& decoder, FuzzBytes& input) {
    while (fuzz_more(input)) feed(decoder, fuzz_byte(input), false);
    flush_and_recover(decoder, false);
}

bool all_digits(const uint8_t* bytes, int count) {
    if (count == 0) return false;
    for (int i = 0; i < count; ++i)
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    return true;
}

enum Ending { final_byte, breaking_byte, next_segment, timeout };

// A control string: none of its bytes may come out as a typed character.
void run_control_string(KeyDecoder& decoder, FuzzBytes& input, bool alt, Ending ending) {
    constexpr char introducers[] = "]P_^X";
    const int high = fuzz_byte(input);
    const int count = (high << 8 | fuzz_byte(input)) % 301;
    if (alt) feed(decoder, esc, true);
    feed(decoder, esc, true);
    feed(decoder, static_cast<uint8_t>(introducers[fuzz_byte(input) % 5]), true);
    for (int i = 0; i < count; ++i) {
        uint8_t byte = fuzz_byte(input);
        if (byte == esc || byte == 0x07) byte = ';';
        feed(decoder, byte, true);
    }
    switch (ending) {
        case final_byte:
            feed(decoder, 0x07, true);
            FUZZ_REQUIRE(!key_decoder_pending(decoder));
            break;
        case breaking_byte:
            feed(decoder, esc, true);
            feed(decoder, '\\', true);
            FUZZ_REQUIRE(!key_decoder_pending(decoder));
            break;
        case next_segment:
            break;
        case timeout:
            key_decoder_timeout(decoder);
            take_events(decoder, true, 0);
            FUZZ_REQUIRE(!key_decoder_pending(decoder));
            break;
    }
}

void run_segment(KeyDecoder& decoder, FuzzBytes& input) {
    const uint8_t control = fuzz_byte(input);
    const bool alt = (control & 1) != 0;
    const bool ss3 = (control & 2) != 0;
    const auto ending = static_cast<Ending>(control >> 2 & 3);
    if ((control & 0x10) != 0) {
        run_control_string(decoder, input, alt, ending);
        return;
    }
    // Up to 40 parameter bytes, more than the decoder keeps.
    const int count = fuzz_byte(input) % 41;

    if (alt) feed(decoder, esc, true);
    feed(decoder, esc, true);
    feed(decoder, ss3 ? 'O' : '[', true);

    uint8_t parameters[40];
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<uint8_t>(0x20 + fuzz_byte(input) % 0x20);
        // rxvt ends Shift+key as Esc [ n $: there "$" is the final byte.
        const bool rxvt_final = !ss3 && byte == '$' && all_digits(parameters, i);
        parameters[i] = byte;
        feed(decoder, byte, true);
        if (rxvt_final) return;
    }

    switch (ending) {
        case final_byte: {
            const auto final = static_cast<uint8_t>(0x40 + fuzz_byte(input) % 0x3F);
            feed(decoder, final, true, ss3 ? keypad_character(final) : 0);
            if (ss3 || count != 0) break;
            // The linux console's F1-F5: Esc [ [ and a letter.
            if (final == '[')
                feed(decoder, static_cast<uint8_t>(0x40 + fuzz_byte(input) % 0x3F), true);
            // An X10 mouse report: Esc [ M and three raw bytes.
            if (final == 'M')
                for (int i = 0; i < 3; ++i) feed(decoder, fuzz_byte(input), true);
            break;
        }
        case breaking_byte: {
            // A control byte or one of 7Fh-FFh: it counts on its own, and no such byte
            // gives a printable character.
            const uint8_t byte = fuzz_byte(input);
            feed(decoder, byte < 0x20 ? byte : static_cast<uint8_t>(0x7F + byte % 0x81), true);
            break;
        }
        case next_segment:
            break;
        case timeout:
            key_decoder_timeout(decoder);
            take_events(decoder, true, 0);
            FUZZ_REQUIRE(!key_decoder_pending(decoder));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzBytes input{data, size, 0};
    const uint8_t flags = fuzz_byte(input);
    const bool sequences = (flags & 2) != 0;
    const int added = flags >> 2 & 7;

    static KeyDecoder decoder;
    key_decoder_reset(decoder);
    FUZZ_REQUIRE(!key_decoder_pending(decoder));
    for (int i = 0; i < added; ++i) {
        if (sequences)
            add_framed_sequence(decoder, input);
        else
            add_free_sequence(decoder, input);
    }

    if (!sequences) {
        run_free_stream(decoder, input);
        return 0;
    }
    while (fuzz_more(input)) run_segment(decoder, input);
    flush_and_recover(decoder, true);
    return 0;
}
