// The client against small HTTP servers of the test's own on 127.0.0.1: where the
// password goes after a redirect, what an answer outside the collection costs, and
// how a refusal is worded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caldav.h"

namespace {

// One connection at a time, one request a connection (Connection: close). The
// handler gets the request's head and body and returns the whole answer.
class LoopbackServer {
  public:
    using Handler = std::function<std::string(const std::string& head, const std::string& body)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> heads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) continue;
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string request;
            char buffer[4096];
            std::size_t head_end = std::string::npos;
            std::size_t wanted = 0;
            for (int reads = 0; reads < 10000; ++reads) {
                const ssize_t n = read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                if (head_end == std::string::npos) {
                    head_end = request.find("\r\n\r\n");
                    if (head_end == std::string::npos) continue;
                    const std::size_t length = request.find("Content-Length: ");
                    wanted = length < head_end ? std::stoul(request.substr(length + 16)) : 0;
                }
                if (request.size() >= head_end + 4 + wanted) break;
            }
            if (head_end != std::string::npos) {
                const std::string head = request.substr(0, head_end);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    heads_.push_back(head);
                }
                const std::string answer = handler_(head, request.substr(head_end + 4));
                std::size_t sent = 0;
                while (sent < answer.size()) {
                    const ssize_t n = write(connection, answer.data() + sent, answer.size() - sent);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            }
            close(connection);
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

std::string answer(int status, const std::string& extra_headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
}

bool has_authorization(const std::string& head) {
    return head.find("\r\nAuthorization: Basic ") != std::string::npos;
}

DavAccount account_of(const char* password) {
    DavAccount account;
    account.user = "ann";
    account.password = password;
    account.use_netrc = false;
    return account;
}

TEST(DavCredentials, GoOnlyToTheSchemeHostAndPortFirstAsked) {
    // The other port of the same host asks for a password: it must not get it.
    LoopbackServer other([](const std::string& head, const std::string&) {
        return has_authorization(head)
                   ? answer(207, "", "<multistatus xmlns='DAV:'/>")
                   : answer(401, "WWW-Authenticate: Basic realm=\"x\"\r\n", "no");
    });
    const std::string target = other.base() + "/cal/";
    LoopbackServer first([&](const std::string& head, const std::string&) {
        if (head.find(" /moved/ ") != std::string::npos)
            return answer(307, "Location: " + target + "\r\n", "");
        return answer(207, "", "<multistatus xmlns='DAV:'/>");
    });
    DavSession* session = open_dav_session(account_of("s3cret"));
    ASSERT_NE(session, nullptr);
    Multistatus listing;
    const HttpAnswer here = list_etags(*session, first.base() + "/cal/", listing);
    EXPECT_EQ(here.status, 207);
    EXPECT_FALSE(here.credentials_withheld);
    const HttpAnswer moved = list_etags(*session, first.base() + "/moved/", listing);
    close_dav_session(session);

    ASSERT_EQ(first.heads().size(), 2u);
    for (const std::string& head : first.heads()) EXPECT_TRUE(has_authorization(head)) << head;
    ASSERT_EQ(other.heads().size(), 1u);
    EXPECT_FALSE(has_authorization(other.heads()[0])) << other.heads()[0];
    EXPECT_EQ(moved.status, 401);
    EXPECT_TRUE(moved.credentials_withheld);
    EXPECT_EQ(moved.url, target);
    // Reported for the URL that answered, and not as a wrong password.
    const std::string text = dav_failure_text(moved, first.base() + "/moved/");
    EXPECT_EQ(text.rfind(target, 0), 0u) << text;
    EXPECT_EQ(text.find("wrong user or password"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(DavCollections, HrefsOutsideTheCollectionAreRefusedAndNamed) {
    const std::string body =
        "<multistatus xmlns='DAV:'>"
        "<response><href>/cal/</href><propstat><prop><getetag>\"c\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/cal/a.ics</href><propstat><prop><getetag>\"1\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/cal/../work/b.ics</href><status>HTTP/1.1 404 X</status></response>"
        "<response><href>/work/c.ics</href><status>HTTP/1.1 404 X</status></response>"
        "<response><href>/cal/%2e%2e/work/d.ics</href><status>HTTP/1.1 404 X</status>"
        "</response><sync-token>t2</sync-token></multistatus>";
    LoopbackServer server(
        [&](const std::string&, const std::string&) { return answer(207, "", body); });
    DavSession* session = open_dav_session(account_of("pw"));
    ASSERT_NE(session, nullptr);
    const std::string url = server.base() + "/cal/";
    Multistatus changes;
    EXPECT_EQ(sync_collection(*session, url, "t1", changes).status, 207);
    Multistatus listing;
    EXPECT_EQ(list_etags(*session, url, listing).status, 207);
    Multistatus events;
    EXPECT_EQ(fetch_events(*session, url, {"/cal/a.ics"}, events).status, 207);
    close_dav_session(session);
    const std::vector<std::string> refused = {"/cal/../work/b.ics", "/work/c.ics",
                                              "/cal/%2e%2e/work/d.ics"};
    for (const Multistatus* m : {&changes, &listing, &events}) {
        ASSERT_EQ(m->resources.size(), 2u);
        EXPECT_EQ(m->resources[0].href, "/cal/");
        EXPECT_EQ(m->resources[1].href, "/cal/a.ics");
        EXPECT_EQ(m->refused, refused);
        EXPECT_EQ(m->refused_count, 3u);
    }
    EXPECT_EQ(changes.sync_token, "t2");
}

TEST(DavCollections, WhatIsInside) {
    struct Case {
        const char* href;
        bool inside;
    } cases[] = {
        {"/dav/cal/", true},
        {"/dav/cal", true},
        {"/dav/cal/a.ics", true},
        {"a.ics", true},
        {"http://127.0.0.1:8/dav/cal/a.ics", true},
        {"HTTP://127.0.0.1:8/dav/cal/a.ics", true},
        {"/dav/%63al/a%20b.ics", true},          // spelt otherwise, the same place
        {"/dav/cal/ann@example.org.ics", true},  // Cyrus leaves "@" unescaped
        {"/dav/cal/sub/a.ics", false},
        {"/dav/", false},
        {"/dav/work/a.ics", false},
        {"/dav/calendar/a.ics", false},  // a name the collection's is the start of
        {"/dav/cal/../work/a.ics", false},
        {"../work/a.ics", false},
        {"/dav/cal/%2E%2E/work/a.ics", false},
        {"/dav/cal/./a.ics", false},
        {"/dav/cal/a%2Fb.ics", false},
        {"http://127.0.0.1:9/dav/cal/a.ics", false},
        {"https://127.0.0.1:8/dav/cal/a.ics", false},
        {"http://localhost:8/dav/cal/a.ics", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dav_href_inside("http://127.0.0.1:8/dav/cal/", c.href), c.inside) << c.href;
}

TEST(DavUrls, SameOriginComparesSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://cal.example.org/a/", "https://cal.example.org:443/b/", true},
        {"https://CAL.example.org/a/", "https://cal.example.org/b", true},
        {"http://127.0.0.1:5232/", "http://127.0.0.1:5233/", false},
        {"http://127.0.0.1/", "https://127.0.0.1/", false},
        {"https://cal.example.org/", "https://cal.example.org.evil.test/", false},
        {"https://cal.example.org/", "not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dav_same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(DavUrls, NoPasswordIsShown) {
    const char* cases[] = {
        "http://u:PASSWORD@127.0.0.1:5232/cal/",
        "https://u:PASSWORD@cal.example.org/cal/",
        "ftp://u:PASSWORD@cal.example.org/",
        "u:PASSWORD@ no url",
    };
    for (const char* url : cases) {
        const std::string shown = dav_url_shown(url);
        EXPECT_EQ(shown.find("PASSWORD"), std::string::npos) << shown;
        EXPECT_FALSE(shown.empty()) << url;
    }
    EXPECT_EQ(dav_url_shown("http://u:PASSWORD@127.0.0.1:5232/cal/"), "http://127.0.0.1:5232/cal/");
    EXPECT_EQ(dav_url_shown("https://cal.example.org/a%20b/"), "https://cal.example.org/a%20b/");
}

}  // namespace
