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
