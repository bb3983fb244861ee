// kalviro-sync: the sync in an executable of its own, so that only it maps libcurl,
// libxml2 and SQLite. Takes `[--dir DIR] sync ARGS`, as the kalviro command hands on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "sync.h"

int main(int argc, char** argv) {
    const char* folder = std::getenv("KALVIRO_DIR");
    if (folder != nullptr && *folder == '\0') folder = nullptr;
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
        if (std::strcmp(argv[next], "--dir") == 0 && next + 1 < argc) {
            folder = argv[++next];
        } else if (std::strncmp(argv[next], "--dir=", 6) == 0) {
            folder = argv[next] + 6;
        } else {
            std::fprintf(stderr, "kalviro: unknown option %s\n", argv[next]);
            return 2;
        }
    }
    if (next >= argc || std::strcmp(argv[next], "sync") != 0) {
        std::fprintf(stderr, "usage: kalviro [--dir DIR] sync [ARGS]\n");
        return 2;
    }
    if (folder != nullptr && chdir(folder) != 0) {
        std::fprintf(stderr, "kalviro: %s: not a readable folder\n", folder);
        return 2;
    }
    restore_interrupted_saves();
    const int status = run_sync(argc - next, argv + next);
    return std::fflush(stdout) == 0 ? status : 1;
}
