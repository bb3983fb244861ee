// Fuzzes the reader of the sync status with any file standing at its name.
//
// Input: the whole file, written to a temporary file and opened as the status, read
// only as a dry run opens it and then for writing.
//
// What the sync relies on: a file that is no status of ours is never taken for an
// empty one silently (it is unreadable, newer, or reads); the lines it gives are in
// range; and a status that reads also takes a write.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "sync_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    char path[] = "/tmp/kalviro-status-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = write(fd, data + written, size - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    close(fd);
    for (const bool read_only : {true, false}) {
        SyncStatus* status = nullptr;
        std::string why;
        const StatusOpening opening = open_status(path, !read_only, read_only, status, why);
        FUZZ_REQUIRE((opening == StatusOpening::opened) == (status != nullptr));
        if (status == nullptr) continue;
        std::map<std::string, SyncItem> items;
        if (load_items(*status, items)) {
            for (const auto& [href, item] : items) {
                FUZZ_REQUIRE(href == item.href);
                for (const HeldLine& line : item.lines)
                    FUZZ_REQUIRE(line.kind == LineKind::page ? line.line >= 4 && line.line <= 24
                                                             : line.line >= 1 && line.line <= 3);
            }
        }
        std::vector<PendingStep> pending;
        load_pending(*status, pending);
        status_value(*status, "sync-token");
        close_status(status);
    }
    unlink(path);
    std::string journal = std::string(path) + "-journal";
    unlink(journal.c_str());
    for (const char* suffix : {".v1", ".v0"}) unlink((std::string(path) + suffix).c_str());
    return 0;
}
