// The 64-bit FNV-1a digest that names and checks save copies and lock files.
#include <cstddef>
#include <cstdint>

#include "files.h"

uint64_t fnv1a_64(const void* bytes, std::size_t size, uint64_t hash) {
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ byte[i]) * 0x100000001b3ull;
    return hash;
}
