// The server as the sync engine sees it: a table of the requests it makes, so that the
// engine runs the same against the CalDAV client and against a server held in memory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "caldav.h"

struct ServerCalls {
    void* context;
    HttpAnswer (*read_collection)(void* context, const std::string& url, DavResource& collection);
    // keep says which responses are worth holding (see caldav.h's sync_collection).
    HttpAnswer (*sync_collection)(void* context, const std::string& url, const std::string& token,
                                  Multistatus& changes,
                                  const std::function<bool(const DavResource&)>& keep);
    HttpAnswer (*list_etags)(void* context, const std::string& url, Multistatus& listing);
    HttpAnswer (*fetch_events)(void* context, const std::string& url,
                               const std::vector<std::string>& hrefs, Multistatus& events);
    HttpAnswer (*put_event)(void* context, const std::string& url, const std::string& text,
                            const std::string& if_match);
    HttpAnswer (*delete_event)(void* context, const std::string& url, const std::string& if_match);
};

// The CalDAV client's requests over session.
ServerCalls dav_server_calls(DavSession& session);
