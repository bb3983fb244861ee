// The 64-bit digests as the program writes them: the names in the state folder and of
// the runtime lock, the sums of save and recovery copies.
#include <cstdio>
#include <cstring>

#include "files.h"

DigestText digest_text(uint64_t digest) {
    DigestText out;
    std::snprintf(out.text, sizeof out.text, "%016llx", static_cast<unsigned long long>(digest));
    return out;
}

uint64_t folder_digest(const char* path) {
    return fnv1a_64(path, std::strlen(path));
}

DigestText digest_of(const char* text, std::size_t size) {
    return digest_text(fnv1a_64(text, size));
}
