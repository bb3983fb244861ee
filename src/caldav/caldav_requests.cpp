// The WebDAV and CalDAV requests a sync makes, each one request and its reading.
#include "caldav.h"

namespace {

constexpr const char* xml_type = "application/xml; charset=utf-8";

constexpr const char* principal_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:current-user-principal/></d:prop></d:propfind>";

constexpr const char* home_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
    "<c:calendar-home-set/></d:prop></d:propfind>";

// Shared by read_collection at Depth 0 and find_calendars at Depth 1, so a property dropped here
// changes what both can tell of a calendar.
constexpr const char* collection_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
    "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:resourcetype/><d:displayname/>"
    "<c:supported-calendar-component-set/><cs:getctag/><d:sync-token/>"
    "<d:current-user-privilege-set/></d:prop></d:propfind>";

constexpr const char* etag_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getetag/></d:prop></d:propfind>";

// For element text only: quotes pass unchanged, so the result does not belong in an attribute.
// Working from the input character by character keeps an ampersand it has just written from being
// escaped again.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

HttpAnswer send_xml(DavSession& session, const char* method, const std::string& url,
                    const char* depth, std::string body) {
    DavRequest request{method, url, std::move(body), depth, xml_type, {}, false};
    return dav_send(session, request);
}

using Keep = std::function<bool(const DavResource&)>;

// A 207 read into listing; any other answer, or one that does not read, as it came.
// With a collection, only its own hrefs are held: any other (another calendar of the
// user's, a parent) is refused and named, whatever keep says. The body of a 207 read
// is let go: what it said is in listing.
HttpAnswer read_answer(HttpAnswer answer, Multistatus& listing, const std::string& collection = {},
                       const Keep& keep = {}) {
    // The body stays in the answer here, so that a caller can still look for a precondition in it
    // with dav_error_names.
    if (answer.status != 207) return answer;
    // Gathered apart and put into listing only after the whole answer has been read; an answer
    // that fails to read names no refusals.
    std::vector<std::string> refused;
    std::size_t refused_count = 0;
    const auto take = [&](const DavResource& r) {
        // This test comes before keep, so a caller's filter is not shown a foreign href. propfind
        // passes no collection, because principals, homes and calendars rightly lie elsewhere than
        // the URL asked.
        if (!collection.empty() && !dav_href_inside(collection, r.href)) {
            // Names stop at dav_refused_named while the count goes on: 25 foreign hrefs leave 20
            // names and a count of 25.
            if (refused.size() < dav_refused_named) refused.push_back(r.href);
            ++refused_count;
            return false;
        }
        // An empty keep means that everything inside is held; calling an empty std::function would
        // throw.
        return !keep || keep(r);
    };
    if (!read_multistatus(answer.body.data(), answer.body.size(), answer.url, listing, take)) {
        answer.status = 0;
        answer.failure = "the server's answer is no WebDAV multistatus";
        return answer;
    }
    listing.refused = std::move(refused);
    listing.refused_count = refused_count;
    // Swapping with a temporary frees the buffer, where clear() would keep its capacity, which may
    // be as large as dav_body_bound.
    std::string().swap(answer.body);
    return answer;
}

HttpAnswer propfind(DavSession& session, const std::string& url, const char* depth,
                    const char* body, Multistatus& listing) {
    return read_answer(send_xml(session, "PROPFIND", url, depth, body), listing);
}

}  // namespace

HttpAnswer read_collection(DavSession& session, const std::string& url, DavResource& collection) {
    Multistatus listing;
    HttpAnswer answer = propfind(session, url, "0", collection_body, listing);
    if (answer.status != 207) return answer;
    // A 207 without a response element leaves nothing to copy, and front() on an empty vector is
    // undefined.
    if (listing.resources.empty()) {
        answer.status = 0;
        answer.failure = "the server said nothing of the collection";
        return answer;
    }
    collection = listing.resources.front();
    // Some servers answer for a missing collection with a multistatus saying 404.
    if (collection.status == 404) answer.status = 404;
    return answer;
}

HttpAnswer find_calendars(DavSession& session, const std::string& base,
                          std::vector<CalendarListing>& calendars) {
    calendars.clear();
    Multistatus listing;
    std::string context = dav_resolve(base, "/.well-known/caldav");
    HttpAnswer answer = propfind(session, context, "0", principal_body, listing);
    // Not only a 404 leads to base: a 401 or a failed connection does too, so the failure returned
    // is the one base gave.
    if (answer.status != 207) {
        context = base;
        listing = Multistatus{};
        answer = propfind(session, context, "0", principal_body, listing);
        if (answer.status != 207) return answer;
    }
    // The well-known address commonly redirects, so hrefs are resolved from the URL that answered,
    // not from the one asked.
    context = answer.url;
    std::string principal;
    for (const DavResource& r : listing.resources)
        if (!r.principal.empty()) principal = dav_resolve(context, r.principal);
    if (principal.empty()) principal = base;

    // Each step starts with an empty listing, so that no response of the step before can be taken
    // for one of this.
    listing = Multistatus{};
    answer = propfind(session, principal, "0", home_body, listing);
    if (answer.status != 207) return answer;
    std::string home;
    for (const DavResource& r : listing.resources)
        if (!r.calendar_home.empty()) home = dav_resolve(answer.url, r.calendar_home);
    if (home.empty()) home = base;

    listing = Multistatus{};
    answer = propfind(session, home, "1", collection_body, listing);
    if (answer.status != 207) return answer;
    // Depth 1 answers for the home itself and for what lies directly in it; is_calendar leaves out
    // the home and plain collections.
    for (const DavResource& r : listing.resources) {
        if (!r.is_calendar) continue;
        // A server that lists no component set is taken to hold events. A calendar listed without
        // VEVENT, such as one for tasks, is still returned, with holds_events false.
        calendars.push_back({dav_resolve(answer.url, r.href), r.display_name,
                             !r.events_listed || r.holds_events, r.may_write});
    }
    return answer;
}

HttpAnswer sync_collection(DavSession& session, const std::string& url, const std::string& token,
                           Multistatus& changes) {
    return sync_collection(session, url, token, changes, {});
}

HttpAnswer sync_collection(DavSession& session, const std::string& url, const std::string& token,
                           Multistatus& changes, const Keep& keep) {
    // The token is the server's own opaque text and may hold characters XML reserves, hence the
    // escaping. An empty one leaves the element empty, which asks for the initial sync.
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
        xml_escaped(token) +
        "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
        "</d:sync-collection>";
    return read_answer(send_xml(session, "REPORT", url, "0", std::move(body)), changes, url, keep);
}

// The collection's own entry passes dav_href_inside as well, so the listing may hold it beside its
// members; resourcetype is asked for to tell them apart.
HttpAnswer list_etags(DavSession& session, const std::string& url, Multistatus& listing) {
    return read_answer(send_xml(session, "PROPFIND", url, "1", etag_body), listing, url);
}

HttpAnswer fetch_events(DavSession& session, const std::string& url,
                        const std::vector<std::string>& hrefs, Multistatus& events) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
        "<d:prop><d:getetag/><c:calendar-data/></d:prop>";
    // The hrefs go back in the server's spelling, escaped for XML but with their percent-encoding
    // untouched.
    for (const std::string& href : hrefs) body += "<d:href>" + xml_escaped(href) + "</d:href>";
    body += "</c:calendar-multiget>";
    return read_answer(send_xml(session, "REPORT", url, "1", std::move(body)), events, url);
}

HttpAnswer put_event(DavSession& session, const std::string& url, const std::string& text,
                     const std::string& if_match) {
    // Exactly one condition is sent: If-Match with a tag, If-None-Match: * without. A weak ETag
    // that strong_etag emptied therefore asks for a create, which the server is to refuse where
    // the event exists, rather than for a blind overwrite.
    DavRequest request{
        "PUT", url, text, nullptr, "text/calendar; charset=utf-8", if_match, if_match.empty()};
    return dav_send(session, request);
}

HttpAnswer delete_event(DavSession& session, const std::string& url, const std::string& if_match) {
    // if_none_match_any stays false, so an empty if_match makes the DELETE unconditional.
    DavRequest request{"DELETE", url, {}, nullptr, nullptr, if_match, false};
    return dav_send(session, request);
}

std::vector<std::string> dav_refusal_lines(const Multistatus& listing, const std::string& url) {
    std::vector<std::string> lines;
    const std::string shown = dav_url_shown(url);
    for (const std::string& href : listing.refused)
        lines.push_back(shown + ": the server named " + href +
                        ", which is outside this calendar: refused, left alone");
    // With 25 refused and 20 named, this adds one last line that speaks of 5 more.
    if (listing.refused_count > listing.refused.size())
        lines.push_back(shown + ": " +
                        std::to_string(listing.refused_count - listing.refused.size()) +
                        " more hrefs outside this calendar refused");
    return lines;
}
