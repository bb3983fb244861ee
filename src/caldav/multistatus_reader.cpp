// Reading WebDAV multistatus answers by namespace and local name, so that whatever
// prefixes a server chooses read the same. A multistatus is read as a stream with
// libxml2's reader: one response element at a time is made a small tree, read and
// let go, so that an answer of a hundred thousand responses costs the memory of one
// (and of those the caller keeps).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cstdlib>
#include <cstring>

#include "caldav.h"
#include "text_trim.h"

namespace {

// Turns the bytes of a server's answer into DavResource records in two ways: read_multistatus
// walks a stream for long listings, while dav_error_names parses a short error body into a whole
// tree. In the stream, each response element goes through read_response, which picks the propstat
// blocks that succeeded and hands their prop to read_prop to fill in the fields. What the helpers
// return are copies, so nothing in the results points into libxml2's memory once the tree or
// reader is freed. A listing is accepted whole or not at all: a parse failure at the very end
// still discards everything gathered before it.
constexpr const char* dav_ns = "DAV:";
constexpr const char* caldav_ns = "urn:ietf:params:xml:ns:caldav";
constexpr const char* calendarserver_ns = "http://calendarserver.org/ns/";

// Compares the namespace URI, not the prefix, so D:href and a plain href under a default DAV:
// namespace both match. The null checks come first because an element in no namespace has a null
// ns, and a null node simply doesn't match.
bool is(const xmlNode* node, const char* ns, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Joins the text of the node and its descendants. libxml2 hands back an allocated string that has
// to go to xmlFree, so it is copied out first; null content reads as an empty string.
std::string text_of(const xmlNode* node) {
    std::string out;
    xmlChar* content = xmlNodeGetContent(node);
    if (content != nullptr) {
        out = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    return out;
}

// A node's text without the white space a server may put around it.
std::string trimmed_text_of(const xmlNode* node) {
    // The string is built in the same expression that holds text_of's temporary, so it would be
    // complete even if trimmed only gave a view into that temporary.
    return std::string(trimmed(text_of(node), white_blanks));
}

// Looks at direct children only and returns the first match, or null. The node itself must not be
// null; white space and comments between elements are passed over by is().
const xmlNode* child(const xmlNode* node, const char* ns, const char* name) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next)
        if (is(c, ns, name)) return c;
    return nullptr;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 for anything else.
int status_code(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos) return 0;
    // atoi stops at the first character that is no digit, and gives 0 when there is none. The
    // range check then turns "HTTP/1.1 42" into 0 as well, which read_response takes as no status
    // known.
    const int code = std::atoi(line.c_str() + space + 1);
    return code >= 100 && code <= 999 ? code : 0;
}

// Accepts a null node. A missing href and an empty one both give an empty string, so callers can't
// tell them apart.
std::string href_inside(const xmlNode* node) {
    const xmlNode* href = node == nullptr ? nullptr : child(node, dav_ns, "href");
    return href == nullptr ? std::string() : trimmed_text_of(href);
}

// Fills only the fields whose properties are present and leaves the others alone, so several
// propstat blocks of one response can add to the same resource. If a property comes twice, the
// later one wins. Unknown properties are ignored.
void read_prop(const xmlNode* prop, DavResource& resource) {
    for (const xmlNode* p = prop->children; p != nullptr; p = p->next) {
        if (p->type != XML_ELEMENT_NODE) continue;
        if (is(p, dav_ns, "getetag")) {
            resource.etag = trimmed_text_of(p);
        } else if (is(p, caldav_ns, "calendar-data")) {
            // Not trimmed, unlike the other text properties: the calendar text is kept just as it
            // was sent.
            resource.calendar_data = text_of(p);
        } else if (is(p, dav_ns, "displayname")) {
            resource.display_name = trimmed_text_of(p);
        } else if (is(p, dav_ns, "resourcetype")) {
            resource.is_collection = child(p, dav_ns, "collection") != nullptr;
            resource.is_calendar = child(p, caldav_ns, "calendar") != nullptr;
        } else if (is(p, caldav_ns, "supported-calendar-component-set")) {
            // Set even if no VEVENT follows, which keeps "the server listed components, none of
            // them events" apart from "the server sent no list".
            resource.events_listed = true;
            for (const xmlNode* c = p->children; c != nullptr; c = c->next) {
                if (!is(c, caldav_ns, "comp")) continue;
                xmlChar* name = xmlGetProp(c, reinterpret_cast<const xmlChar*>("name"));
                if (name != nullptr &&
                    std::strcmp(reinterpret_cast<const char*>(name), "VEVENT") == 0)
                    resource.holds_events = true;
                // xmlGetProp returns a copy that belongs to this code, or null without the
                // attribute; freeing null does nothing.
                xmlFree(name);
            }
        } else if (is(p, calendarserver_ns, "getctag")) {
            resource.ctag = trimmed_text_of(p);
        } else if (is(p, dav_ns, "sync-token")) {
            resource.sync_token = trimmed_text_of(p);
        } else if (is(p, dav_ns, "current-user-principal")) {
            resource.principal = href_inside(p);
        } else if (is(p, caldav_ns, "calendar-home-set")) {
            resource.calendar_home = href_inside(p);
        } else if (is(p, dav_ns, "current-user-privilege-set")) {
            // Once a privilege set is present it decides: writing is denied until write, all or
            // write-content turns up in one of its privilege elements. Without a set, the true
            // given by read_response stands.
            resource.may_write = false;
            for (const xmlNode* privilege = p->children; privilege != nullptr;
                 privilege = privilege->next) {
                if (!is(privilege, dav_ns, "privilege")) continue;
                if (child(privilege, dav_ns, "write") != nullptr ||
                    child(privilege, dav_ns, "all") != nullptr ||
                    child(privilege, dav_ns, "write-content") != nullptr)
                    resource.may_write = true;
            }
        }
    }
}

// Returns false for a response without an href, which can't be tied to any resource. A response
// may carry its own status, propstat blocks, or both.
bool read_response(const xmlNode* node, DavResource& resource) {
    resource = DavResource{};
    // Assumed writable until a privilege set says otherwise, since a server need not send one.
    // This has to precede read_prop, which may clear it.
    resource.may_write = true;
    resource.href = href_inside(node);
    if (resource.href.empty()) return false;
    const xmlNode* status = child(node, dav_ns, "status");
    if (status != nullptr) resource.status = status_code(trimmed_text_of(status));
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (!is(c, dav_ns, "propstat")) continue;
        const xmlNode* propstat_status = child(c, dav_ns, "status");
        // A propstat without a status counts as 200, but one with an unreadable status gives 0 and
        // its properties are skipped, as are those under a 404.
        const int code =
            propstat_status == nullptr ? 200 : status_code(trimmed_text_of(propstat_status));
        const xmlNode* prop = child(c, dav_ns, "prop");
        if (code >= 200 && code < 300 && prop != nullptr) {
            read_prop(prop, resource);
            // The response's own status has precedence; otherwise the first successful propstat
            // supplies it. If all of them failed, the status stays 0.
            if (resource.status == 0) resource.status = code;
        }
    }
    return true;
}

// The path of a URL or an href, so that "/cal/" and "https://host/cal/" compare equal.
std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

// "/cal//" becomes "/cal", while "/" stays as it is, so the root never turns into an empty path.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The caller owns the returned document and must free it with xmlFreeDoc. Null means too large,
// not parseable or refused. The size check comes before the cast because libxml2 takes the length
// as an int.
xmlDoc* parse(const char* xml, std::size_t size) {
    if (size > dav_body_bound || size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    // No network, no DTD loading, no entity expansion: the answer is outside input.
    xmlDoc* document =
        xmlReadMemory(xml, static_cast<int>(size), "answer.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    // A WebDAV answer has no use for a DTD; one with entities could grow without bound
    // when its text is read, so it is refused whole.
    if (document != nullptr && (document->intSubset != nullptr || document->extSubset != nullptr)) {
        xmlFreeDoc(document);
        return nullptr;
    }
    return document;
}

}  // namespace

// An empty keep keeps every resource. Otherwise keep is called while the stream is still being
// read, so it may have seen resources of an answer that is refused in the end; its side effects
// must allow for that.
bool read_multistatus(const char* xml, std::size_t size, const std::string& request_url,
                      Multistatus& out, const std::function<bool(const DavResource&)>& keep) {
    out = Multistatus{};
    if (size > dav_body_bound || size > static_cast<std::size_t>(INT32_MAX)) return false;
    xmlTextReader* reader =
        xmlReaderForMemory(xml, static_cast<int>(size), "answer.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                               XML_PARSE_HUGE | XML_PARSE_COMPACT);
    if (reader == nullptr) return false;
    const std::string request_path = without_trailing_slash(path_of(request_url));
    bool ok = true;
    bool rooted = false;
    // Each step is 1 while there is a node, 0 at the end of the document and negative on an error.
    int step = xmlTextReaderRead(reader);
    while (ok && step == 1) {
        const int type = xmlTextReaderNodeType(reader);
        // A WebDAV answer has no use for a DTD; one with entities could grow without
        // bound when its text is read, so it is refused whole.
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
            ok = false;
            break;
        }
        if (type != XML_READER_TYPE_ELEMENT) {
            step = xmlTextReaderRead(reader);
            continue;
        }
        const int depth = xmlTextReaderDepth(reader);
        const xmlNode* node = xmlTextReaderCurrentNode(reader);
        if (depth == 0) {
            // Only the name and namespace are looked at here, since the root's children haven't
            // been read yet. Any other root ends the loop.
            rooted = is(node, dav_ns, "multistatus");
            if (!rooted) ok = false;
            step = xmlTextReaderRead(reader);
            continue;
        }
        if (depth != 1 || !(is(node, dav_ns, "response") || is(node, dav_ns, "sync-token"))) {
            // Next jumps over an unknown child of the root with all its content, so a response
            // nested inside one isn't taken for a real one.
            step = depth == 1 ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
            continue;
        }
        // Reads the rest of the element into a tree that is valid only until the reader moves on,
        // so all values must be copied before the next step. Null means the content couldn't be
        // read.
        const xmlNode* element = xmlTextReaderExpand(reader);
        if (element == nullptr) {
            ok = false;
            break;
        }
        if (is(element, dav_ns, "sync-token")) {
            out.sync_token = trimmed_text_of(element);
        } else {
            DavResource resource;
            if (read_response(element, resource)) {
                if (resource.status == 507 &&
                    without_trailing_slash(path_of(resource.href)) == request_path)
                    out.truncated = true;
                else if (!keep || keep(resource))
                    out.resources.push_back(std::move(resource));
            }
        }
        // Moving past the element lets the reader free its tree.
        step = xmlTextReaderNext(reader);
    }
    // An answer broken off midway ends the loop here just as a finished one does; only the sign of
    // step tells them apart.
    if (step < 0) ok = false;
    xmlFreeTextReader(reader);
    if (!ok || !rooted) {
        out = Multistatus{};
        return false;
    }
    return true;
}

bool read_multistatus(const char* xml, std::size_t size, const std::string& request_url,
                      Multistatus& out) {
    return read_multistatus(xml, size, request_url, out, {});
}

// Tells whether a DAV: error body has the named DAV: element directly under its root. False also
// covers a body that is empty, malformed or of another kind, so it doesn't prove that the server
// gave a different reason.
bool dav_error_names(const char* xml, std::size_t size, const char* name) {
    xmlDoc* document = parse(xml, size);
    if (document == nullptr) return false;
    const xmlNode* root = xmlDocGetRootElement(document);
    // Worked out before the document is freed, as root points into it. A null root fails is(),
    // which keeps child() from being called on it.
    const bool found = is(root, dav_ns, "error") && child(root, dav_ns, name) != nullptr;
    xmlFreeDoc(document);
    return found;
}
