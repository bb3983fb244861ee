// Fuzzes the reader of the server's WebDAV answers with any body a server may send.
//
// Input: the whole answer body. It is read as a multistatus and as an error body.
//
// What the sync relies on: a body that reads gives only responses with an href, a
// status in 0 or 100-999, and text no longer than the body itself (nothing expands).
#include <cstring>
#include <string>

#include "caldav.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    Multistatus answer;
    if (read_multistatus(bytes, size, "http://127.0.0.1/cal/", answer)) {
        for (const DavResource& r : answer.resources) {
            FUZZ_REQUIRE(!r.href.empty());
            FUZZ_REQUIRE(r.status == 0 || (r.status >= 100 && r.status <= 999));
            FUZZ_REQUIRE(r.href.size() <= size && r.calendar_data.size() <= size);
            FUZZ_REQUIRE(r.etag.size() <= size && r.sync_token.size() <= size);
            FUZZ_REQUIRE(!r.holds_events || r.events_listed);
        }
        FUZZ_REQUIRE(answer.sync_token.size() <= size);
    }
    dav_error_names(bytes, size, "valid-sync-token");
    return 0;
}
