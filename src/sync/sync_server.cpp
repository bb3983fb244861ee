// The real server side: each call one request of the CalDAV client.
#include "sync_server.h"

namespace {

// The static cast checks nothing, so context must be the DavSession pointer that dav_server_calls
// put in the table.
DavSession& session_of(void* context) {
    return *static_cast<DavSession*>(context);
}

}  // namespace

// The table keeps the address of session, not a copy, so session must outlive it. The initialisers
// follow the field order of ServerCalls, and no lambda captures anything, which is what lets each
// turn into a plain function pointer; whatever a call needs has to come through context.
ServerCalls dav_server_calls(DavSession& session) {
    return {
        &session,
        [](void* c, const std::string& url, DavResource& collection) {
            return read_collection(session_of(c), url, collection);
        },
        [](void* c, const std::string& url, const std::string& token, Multistatus& changes,
           const std::function<bool(const DavResource&)>& keep) {
            return sync_collection(session_of(c), url, token, changes, keep);
        },
        [](void* c, const std::string& url, Multistatus& listing) {
            return list_etags(session_of(c), url, listing);
        },
        [](void* c, const std::string& url, const std::vector<std::string>& hrefs,
           Multistatus& events) { return fetch_events(session_of(c), url, hrefs, events); },
        [](void* c, const std::string& url, const std::string& text, const std::string& if_match) {
            return put_event(session_of(c), url, text, if_match);
        },
        [](void* c, const std::string& url, const std::string& if_match) {
            return delete_event(session_of(c), url, if_match);
        },
    };
}
