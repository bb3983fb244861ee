// The HTTP side: one libcurl handle a session, so that the connection is reused
// across the requests of a sync, and redirects followed here rather than by libcurl,
// so that every hop meets the same URL rules and the password stays with the scheme,
// host and port it was set up for.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "caldav.h"

// Owns the curl handle and its own copy of the account, password included, until
// close_dav_session. One handle serves one request at a time, so a session is not to be used from
// two threads at once.
struct DavSession {
    CURL* curl;
    DavAccount account;
    long requests;
    std::string origin;  // the first URL asked: the only scheme, host and port with the password
};

namespace {

// libcurl wants its global set-up once before the first handle; later calls do nothing.
bool curl_started() {
    // A failure is remembered as well: after one, every later open_dav_session in this process
    // returns nullptr.
    static const bool started =
        curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;  // once a process
    return started;
}

struct UrlParts {
    std::string scheme, user, password, host, port, path;
};

// The parts of url; with as_is, the path's "." and ".." segments stay as written.
bool split_url(const std::string& url, UrlParts& parts, bool as_is = false) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return false;
    // Without a default scheme or a guess, text that has no scheme does not parse, so callers must
    // pass absolute URLs.
    const bool ok =
        curl_url_set(handle, CURLUPART_URL, url.c_str(), as_is ? CURLU_PATH_AS_IS : 0) == CURLUE_OK;
    // A part the URL lacks leaves out as it was, so parts should come in fresh. libcurl allocates
    // each value, and curl_free accepts the null of a missing one.
    auto part = [&](CURLUPart which, std::string& out) {
        char* value = nullptr;
        if (curl_url_get(handle, which, &value, 0) == CURLUE_OK && value != nullptr) out = value;
        curl_free(value);
    };
    if (ok) {
        part(CURLUPART_SCHEME, parts.scheme);
        part(CURLUPART_USER, parts.user);
        part(CURLUPART_PASSWORD, parts.password);
        part(CURLUPART_HOST, parts.host);
        part(CURLUPART_PATH, parts.path);
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            value != nullptr)
            parts.port = value;
        curl_free(value);
        // Host and scheme ignore case, so they are lowered once here and compared byte by byte
        // later; the path keeps its case.
        for (char& c : parts.host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : parts.scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_url_cleanup(handle);
    return ok;
}

// A name that resolves elsewhere on some machine is no loopback: only the literal
// addresses and "localhost" count.
bool loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // The URL parser keeps the brackets of an IPv6 host, which inet_pton does not take: "[::1]"
    // becomes "::1".
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// What both libcurl callbacks write to. overflowed lets send_once tell a transfer that take_body
// stopped from one the network broke, as libcurl reports just a write error.
struct Capture {
    HttpAnswer* answer;
    bool overflowed;
};

std::size_t take_body(char* bytes, std::size_t size, std::size_t count, void* context) {
    Capture& capture = *static_cast<Capture*>(context);
    const std::size_t length = size * count;
    // Checked before appending, so the body never passes the bound; one of exactly dav_body_bound
    // bytes is still taken.
    if (capture.answer->body.size() + length > dav_body_bound) {
        capture.overflowed = true;
        return 0;  // stops the transfer: an answer this big is no calendar's
    }
    capture.answer->body.append(bytes, length);
    return length;
}

// Called by libcurl once for each header line, which is not null-terminated: every test looks at
// length first. Returning anything but length would abort the transfer.
std::size_t take_header(char* bytes, std::size_t size, std::size_t count, void* context) {
    Capture& capture = *static_cast<Capture*>(context);
    const std::size_t length = size * count;
    // A new status line starts the headers of the next answer (after a 100 Continue).
    if (length >= 5 && std::strncmp(bytes, "HTTP/", 5) == 0) capture.answer->etag.clear();
    // Room for the whole body at once: growing by doubling would hold two copies.
    if (length > 15 && strncasecmp(bytes, "content-length:", 15) == 0) {
        const unsigned long long declared = std::strtoull(bytes + 15, nullptr, 10);
        // The declared length is the server's word, so one above the bound reserves nothing;
        // take_body counts the real bytes in any case.
        if (declared > 0 && declared <= dav_body_bound)
            capture.answer->body.reserve(static_cast<std::size_t>(declared));
    }
    // The value is trimmed of blanks and the line end but keeps its quotes, which strong_etag
    // needs: ETag: "abc" is stored as "abc" with both quotes.
    if (length > 5 && strncasecmp(bytes, "etag:", 5) == 0) {
        std::string value(bytes + 5, length - 5);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t\r\n");
        capture.answer->etag =
            first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return length;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request to one URL, without following a redirect. The outcome is left in answer: an HTTP
// status, or 0 with failure set. dav_send decides on every hop whether credentials go along.
void send_once(DavSession& session, const DavRequest& request, const std::string& url,
               bool with_credentials, HttpAnswer& answer) {
    CURL* curl = session.curl;
    // The reset drops the options of the last request, above all its credentials, method and
    // headers, but keeps live connections open for reuse. Everything needed must therefore be set
    // again below.
    curl_easy_reset(curl);
    answer = HttpAnswer{};
    answer.url = url;
    Capture capture{&answer, false};
    char error[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A second barrier behind dav_url_allowed: libcurl itself refuses other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect must come back as an answer, since dav_send checks its target and decides anew
    // about the password.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Fifteen seconds to connect and 120 for the whole transfer, so a silent server cannot hold a
    // sync for good.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kalviro-sync");
    // Off unless turned on below, so a hop on another origin cannot pick up a password from
    // ~/.netrc.
    curl_easy_setopt(curl, CURLOPT_NETRC, CURL_NETRC_IGNORED);
    const char* home = std::getenv("HOME");
    const std::string netrc = home != nullptr ? std::string(home) + "/.netrc" : std::string();
    if (with_credentials && session.account.use_netrc && !netrc.empty()) {
        curl_easy_setopt(curl, CURLOPT_NETRC, CURL_NETRC_OPTIONAL);
        curl_easy_setopt(curl, CURLOPT_NETRC_FILE, netrc.c_str());
    }
    // Only the authority is replaced; the checks of certificate and host name stay at libcurl's
    // defaults, which are on.
    if (!session.account.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, session.account.ca_file.c_str());
    if (with_credentials && !session.account.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        // A user name given would send an empty password: the netrc entry gives both.
        if (!session.account.use_netrc) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, session.account.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, session.account.password.c_str());
        }
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &capture);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);

    if (std::strcmp(request.method, "GET") == 0) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // CUSTOMREQUEST changes just the method word, while POSTFIELDS supplies the body. libcurl
        // does not copy that body, so request must live until the transfer ends. The explicit size
        // allows a body with NUL bytes.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    // An empty "Expect:" keeps libcurl from announcing a large body and waiting for a 100 Continue
    // before sending it.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    std::string line;
    if (request.depth != nullptr) {
        // line can be reused for the next header, because curl_slist_append copies the string.
        line = std::string("Depth: ") + request.depth;
        headers = curl_slist_append(headers, line.c_str());
    }
    if (request.content_type != nullptr) {
        line = std::string("Content-Type: ") + request.content_type;
        headers = curl_slist_append(headers, line.c_str());
    }
    if (!request.if_match.empty()) {
        line = "If-Match: " + request.if_match;
        headers = curl_slist_append(headers, line.c_str());
    }
    if (request.if_none_match_any) headers = curl_slist_append(headers, "If-None-Match: *");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    // Counted before the transfer, so failed attempts and every redirect hop are in
    // dav_request_count.
    ++session.requests;
    const CURLcode result = curl_easy_perform(curl);
    // libcurl reads the list during the transfer without having copied it, so it is freed no
    // earlier than here.
    curl_slist_free_all(headers);
    if (result != CURLE_OK) {
        // A transfer may break after the status line came in; 0 makes it count as no answer,
        // whatever the body already holds.
        answer.status = 0;
        if (capture.overflowed)
            answer.failure = "answer larger than the bound";
        else if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CONNECT_ERROR ||
                 result == CURLE_SSL_CACERT_BADFILE || result == CURLE_SSL_CERTPROBLEM)
            answer.failure = std::string("TLS failure: ") +
                             (error[0] != '\0' ? error : curl_easy_strerror(result));
        else
            answer.failure = error[0] != '\0' ? error : curl_easy_strerror(result);
        return;
    }
    // Any HTTP status counts as an answer here, errors included; judging it is left to the
    // callers.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
}

}  // namespace

DavSession* open_dav_session(const DavAccount& account) {
    if (!curl_started()) return nullptr;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return nullptr;
    return new DavSession{curl, account, 0, {}};
}

void close_dav_session(DavSession* session) {
    if (session == nullptr) return;
    curl_easy_cleanup(session->curl);
    delete session;
}

long dav_request_count(const DavSession& session) {
    return session.requests;
}

bool dav_url_allowed(const std::string& url, std::string& why) {
    UrlParts parts;
    if (!split_url(url, parts) || parts.host.empty()) {
        why = "not a URL";
        return false;
    }
    // Tested before the scheme, so that credentials in a URL are refused for https too.
    if (!parts.user.empty() || !parts.password.empty()) {
        why = "a URL holds no user or password (use --user and a password source)";
        return false;
    }
    if (parts.scheme == "https") return true;
    if (parts.scheme == "http" && loopback_host(parts.host)) return true;
    why = parts.scheme == "http" ? "plain http goes only to this machine (127.0.0.1); use https"
                                 : "only https (or http to this machine) is spoken";
    return false;
}

std::string dav_resolve(const std::string& base, const std::string& href) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return href;
    std::string out = href;
    // Setting a second URL on the same handle resolves it against the first. The href's dot
    // segments are kept as written, so that decoded_segments can refuse them later. If either does
    // not parse, href is returned unchanged.
    if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, href.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &value, 0) == CURLUE_OK) out = value;
        curl_free(value);
    }
    curl_url_cleanup(handle);
    return out;
}

HttpAnswer dav_send(DavSession& session, const DavRequest& request) {
    HttpAnswer answer{};
    std::string why;
    if (!dav_url_allowed(request.url, why)) {
        answer.url = request.url;
        answer.failure = why;
        return answer;
    }
    // Fixed by the first request whose URL is allowed, even if that request then fails. Later
    // requests to another origin go out without the password.
    if (session.origin.empty()) session.origin = request.url;
    std::string url = request.url;
    // Hops 0 to 5 make at most six requests, the first and five redirects. Each repeats the same
    // method, body and conditions, whatever kind of redirect led there.
    for (int hop = 0; hop <= 5; ++hop) {
        // Decided anew for each hop: a redirect to another host loses the password, and one back
        // to the first origin has it again.
        const bool with_credentials = dav_same_origin(url, session.origin);
        send_once(session, request, url, with_credentials, answer);
        answer.credentials_withheld = !with_credentials;
        if (!is_redirect(answer.status)) return answer;
        char* next = nullptr;
        curl_easy_getinfo(session.curl, CURLINFO_REDIRECT_URL, &next);
        // A redirect status without a Location is handed back as it is, and callers see an answer
        // that is no 207.
        if (next == nullptr) return answer;
        // The string belongs to the curl handle, so it is copied before the next send_once resets
        // that handle.
        const std::string target = next;
        if (!dav_url_allowed(target, why)) {
            answer.status = 0;
            answer.failure = "redirect to " + target + " refused: " + why;
            return answer;
        }
        url = target;
    }
    answer.status = 0;
    answer.failure = "too many redirects";
    return answer;
}

bool dav_same_origin(const std::string& a, const std::string& b) {
    UrlParts one;
    UrlParts two;
    return split_url(a, one) && split_url(b, two) && !one.host.empty() &&
           one.scheme == two.scheme && one.host == two.host && one.port == two.port;
}

namespace {

// The segments of a path, each percent-decoded; false for one that is "." or "..",
// or that decodes to a "/" or a NUL: such a segment names another place than it seems.
bool decoded_segments(const std::string& path, std::vector<std::string>& segments) {
    segments.clear();
    std::size_t start = 0;
    // "/cal/a%20b.ics" gives "cal" and "a b.ics". Splitting comes before decoding, so an encoded
    // slash stays within its segment, where the test below finds it.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string raw = path.substr(start, end - start);
        start = end + 1;
        if (raw.empty()) continue;  // "//" and the leading and trailing slash
        // libcurl ignores the handle here since 7.82.
        int length = 0;
        char* decoded =
            curl_easy_unescape(nullptr, raw.c_str(), static_cast<int>(raw.size()), &length);
        if (decoded == nullptr) return false;
        // Built with the decoded length, since a decoded NUL would otherwise cut the text short
        // and escape the test below.
        const std::string segment(decoded, static_cast<std::size_t>(length));
        curl_free(decoded);
        if (segment == "." || segment == ".." || segment.find('/') != std::string::npos ||
            segment.find('\0') != std::string::npos)
            return false;
        segments.push_back(segment);
    }
    return true;
}

}  // namespace

bool dav_href_inside(const std::string& collection, const std::string& href) {
    if (href.empty()) return false;
    const std::string resolved = dav_resolve(collection, href);
    if (!dav_same_origin(resolved, collection)) return false;
    UrlParts base;
    UrlParts member;
    // The member's path is split as written, because libcurl would otherwise fold away the dot
    // segments that decoded_segments is to refuse.
    if (!split_url(collection, base) || !split_url(resolved, member, true)) return false;
    std::vector<std::string> base_segments;
    std::vector<std::string> member_segments;
    if (!decoded_segments(base.path, base_segments) ||
        !decoded_segments(member.path, member_segments))
        return false;
    // For a collection /cal/work/ of two segments, /cal/work/a.ics has three and passes, while
    // /cal/work/x/a.ics has four and is refused. The test also gives std::equal below a member
    // path at least as long as the base.
    if (member_segments.size() != base_segments.size() &&
        member_segments.size() != base_segments.size() + 1)
        return false;
    // Comparing decoded segments makes "%40" and "@" the same. A sibling such as /cal/home/ has
    // the right length but fails here.
    return std::equal(base_segments.begin(), base_segments.end(), member_segments.begin());
}

std::string dav_url_shown(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return "(a URL)";
    std::string out;
    // Schemes libcurl cannot speak are read too, so that a password is also taken out of a URL
    // that dav_url_allowed refuses.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(handle, CURLUPART_USER, nullptr, 0);
        curl_url_set(handle, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(handle, CURLUPART_OPTIONS, nullptr, 0);
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &value, 0) == CURLUE_OK && value != nullptr)
            out = value;
        curl_free(value);
    }
    curl_url_cleanup(handle);
    if (!out.empty()) return out;
    // Not a URL curl reads: whatever stands between "//" and an "@" may be a password.
    const std::size_t at = url.rfind('@');
    const std::size_t scheme = url.find("://");
    if (at == std::string::npos) return url;
    return (scheme != std::string::npos && scheme < at ? url.substr(0, scheme + 3)
                                                       : std::string()) +
           url.substr(at + 1);
}

std::string dav_failure_text(const HttpAnswer& answer, const std::string& url) {
    // After a redirect the URL that answered is the one to look at.
    const std::string where = dav_url_shown(answer.url.empty() ? url : answer.url);
    // Status 0 comes first, as failure then holds the only reason there is.
    if (answer.status == 0) return where + ": " + answer.failure;
    if (answer.status == 401 && answer.credentials_withheld)
        return where + ": asks for a password, which goes only to " + dav_url_shown(url) +
               "'s scheme, host and port (401)";
    if (answer.status == 401) return where + ": wrong user or password (401)";
    if (answer.status == 403) return where + ": not allowed (403)";
    if (answer.status == 404) return where + ": no such collection (404)";
    // 507 must stand before the general test for 500 and above, which would otherwise take it.
    if (answer.status == 507) return where + ": the server's quota is full (507)";
    if (answer.status >= 500)
        return where + ": server error (" + std::to_string(answer.status) + ")";
    return where + ": unexpected answer (" + std::to_string(answer.status) + ")";
}

std::string strong_etag(const std::string& etag) {
    // A weak tag such as W/"abc" starts with W and gives "". The size test keeps a lone quote from
    // serving as both opening and closing one.
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') return {};
    return etag;
}
