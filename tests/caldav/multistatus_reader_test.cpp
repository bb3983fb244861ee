#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "caldav.h"

namespace {

bool read(const std::string& xml, Multistatus& out, const std::string& url = "http://h/cal/") {
    return read_multistatus(xml.data(), xml.size(), url, out);
}

TEST(MultistatusReader, ReadsPropertiesWhateverThePrefixes) {
    const std::string xml =
        "<?xml version='1.0'?><X:multistatus xmlns:X='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'"
        " xmlns:S='http://calendarserver.org/ns/'>"
        "<X:response><X:href>/cal/</X:href><X:propstat><X:prop>"
        "<X:resourcetype><X:collection/><C:calendar/></X:resourcetype>"
        "<X:displayname> Work </X:displayname>"
        "<C:supported-calendar-component-set><C:comp name='VTODO'/><C:comp name='VEVENT'/>"
        "</C:supported-calendar-component-set><S:getctag>c1</S:getctag>"
        "<X:sync-token>http://h/sync/5</X:sync-token>"
        "<X:current-user-privilege-set><X:privilege><X:read/></X:privilege></"
        "X:current-user-privilege-set>"
        "</X:prop><X:status>HTTP/1.1 200 OK</X:status></X:propstat>"
        "<X:propstat><X:prop><X:getetag/></X:prop><X:status>HTTP/1.1 404 Not Found</X:status>"
        "</X:propstat></X:response></X:multistatus>";
    Multistatus out;
    ASSERT_TRUE(read(xml, out));
    ASSERT_EQ(out.resources.size(), 1u);
    const DavResource& r = out.resources[0];
    EXPECT_EQ(r.href, "/cal/");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.is_collection);
    EXPECT_TRUE(r.is_calendar);
    EXPECT_EQ(r.display_name, "Work");
    EXPECT_TRUE(r.events_listed);
    EXPECT_TRUE(r.holds_events);
    EXPECT_FALSE(r.may_write);
    EXPECT_EQ(r.ctag, "c1");
    EXPECT_EQ(r.sync_token, "http://h/sync/5");
    EXPECT_EQ(r.etag, "");  // only from a 2xx propstat
}

TEST(MultistatusReader, SyncAnswerGivesChangesGoneItemsTokenAndTruncation) {
    const std::string xml =
        "<multistatus xmlns='DAV:'>"
        "<response><href>/cal/a.ics</href><propstat><prop><getetag>\"e1\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/cal/gone.ics</href><status>HTTP/1.1 404 Not Found</status></response>"
        "<response><href>http://h/cal</href><status>HTTP/1.1 507 Insufficient Storage</status>"
        "</response><sync-token>tok-2</sync-token></multistatus>";
    Multistatus out;
    ASSERT_TRUE(read(xml, out));
    ASSERT_EQ(out.resources.size(), 2u);
    EXPECT_EQ(out.resources[0].etag, "\"e1\"");
    EXPECT_EQ(out.resources[1].status, 404);
    EXPECT_TRUE(out.truncated);
    EXPECT_EQ(out.sync_token, "tok-2");
}

TEST(MultistatusReader, CalendarDataKeepsItsText) {
    const std::string xml =
        "<?xml version='1.0'?>"
        "<d:multistatus xmlns:d='DAV:' xmlns:c='urn:ietf:params:xml:ns:caldav'>"
        "<d:response><d:href>/cal/a.ics</d:href><d:propstat><d:prop>"
        "<c:calendar-data>BEGIN:VCALENDAR\r\nSUMMARY:a &amp; b \r\nEND:VCALENDAR\r\n"
        "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response></d:multistatus>";
    Multistatus out;
    ASSERT_TRUE(read(xml, out));
    ASSERT_EQ(out.resources.size(), 1u);
    // XML turns a line end into LF; only an escaped CR (&#13;) stays.
    EXPECT_EQ(out.resources[0].calendar_data, "BEGIN:VCALENDAR\nSUMMARY:a & b \nEND:VCALENDAR\n");
}

TEST(MultistatusReader, RefusesAnswersWithEntities) {
    const std::string xml =
        "<?xml version='1.0'?><!DOCTYPE m [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
        "<d:multistatus xmlns:d='DAV:'><d:response><d:href>/cal/&b;</d:href></d:response>"
        "</d:multistatus>";
    Multistatus out;
    EXPECT_FALSE(read(xml, out));
}

TEST(MultistatusReader, RefusesWhatIsNoMultistatus) {
    const char* cases[] = {"", "<html>no</html>", "<d:multistatus xmlns:d='DAV:'>",
                           "<multistatus>no namespace</multistatus>", "\x01\x02"};
    for (const char* xml : cases) {
        Multistatus out;
        EXPECT_FALSE(read(xml, out)) << xml;
    }
}

TEST(MultistatusReader, ResponseWithoutHrefCostsOnlyItself) {
    const std::string xml =
        "<multistatus xmlns='DAV:'><response><status>HTTP/1.1 200 OK</status></response>"
        "<response><href>/cal/b.ics</href><status>HTTP/1.1 200 OK</status></response>"
        "</multistatus>";
    Multistatus out;
    ASSERT_TRUE(read(xml, out));
    ASSERT_EQ(out.resources.size(), 1u);
    EXPECT_EQ(out.resources[0].href, "/cal/b.ics");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// A 60 MB answer of gone hrefs, none of which the caller keeps, read in a child so
// that its peak is its own: the reader holds one response at a time.
TEST(MultistatusReader, AHugeAnswerCostsWhatIsKeptNotItsSize) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string xml = "<?xml version='1.0'?><d:multistatus xmlns:d='DAV:'>";
        const std::size_t size = 60u << 20;
        xml.reserve(size + 200);
        char entry[200];
        for (long n = 0; xml.size() < size; ++n) {
            std::snprintf(entry, sizeof entry,
                          "<d:response><d:href>/cal/%08lx-0000-4000-8000-000000000000.ics"
                          "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>",
                          n);
            xml += entry;
        }
        xml +=
            "<d:response><d:href>/cal/kept.ics</d:href><d:status>HTTP/1.1 404 Not Found"
            "</d:status></d:response><d:sync-token>t9</d:sync-token></d:multistatus>";
        Multistatus out;
        const bool read =
            read_multistatus(xml.data(), xml.size(), "http://h/cal/", out,
                             [](const DavResource& r) { return r.href == "/cal/kept.ics"; });
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const bool right = read && out.resources.size() == 1 && out.sync_token == "t9";
        std::fprintf(stderr, "peak %ld KB\n", usage.ru_maxrss);
        // AddressSanitizer's shadow and quarantine make any peak several times the
        // program's own: there only what was read is checked.
        _exit(!right ? 2 : usage.ru_maxrss < 100 * 1024 || address_sanitizer ? 0 : 3);
    }
    int state = 0;
    ASSERT_EQ(waitpid(child, &state, 0), child);
    ASSERT_TRUE(WIFEXITED(state));
    EXPECT_EQ(WEXITSTATUS(state), 0) << "2: misread, 3: peak at or over 100 MB";
}

TEST(MultistatusReader, KeepChoosesWhatIsHeld) {
    const std::string xml =
        "<multistatus xmlns='DAV:'>"
        "<response><href>/cal/a.ics</href><status>HTTP/1.1 404 Not Found</status></response>"
        "<response><href>/cal/b.ics</href><status>HTTP/1.1 404 Not Found</status></response>"
        "<response><href>/cal/</href><status>HTTP/1.1 507 X</status></response>"
        "</multistatus>";
    Multistatus out;
    ASSERT_TRUE(read_multistatus(xml.data(), xml.size(), "http://h/cal/", out,
                                 [](const DavResource& r) { return r.href == "/cal/b.ics"; }));
    ASSERT_EQ(out.resources.size(), 1u);
    EXPECT_EQ(out.resources[0].href, "/cal/b.ics");
    EXPECT_TRUE(out.truncated);
}

TEST(DavErrors, NamesThePrecondition) {
    const std::string xml = "<d:error xmlns:d='DAV:'><d:valid-sync-token/></d:error>";
    EXPECT_TRUE(dav_error_names(xml.data(), xml.size(), "valid-sync-token"));
    EXPECT_FALSE(dav_error_names(xml.data(), xml.size(), "number-of-matches-within-limits"));
    const std::string other = "<error><valid-sync-token/></error>";
    EXPECT_FALSE(dav_error_names(other.data(), other.size(), "valid-sync-token"));
}

TEST(DavUrls, OnlyHttpsOrLoopbackHttpWithoutCredentials) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cal.example.org/dav/", true},
        {"http://127.0.0.1:5232/ann/", true},
        {"http://127.5.0.1/", true},
        {"http://localhost:8080/", true},
        {"http://[::1]:80/", true},
        {"http://cal.example.org/dav/", false},
        {"http://127.0.0.1.example.org/", false},
        {"https://ann:secret@cal.example.org/", false},
        {"https://ann@cal.example.org/", false},
        {"ftp://cal.example.org/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(dav_url_allowed(c.url, why), c.allowed) << c.url;
        if (!c.allowed) {
            EXPECT_FALSE(why.empty()) << c.url;
        }
    }
}

TEST(DavUrls, ResolvesHrefsFromTheAnswersBase) {
    EXPECT_EQ(dav_resolve("http://127.0.0.1:1/a/b/", "/c/d.ics"), "http://127.0.0.1:1/c/d.ics");
    EXPECT_EQ(dav_resolve("http://127.0.0.1:1/a/b/", "e%20f.ics"),
              "http://127.0.0.1:1/a/b/e%20f.ics");
    EXPECT_EQ(dav_resolve("http://127.0.0.1:1/a/", "https://other/x/"), "https://other/x/");
}

TEST(DavEtags, OnlyStrongOnesAreKept) {
    EXPECT_EQ(strong_etag("\"abc\""), "\"abc\"");
    EXPECT_EQ(strong_etag("W/\"abc\""), "");
    EXPECT_EQ(strong_etag(""), "");
    EXPECT_EQ(strong_etag("abc"), "");
}

}  // namespace
