// CalDAV: HTTP to one calendar server (libcurl) and the WebDAV answers read back
// (libxml2). Requests go only where the URL rules allow: https anywhere, plain http
// only to a loopback address, no credentials inside a URL, redirects followed by
// hand so that each hop is checked again, and the password sent only to the scheme,
// host and port the session first asked. TLS is always verified.
//
// URLs are absolute strings; an href is a server path as it stands in an answer,
// percent-encoding kept, so that it names the same resource when sent back. Answers
// are untrusted: the readers are bounded and tolerant, a bad response element costs
// that element, and an href outside the collection asked is refused. This room knows
// nothing of pages or months.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Where the requests go and how they prove who sends them.
struct DavAccount {
    std::string user;      // "" for a server without accounts
    std::string password;  // never printed, never written
    std::string ca_file;   // a PEM file of the trusted authority, "" for the system's
    bool use_netrc;        // the password is libcurl's to find in ~/.netrc
};

struct HttpAnswer {
    long status;          // HTTP status, 0 when no answer came
    std::string body;     // at most dav_body_bound bytes
    std::string etag;     // the ETag header as sent, "" without one
    std::string url;      // the URL that answered, after redirects
    std::string failure;  // why no answer came (transport, TLS, refused redirect), else ""
    // The answer came from a URL of another scheme, host or port than the session's
    // first, which gets no password: a 401 there says nothing of the password.
    bool credentials_withheld = false;
};

// How much of one answer is kept: far above a collection of thousands of events.
inline constexpr std::size_t dav_body_bound = 64u << 20;

struct DavSession;  // one connection's state; opaque

// Opens a session for account; nullptr when libcurl cannot start.
DavSession* open_dav_session(const DavAccount& account);
void close_dav_session(DavSession* session);

// The requests the session sent, redirects included: what a test and the bench count.
long dav_request_count(const DavSession& session);

// Whether url may be asked at all: false with why for a URL that is not http(s), has
// user:password@ in it, or is plain http to anything but a loopback address.
bool dav_url_allowed(const std::string& url, std::string& why);

// The URL that href (absolute, or a path, as answers give them) names from base.
std::string dav_resolve(const std::string& base, const std::string& href);

// Whether href, resolved from collection, is the collection itself or one member
// directly in it: the same scheme, host and port, and the collection's path and one
// segment more, however the server spells its percent-encoding. Refused: another
// calendar, a parent, "." or ".." segments (also encoded), an encoded "/".
bool dav_href_inside(const std::string& collection, const std::string& href);

// Whether two URLs have the same scheme, host and port (the scheme's port when none
// is written): where a password may go.
bool dav_same_origin(const std::string& a, const std::string& b);

// url with any user and password taken out, for a message: a URL is never printed
// with a password in it.
std::string dav_url_shown(const std::string& url);

// What went wrong with answer to a request for url, in a line for the user: the URL
// that answered when a redirect led elsewhere, and a 401 there named as a place that
// gets no password rather than as a wrong one.
std::string dav_failure_text(const HttpAnswer& answer, const std::string& url);

// What the header values of one request are; an empty string leaves a header out.
struct DavRequest {
    const char* method;
    std::string url;
    std::string body;
    const char* depth;         // "0", "1" or nullptr
    const char* content_type;  // nullptr for none
    std::string if_match;      // a strong ETag, sent as If-Match
    bool if_none_match_any;    // If-None-Match: * (create, never replace)
};

// Sends request, following at most five redirects, each checked with dav_url_allowed
// and refused when it leaves https for http elsewhere than loopback; credentials go
// only to the scheme, host and port of the session's first request. The answer's status is 0 with
// failure said when the request could not be made or no answer came.
HttpAnswer dav_send(DavSession& session, const DavRequest& request);

// ---- Reading multistatus answers ------------------------------------------------------

// One response element of a multistatus, with what this program asks for.
struct DavResource {
    std::string href;           // as the server wrote it
    int status;                 // the response's own status (404: gone), 0 if it gave none
    std::string etag;           // getetag, "" when absent
    std::string calendar_data;  // calendar-data, "" when absent
    std::string display_name;   // displayname
    bool is_collection;         // resourcetype holds DAV:collection
    bool is_calendar;           // resourcetype holds caldav:calendar
    bool events_listed;         // supported-calendar-component-set was given
    bool holds_events;          // ... and names VEVENT
    bool may_write;             // current-user-privilege-set holds write or all (or not given)
    std::string ctag;           // CalendarServer getctag
    std::string sync_token;     // DAV:sync-token property
    std::string principal;      // current-user-principal's href
    std::string calendar_home;  // calendar-home-set's href
};

struct Multistatus {
    std::vector<DavResource> resources;
    std::string sync_token;  // the top-level sync-token of a sync-collection answer
    bool truncated;          // a 507 response for the request-URI: more to fetch
    // Hrefs of the answer outside the collection asked (as the server wrote them, the
    // first dav_refused_named of them), left out of resources; refused_count counts all.
    std::vector<std::string> refused;
    std::size_t refused_count;
};

inline constexpr std::size_t dav_refused_named = 20;

// One line for each refused href of listing (and one for those not named), saying
// that the answer from url named them and they were left alone.
std::vector<std::string> dav_refusal_lines(const Multistatus& listing, const std::string& url);

// Reads a multistatus answer; false for text that is no multistatus XML. Network access
// and entity loading stay off: the answer cannot make the reader fetch or expand anything.
bool read_multistatus(const char* xml, std::size_t size, const std::string& request_url,
                      Multistatus& out);
// The same, read as a stream: each response is handed to keep and held in
// out.resources only when keep says so, so that memory follows what is kept, not the
// size of the answer.
bool read_multistatus(const char* xml, std::size_t size, const std::string& request_url,
                      Multistatus& out, const std::function<bool(const DavResource&)>& keep);

// Whether an error body (403, 409) names the DAV precondition element name
// ("valid-sync-token", "number-of-matches-within-limits").
bool dav_error_names(const char* xml, std::size_t size, const char* name);

// ---- CalDAV requests -----------------------------------------------------------------

struct CalendarListing {
    std::string url;           // absolute
    std::string display_name;  // "" when the server gives none
    bool holds_events;
    bool may_write;
};

// Finds the calendars from base: /.well-known/caldav (else base itself), the
// current-user-principal, its calendar-home-set, and the calendars in it. Returns the
// last answer that went wrong (status 0 or >= 300), else a 207 with calendars filled.
HttpAnswer find_calendars(DavSession& session, const std::string& base,
                          std::vector<CalendarListing>& calendars);

// The collection's own properties: resourcetype, displayname, component set, getctag,
// sync-token and the privileges. answer.status 207 with collection filled, else the
// failure.
HttpAnswer read_collection(DavSession& session, const std::string& url, DavResource& collection);

// The requests below that read a collection's members keep in their Multistatus only
// hrefs inside the collection (dav_href_inside); the others are refused and named in
// its refused list.

// REPORT sync-collection from token ("" for the initial one), hrefs and ETags only.
HttpAnswer sync_collection(DavSession& session, const std::string& url, const std::string& token,
                           Multistatus& changes);
// The same, holding only the responses keep takes (e.g. a 404 only for an href the
// status knows): a huge answer of unknown gone hrefs then costs no memory.
HttpAnswer sync_collection(DavSession& session, const std::string& url, const std::string& token,
                           Multistatus& changes,
                           const std::function<bool(const DavResource&)>& keep);

// PROPFIND Depth 1 of every member's ETag: the listing where sync-collection is not had.
HttpAnswer list_etags(DavSession& session, const std::string& url, Multistatus& listing);

// calendar-multiget of hrefs (a batch; the caller keeps batches small), with ETags and
// calendar-data.
HttpAnswer fetch_events(DavSession& session, const std::string& url,
                        const std::vector<std::string>& hrefs, Multistatus& events);

// PUT of an iCalendar text at the href's URL: with if_match empty, If-None-Match: *.
HttpAnswer put_event(DavSession& session, const std::string& url, const std::string& text,
                     const std::string& if_match);

// DELETE with If-Match (a strong ETag; empty sends none).
HttpAnswer delete_event(DavSession& session, const std::string& url, const std::string& if_match);

// A strong ETag from a header or a getetag value, or "" when it is weak or missing.
std::string strong_etag(const std::string& etag);
