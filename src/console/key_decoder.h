// The key decoder: the bytes a terminal sends for its keys, turned into KeyEvents.
//
// A pure parser: it reads no terminal and no clock. The caller feeds the bytes as they
// arrive (key_decoder_feed), takes the finished events (key_decoder_next) before it
// feeds the next byte, and, while key_decoder_pending says a sequence is unfinished,
// calls key_decoder_timeout once the Esc wait (escape_delay_ms) has passed without a
// byte: a lone Esc then becomes the Esc key and a broken sequence is dropped.
//
// It knows the key sequences of xterm (normal and application cursor mode, CSI with
// modifier parameters), tmux and screen, rxvt and the linux console, and a table of
// extra sequences that the caller may add from the terminal's own description. An
// escape sequence it does not know (any CSI or SS3, Alt+key, mouse report, paste
// marker) is dropped whole and never becomes typed characters; so are the answers a
// terminal may send unasked: CSI reports (a cursor position, device attributes) and
// whole control strings (Esc ], Esc P, Esc _, Esc ^ and Esc X, up to BEL or to Esc and
// a backslash, of any length). A control string cut off by the timeout is dropped as
// far as it came.
//
// Bytes from 80h up are read as UTF-8 whatever the locale says: a terminal that draws
// the screen's box glyphs sends UTF-8, and taking its bytes one by one as another
// character set would store letters other than those typed. A UTF-8 character gives
// one character event with its code page 437 byte, or a foreign_character_key event
// when code page 437 has none above 7Fh; bytes that are not UTF-8 (a lead byte cut
// short, a stray continuation byte, a Latin-1 letter) give a foreign_character_key
// event each, so the editors ring and type nothing.
#pragma once

#include <cstdint>

#include "console.h"

inline constexpr int key_sequence_capacity = 32;    // bytes kept of one escape sequence
inline constexpr int decoded_capacity = 4;          // events waiting to be taken
inline constexpr int extra_sequence_capacity = 64;  // sequences added by the caller
inline constexpr int extra_sequence_length = 15;    // bytes of one added sequence

// One added key sequence: its bytes, zero-terminated, starting with Esc.
struct ExtraSequence {
    char bytes[extra_sequence_length + 1];
    KeyEvent event;
};

// The decoder's whole state; set it up with key_decoder_reset.
struct KeyDecoder {
    uint8_t state;                            // where in a sequence the last byte left it
    bool discard;                             // the sequence under way is dropped at its end
    bool overflow;                            // the sequence outgrew sequence[]
    uint8_t sequence[key_sequence_capacity];  // the escape sequence under way
    int16_t length;                           // bytes in sequence[]
    int16_t start;                            // index in sequence[] after Esc [ or Esc O
    int16_t remaining;                        // UTF-8 or mouse bytes still to come
    int16_t utf8_length;                      // bytes of the UTF-8 character under way, 2-4
    char32_t code_point;                      // the UTF-8 character under way
    KeyEvent events[decoded_capacity];        // finished events, oldest first
    int16_t event_count;
    ExtraSequence extras[extra_sequence_capacity];
    int16_t extra_count;
};

// Empties the decoder and its table of extra sequences.
void key_decoder_reset(KeyDecoder& decoder);

// Adds a key sequence of the current terminal, which then takes precedence over the
// built-in meaning of the same bytes. Returns false, adding nothing, when the sequence
// does not start with Esc, is shorter than 2 or longer than 15 bytes, or the table is
// full.
bool key_decoder_add_sequence(KeyDecoder& decoder, const char* sequence, KeyEvent event);

// Feeds one byte from the terminal. Take the events it finished with key_decoder_next
// before feeding the next byte; a byte finishes at most two.
void key_decoder_feed(KeyDecoder& decoder, uint8_t byte);

// Tells the decoder that the Esc wait passed with no byte: a pending Esc becomes the
// Esc key, an unfinished sequence is dropped. Does nothing when nothing is pending.
void key_decoder_timeout(KeyDecoder& decoder);

// Whether a sequence is under way and waits for more bytes or for the timeout.
bool key_decoder_pending(const KeyDecoder& decoder);

// Takes the oldest finished event; false when there is none.
bool key_decoder_next(KeyDecoder& decoder, KeyEvent& event);

// How long a lone Esc waits for the rest of its sequence by default, in ms: short, so
// that Esc answers at once, and long enough for a local terminal's sequences.
inline constexpr int default_escape_delay_ms = 25;
inline constexpr int max_escape_delay_ms = 1000;  // curses' own default, for slow links

// The Esc wait in ms for an ESCDELAY value (milliseconds, as curses reads it): the
// number, bounded to 1-1000, or default_escape_delay_ms when the value is missing or
// not a plain decimal number.
int escape_delay_ms(const char* escdelay);
