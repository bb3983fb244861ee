// Shared by the fuzz targets: a check that stops the run with the broken invariant,
// and a reader that hands out the input's bytes one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// abort() rather than assert(): the targets must check in release builds too, and
// libFuzzer counts an abort as a finding.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The input's bytes in order; past the end every byte reads as zero.
struct FuzzBytes {
    const uint8_t* data;
    std::size_t size;
    std::size_t next;
};

inline bool fuzz_more(const FuzzBytes& bytes) {
    return bytes.next < bytes.size;
}

inline uint8_t fuzz_byte(FuzzBytes& bytes) {
    return bytes.next < bytes.size ? bytes.data[bytes.next++] : 0;
}

// Written text: lines of width characters, each ending in CR LF, with no byte in
// them that a reader would take for a line end, the end of the data or the end of a
// line in memory.
inline void fuzz_check_text_lines(const char* bytes, int lines, int width) {
    for (int line = 0; line < lines; ++line) {
        const char* text = bytes + line * (width + 2);
        for (int column = 0; column < width; ++column) {
            FUZZ_REQUIRE(text[column] != '\n');
            FUZZ_REQUIRE(text[column] != '\x1A');
            FUZZ_REQUIRE(text[column] != '\0');
        }
        FUZZ_REQUIRE(text[width] == '\r');
        FUZZ_REQUIRE(text[width + 1] == '\n');
    }
}
