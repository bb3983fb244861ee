// The key decoder: a state machine over the bytes of the terminal's key sequences.
#include "key_decoder.h"

#include <cstring>

#include "cp437.h"

namespace {

constexpr uint8_t esc = 0x1B;

enum State : uint8_t {
    ground,
    escape,          // Esc
    escape_escape,   // Esc Esc: Alt+Esc, or Alt before a sequence
    csi,             // Esc [
    ss3,             // Esc O
    linux_function,  // Esc [ [ (F1-F5 of the linux console)
    mouse,           // Esc [ M and three raw bytes
    utf8_tail,       // continuation bytes of a UTF-8 character
    control_string,  // Esc ] (OSC), Esc P (DCS), Esc _ (APC), Esc ^ (PM), Esc X (SOS)
    string_escape,   // Esc inside a control string: Esc \ ends it
};

constexpr uint8_t bel = 0x07;

// The bytes after Esc that open a control string. A terminal sends these only as
// answers (a colour, a setting, its version), never for a key, so a whole string is
// dropped up to its BEL or Esc \.
bool opens_control_string(uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// The keys that arrive as escape sequences, with the PC scan codes of the key
// alone, with Shift and with Ctrl (0: the combination is dropped).
enum Key : uint8_t {
    key_up,
    key_down,
    key_right,
    key_left,
    key_home,
    key_end,
    key_page_up,
    key_page_down,
    key_insert,
    key_delete,
    key_f1,
    key_f2,
    key_f3,
    key_f4,
    key_f5,
    key_f6,
    key_f7,
    key_f8,
    key_f9,
    key_f10,
    key_f11,
    key_f12,
    key_shift_tab,
    key_count,
    no_such_key = key_count,
};

struct ScanCodes {
    uint8_t plain, shifted, control;
};

constexpr ScanCodes scan_codes[key_count] = {
    {0x48, 0x48, 0x8D},  // up
    {0x50, 0x50, 0x91},  // down
    {0x4D, 0x4D, 0x74},  // right
    {0x4B, 0x4B, 0x73},  // left
    {0x47, 0x47, 0x77},  // home
    {0x4F, 0x4F, 0x75},  // end
    {0x49, 0x49, 0x84},  // page up
    {0x51, 0x51, 0x76},  // page down
    {0x52, 0x52, 0x92},  // insert
    {0x53, 0x53, 0x93},  // delete
    {0x3B, 0x54, 0x5E},  // F1
    {0x3C, 0x55, 0x5F},  // F2
    {0x3D, 0x56, 0x60},  // F3
    {0x3E, 0x57, 0x61},  // F4
    {0x3F, 0x58, 0x62},  // F5
    {0x40, 0x59, 0x63},  // F6
    {0x41, 0x5A, 0x64},  // F7
    {0x42, 0x5B, 0x65},  // F8
    {0x43, 0x5C, 0x66},  // F9
    {0x44, 0x5D, 0x67},  // F10
    {0x85, 0x87, 0x89},  // F11
    {0x86, 0x88, 0x8A},  // F12
    {0x0F, 0x0F, 0x0F},  // Shift+Tab
};

// The number before "~" in Esc [ n ~, vt220 style, which every family uses for some
// keys; any other number (200 and 201 are the paste markers) is no key.
struct NumberedKey {
    int number;
    Key key;
};

constexpr NumberedKey tilde_keys[] = {
    {1, key_home},    {2, key_insert},    {3, key_delete}, {4, key_end},
    {5, key_page_up}, {6, key_page_down}, {7, key_home},   {8, key_end},  // 7 and 8: rxvt
    {11, key_f1},     {12, key_f2},       {13, key_f3},    {14, key_f4},
    {15, key_f5},     {17, key_f6},       {18, key_f7},    {19, key_f8},
    {20, key_f9},     {21, key_f10},      {23, key_f11},   {24, key_f12},
};

Key tilde_key(int number) {
    for (const auto& entry : tilde_keys)
        if (entry.number == number) return entry.key;
    return no_such_key;
}

// The final byte of Esc [ ... X or Esc O ... X for the cursor keys and F1-F4.
struct LetterKey {
    uint8_t final;
    Key key;
};

constexpr LetterKey letter_keys[] = {
    {'A', key_up},  {'B', key_down}, {'C', key_right}, {'D', key_left}, {'H', key_home},
    {'F', key_end}, {'P', key_f1},   {'Q', key_f2},    {'R', key_f3},   {'S', key_f4},
};

Key letter_key(uint8_t final) {
    for (const auto& entry : letter_keys)
        if (entry.final == final) return entry.key;
    return no_such_key;
}

// The modifier parameter of xterm: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
constexpr int shift_bit = 1, alt_bit = 2, ctrl_bit = 4, meta_bit = 8;

void emit(KeyDecoder& decoder, KeyEvent event) {
    if (decoder.event_count >= decoded_capacity) return;
    decoder.events[decoder.event_count++] = event;
}

void emit_key(KeyDecoder& decoder, Key key, int modifier) {
    if (key == no_such_key) return;
    const int bits = modifier > 1 ? modifier - 1 : 0;
    if ((bits & (alt_bit | meta_bit)) != 0) return;
    const ScanCodes& codes = scan_codes[key];
    const uint8_t code = (bits & ctrl_bit) != 0    ? codes.control
                         : (bits & shift_bit) != 0 ? codes.shifted
                                                   : codes.plain;
    if (code != 0) emit(decoder, {extended_key, static_cast<char>(code)});
}

void back_to_ground(KeyDecoder& decoder) {
    decoder.state = ground;
    decoder.length = 0;
    decoder.start = 0;
    decoder.discard = false;
    decoder.overflow = false;
    decoder.remaining = 0;
}

void keep(KeyDecoder& decoder, uint8_t byte) {
    if (decoder.length < key_sequence_capacity)
        decoder.sequence[decoder.length++] = byte;
    else
        decoder.overflow = true;
}

// An added sequence equal to the bytes under way; emits it and returns true.
bool emit_extra(KeyDecoder& decoder) {
    if (decoder.overflow) return false;
    for (int i = 0; i < decoder.extra_count; ++i) {
        const ExtraSequence& extra = decoder.extras[i];
        const auto length = static_cast<int16_t>(std::strlen(extra.bytes));
        if (length == decoder.length && std::memcmp(extra.bytes, decoder.sequence, length) == 0) {
            emit(decoder, extra.event);
            return true;
        }
    }
    return false;
}

// Up to four numeric parameters of a CSI or SS3 sequence; false for a private,
// sub-parameter or intermediate form, which no key of ours uses.
struct Parameters {
    int count;
    int values[4];
};

bool read_parameters(const KeyDecoder& decoder, int first, int end, Parameters& parameters) {
    parameters = {0, {0, 0, 0, 0}};
    if (first >= end) return true;
    parameters.count = 1;
    for (int i = first; i < end; ++i) {
        const uint8_t byte = decoder.sequence[i];
        if (byte == ';') {
            if (parameters.count == 4) return false;
            ++parameters.count;
        } else if (byte >= '0' && byte <= '9') {
            int& value = parameters.values[parameters.count - 1];
            if (value < 10000) value = value * 10 + (byte - '0');
        } else {
            return false;
        }
    }
    return true;
}

// The modifier of a cursor or F1-F4 sequence: the second parameter (Esc [ 1 ; 5 C),
// or a lone first one of the older form (Esc [ 5 C, Esc O 5 C).
int letter_modifier(const Parameters& parameters) {
    if (parameters.count >= 2) return parameters.values[1];
    if (parameters.count == 1) return parameters.values[0];
    return 1;
}

// Keys that the final byte names whatever the parameters: Shift+Tab, and rxvt's
// Shift+arrows (Esc [ a-d) and Ctrl+arrows (Esc O a-d).
struct FinalKey {
    uint8_t final;
    Key key;
    int modifier;
};

constexpr FinalKey csi_final_keys[] = {
    {'Z', key_shift_tab, 1},         {'a', key_up, 1 + shift_bit},   {'b', key_down, 1 + shift_bit},
    {'c', key_right, 1 + shift_bit}, {'d', key_left, 1 + shift_bit},
};

constexpr FinalKey ss3_final_keys[] = {
    {'a', key_up, 1 + ctrl_bit},
    {'b', key_down, 1 + ctrl_bit},
    {'c', key_right, 1 + ctrl_bit},
    {'d', key_left, 1 + ctrl_bit},
};

template <std::size_t count>
bool emit_final_key(KeyDecoder& decoder, const FinalKey (&keys)[count], uint8_t final) {
    for (const auto& entry : keys) {
        if (entry.final != final) continue;
        emit_key(decoder, entry.key, entry.modifier);
        return true;
    }
    return false;
}

// rxvt ends a modified Esc [ n ~ key with the modifier instead of the "~".
struct RxvtModifier {
    uint8_t final;
    int modifier;
};

constexpr RxvtModifier rxvt_modifiers[] = {
    {'^', 1 + ctrl_bit}, {'$', 1 + shift_bit}, {'@', 1 + ctrl_bit + shift_bit}};

void finish_csi(KeyDecoder& decoder, uint8_t final) {
    if (emit_extra(decoder) || decoder.discard || decoder.overflow) return;
    Parameters parameters;
    if (!read_parameters(decoder, decoder.start, decoder.length - 1, parameters)) return;
    const int first = parameters.values[0];
    if (final == '~') {
        emit_key(decoder, tilde_key(first), parameters.count >= 2 ? parameters.values[1] : 1);
        return;
    }
    for (const auto& entry : rxvt_modifiers) {
        if (entry.final != final) continue;
        emit_key(decoder, tilde_key(first), entry.modifier);
        return;
    }
    if (emit_final_key(decoder, csi_final_keys, final)) return;
    // Esc [ 1 ; m X carries a modifier; other first numbers are reports (a cursor
    // position), not keys.
    if (parameters.count >= 2 && first != 1) return;
    emit_key(decoder, letter_key(final), letter_modifier(parameters));
}

// The keypad in application mode: Esc O p is 0 ... Esc O y is 9.
struct KeypadKey {
    uint8_t final;
    char character;
};

constexpr KeypadKey keypad_keys[] = {
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
    {'n', '.'}, {'o', '/'}, {'X', '='}, {'M', ascii::enter},
};

char keypad_character(uint8_t final) {
    if (final >= 'p' && final <= 'y') return static_cast<char>('0' + (final - 'p'));
    for (const auto& entry : keypad_keys)
        if (entry.final == final) return entry.character;
    return 0;
}

void finish_ss3(KeyDecoder& decoder, uint8_t final) {
    if (emit_extra(decoder) || decoder.discard || decoder.overflow) return;
    Parameters parameters;
    if (!read_parameters(decoder, decoder.start, decoder.length - 1, parameters)) return;
    if (emit_final_key(decoder, ss3_final_keys, final)) return;
    if (const char character = keypad_character(final); character != 0) {
        emit(decoder, {character_key, character});
        return;
    }
    emit_key(decoder, letter_key(final), letter_modifier(parameters));
}

void start_utf8(KeyDecoder& decoder, uint8_t byte, bool discard) {
    int length = 0;
    char32_t bits = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        bits = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        bits = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        bits = byte & 0x07;
    } else {
        // A stray continuation byte or no lead byte at all: not UTF-8, so no character
        // can be known from it, and none is typed.
        back_to_ground(decoder);
        if (!discard) emit(decoder, {foreign_character_key, 0});
        return;
    }
    decoder.state = utf8_tail;
    decoder.discard = discard;
    decoder.utf8_length = static_cast<int16_t>(length);
    decoder.remaining = static_cast<int16_t>(length - 1);
    decoder.code_point = bits;
}

// A typed character above 7Fh: its code page 437 byte, or the foreign character
// event where the code page has none (byte -1).
void emit_character(KeyDecoder& decoder, int byte) {
    if (byte < 0) {
        emit(decoder, {foreign_character_key, 0});
        return;
    }
    emit(decoder, {character_key, static_cast<char>(byte)});
}

void finish_utf8(KeyDecoder& decoder) {
    const char32_t code_point = decoder.code_point;
    const bool well_formed =
        (decoder.utf8_length == 2 && code_point >= 0x80) ||
        (decoder.utf8_length == 3 && code_point >= 0x800 &&
         (code_point < 0xD800 || code_point > 0xDFFF)) ||
        (decoder.utf8_length == 4 && code_point >= 0x10000 && code_point <= 0x10FFFF);
    const bool discard = decoder.discard;
    back_to_ground(decoder);
    if (discard) return;
    emit_character(decoder, well_formed ? cp437_from_unicode(code_point) : -1);
}

void ground_byte(KeyDecoder& decoder, uint8_t byte) {
    back_to_ground(decoder);
    if (byte == esc) {
        decoder.state = escape;
        keep(decoder, byte);
        return;
    }
    if (byte == 0x00) return;  // Ctrl+@ has no character
    if (byte == 0x7F || byte == 0x08) {
        emit(decoder, {character_key, ascii::backspace});
        return;
    }
    if (byte == '\r' || byte == '\n') {
        emit(decoder, {character_key, ascii::enter});
        return;
    }
    if (byte < 0x80) {
        emit(decoder, {character_key, static_cast<char>(byte)});
        return;
    }
    start_utf8(decoder, byte, false);
}

// A byte after Esc.
void escape_byte(KeyDecoder& decoder, uint8_t byte) {
    keep(decoder, byte);
    switch (byte) {
        case '[':
        case 'O':
            decoder.state = byte == '[' ? csi : ss3;
            decoder.start = decoder.length;
            return;
        case esc:
            decoder.state = escape_escape;
            return;
        default:
            break;
    }
    if (emit_extra(decoder)) {
        back_to_ground(decoder);
        return;
    }
    if (opens_control_string(byte)) {
        decoder.state = control_string;
        return;
    }
    // The linux console sends Esc Tab for Shift+Tab.
    if (byte == '\t') {
        back_to_ground(decoder);
        emit_key(decoder, key_shift_tab, 1);
        return;
    }
    // Anything else is Alt with a key: dropped, a UTF-8 character whole.
    if (byte >= 0x80) {
        start_utf8(decoder, byte, true);
        return;
    }
    back_to_ground(decoder);
}

// A byte after Esc Esc: Alt before a sequence, or else Alt+Esc, which counts as Esc.
void escape_escape_byte(KeyDecoder& decoder, uint8_t byte) {
    keep(decoder, byte);
    if (emit_extra(decoder)) {
        back_to_ground(decoder);
        return;
    }
    if (byte == '[' || byte == 'O') {
        decoder.state = byte == '[' ? csi : ss3;
        decoder.start = decoder.length;
        decoder.discard = true;
        return;
    }
    emit(decoder, {character_key, ascii::escape});
    // An answer of the terminal right behind an Esc key.
    if (opens_control_string(byte)) {
        decoder.state = control_string;
        return;
    }
    ground_byte(decoder, byte);
}

// Whether the parameters so far are all digits; never for an overflowed sequence,
// whose dropped bytes are unknown.
bool only_digits(const KeyDecoder& decoder, int first) {
    if (decoder.overflow || decoder.length <= first) return false;
    for (int i = first; i < decoder.length; ++i)
        if (decoder.sequence[i] < '0' || decoder.sequence[i] > '9') return false;
    return true;
}

// A byte of Esc [ ... or Esc O ...: parameters and intermediates 20h-3Fh, then one
// final byte 40h-7Eh. Anything else breaks the sequence and counts on its own.
void sequence_byte(KeyDecoder& decoder, uint8_t byte) {
    const bool first_after_introducer = decoder.length == decoder.start;
    if (decoder.state == csi && first_after_introducer && byte == '[') {
        keep(decoder, byte);
        decoder.state = linux_function;
        return;
    }
    if (decoder.state == csi && first_after_introducer && byte == 'M') {
        keep(decoder, byte);
        if (emit_extra(decoder)) {
            back_to_ground(decoder);
            return;
        }
        decoder.state = mouse;  // X10 mouse report: three raw bytes follow
        decoder.remaining = 3;
        return;
    }
    // rxvt ends Shift+key as Esc [ n $, which looks like an intermediate byte.
    if (decoder.state == csi && byte == '$' && only_digits(decoder, decoder.start)) {
        keep(decoder, byte);
        finish_csi(decoder, byte);
        back_to_ground(decoder);
        return;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
        keep(decoder, byte);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        keep(decoder, byte);
        if (decoder.state == csi)
            finish_csi(decoder, byte);
        else
            finish_ss3(decoder, byte);
        back_to_ground(decoder);
        return;
    }
    keep(decoder, byte);
    if (emit_extra(decoder)) {
        back_to_ground(decoder);
        return;
    }
    ground_byte(decoder, byte);
}

void linux_function_byte(KeyDecoder& decoder, uint8_t byte) {
    keep(decoder, byte);
    if (byte < 0x40 || byte > 0x7E) {
        if (emit_extra(decoder)) {
            back_to_ground(decoder);
            return;
        }
        ground_byte(decoder, byte);
        return;
    }
    if (!emit_extra(decoder) && !decoder.discard && byte >= 'A' && byte <= 'E')
        emit_key(decoder, static_cast<Key>(key_f1 + (byte - 'A')), 1);
    back_to_ground(decoder);
}

// A byte of a control string: dropped, whatever it is, up to the terminator. Only
// the first bytes are kept, as of any sequence; the rest are dropped all the same.
void control_string_byte(KeyDecoder& decoder, uint8_t byte) {
    if (byte == bel) {
        back_to_ground(decoder);
        return;
    }
    if (byte == esc) {
        decoder.state = string_escape;
        return;
    }
    keep(decoder, byte);
}

// After Esc in a control string: a backslash ends it; anything else means the string broke
// off, and the Esc starts a sequence of its own.
void string_escape_byte(KeyDecoder& decoder, uint8_t byte) {
    back_to_ground(decoder);
    if (byte == '\\') return;
    decoder.state = escape;
    keep(decoder, esc);
    escape_byte(decoder, byte);
}

void utf8_byte(KeyDecoder& decoder, uint8_t byte) {
    if (byte < 0x80 || byte > 0xBF) {
        // The character broke off: it types nothing, and this byte starts afresh.
        const bool discard = decoder.discard;
        back_to_ground(decoder);
        if (!discard) emit(decoder, {foreign_character_key, 0});
        ground_byte(decoder, byte);
        return;
    }
    decoder.code_point = (decoder.code_point << 6) | (byte & 0x3F);
    if (--decoder.remaining == 0) finish_utf8(decoder);
}

}  // namespace

void key_decoder_reset(KeyDecoder& decoder) {
    std::memset(&decoder, 0, sizeof decoder);
    back_to_ground(decoder);
}

bool key_decoder_add_sequence(KeyDecoder& decoder, const char* sequence, KeyEvent event) {
    if (sequence == nullptr || decoder.extra_count >= extra_sequence_capacity) return false;
    const std::size_t length = std::strlen(sequence);
    if (length < 2 || length > extra_sequence_length || sequence[0] != esc) return false;
    ExtraSequence& extra = decoder.extras[decoder.extra_count++];
    std::memcpy(extra.bytes, sequence, length + 1);
    extra.event = event;
    return true;
}

void key_decoder_feed(KeyDecoder& decoder, uint8_t byte) {
    switch (decoder.state) {
        case escape:
            escape_byte(decoder, byte);
            return;
        case escape_escape:
            escape_escape_byte(decoder, byte);
            return;
        case csi:
        case ss3:
            sequence_byte(decoder, byte);
            return;
        case linux_function:
            linux_function_byte(decoder, byte);
            return;
        case mouse:
            if (--decoder.remaining == 0) back_to_ground(decoder);
            return;
        case utf8_tail:
            utf8_byte(decoder, byte);
            return;
        case control_string:
            control_string_byte(decoder, byte);
            return;
        case string_escape:
            string_escape_byte(decoder, byte);
            return;
        default:
            ground_byte(decoder, byte);
            return;
    }
}

void key_decoder_timeout(KeyDecoder& decoder) {
    switch (decoder.state) {
        case ground:
            return;
        case escape:
        case escape_escape:
            emit(decoder, {character_key, ascii::escape});
            break;
        case utf8_tail:
            // A character cut short is no UTF-8: it types nothing, and says so.
            if (!decoder.discard) emit(decoder, {foreign_character_key, 0});
            break;
        case control_string:
        case string_escape:
            break;
        default:
            emit_extra(decoder);
            break;
    }
    back_to_ground(decoder);
}

bool key_decoder_pending(const KeyDecoder& decoder) {
    return decoder.state != ground;
}

bool key_decoder_next(KeyDecoder& decoder, KeyEvent& event) {
    if (decoder.event_count == 0) return false;
    event = decoder.events[0];
    --decoder.event_count;
    std::memmove(&decoder.events[0], &decoder.events[1], decoder.event_count * sizeof(KeyEvent));
    return true;
}

int escape_delay_ms(const char* escdelay) {
    if (escdelay == nullptr || *escdelay == '\0') return default_escape_delay_ms;
    long value = 0;
    for (const char* p = escdelay; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return default_escape_delay_ms;
        if (value <= max_escape_delay_ms) value = value * 10 + (*p - '0');
    }
    if (value < 1) return 1;
    return value > max_escape_delay_ms ? max_escape_delay_ms : static_cast<int>(value);
}
