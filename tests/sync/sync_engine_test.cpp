// The sync engine against a server held in memory, in a folder of its own: every
// request of a run with changes on both sides failed in every way a request fails,
// then runs without faults, which must end with both sides alike, nothing lost and
// nothing twice.
#include "sync_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "days.h"
#include "sync_internal.h"
#include "sync_server.h"
#include "sync_test_support.h"

namespace {

constexpr const char* collection_url = "http://127.0.0.1:9/cal/";

std::string path_of(const std::string& url) {
    const std::size_t slash = url.find('/', url.find("://") + 3);
    return url.substr(slash);
}

// A CalDAV collection with sync-collection, ETags and preconditions as servers keep them.
struct MemoryServer {
    struct Event {
        std::string etag, text;
    };
    std::map<std::string, Event> events;               // by href
    std::vector<std::pair<int, std::string>> changes;  // {version, href}
    int version = 1;
    int etags = 0;
    int requests = 0;
    int fail_at = 0;  // the request that fails, counted from 1; 0 for none
    Fault fault = Fault::none;

    std::string token() const { return "http://kalviro.test/sync/" + std::to_string(version); }

    void change(const std::string& href, const std::string* text) {
        if (text == nullptr)
            events.erase(href);
        else
            events[href] = {"\"e" + std::to_string(++etags) + "\"", *text};
        changes.push_back({++version, href});
    }

    // Whether this request fails, and how; applies the change around the fault.
    template <class Apply>
    HttpAnswer request(Apply apply) {
        ++requests;
        return with_fault(requests == fail_at ? fault : Fault::none, apply);
    }

    DavResource resource(const std::string& href, const Event* event) const {
        DavResource r{};
        r.href = href;
        r.status = event != nullptr ? 200 : 404;
        if (event != nullptr) r.etag = event->etag;
        return r;
    }

    static MemoryServer& of(void* context) { return *static_cast<MemoryServer*>(context); }

    ServerCalls calls() {
        return {
            this,
            [](void* c, const std::string&, DavResource& collection) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    collection = DavResource{};
                    collection.href = "/cal/";
                    collection.status = 200;
                    collection.is_collection = collection.is_calendar = true;
                    collection.events_listed = collection.holds_events = true;
                    collection.may_write = true;
                    collection.sync_token = s.token();
                    return HttpAnswer{207, {}, {}, collection_url, {}};
                });
            },
            [](void* c, const std::string&, const std::string& token, Multistatus& out,
               const std::function<bool(const DavResource&)>& keep) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    out = Multistatus{};
                    const std::string prefix = "http://kalviro.test/sync/";
                    int since = 0;
                    if (!token.empty()) since = std::atoi(token.c_str() + prefix.size());
                    std::set<std::string> hrefs;
                    if (since == 0)
                        for (const auto& [href, e] : s.events) hrefs.insert(href);
                    for (const auto& [v, href] : s.changes)
                        if (since > 0 && v > since) hrefs.insert(href);
                    // As the client does: only what keep takes is held.
                    for (const std::string& href : hrefs) {
                        const auto found = s.events.find(href);
                        DavResource r =
                            s.resource(href, found == s.events.end() ? nullptr : &found->second);
                        if (keep(r)) out.resources.push_back(r);
                    }
                    out.sync_token = s.token();
                    return HttpAnswer{207, {}, {}, collection_url, {}};
                });
            },
            [](void* c, const std::string&, Multistatus& out) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    out = Multistatus{};
                    for (const auto& [href, e] : s.events)
                        out.resources.push_back(s.resource(href, &e));
                    return HttpAnswer{207, {}, {}, collection_url, {}};
                });
            },
            [](void* c, const std::string&, const std::vector<std::string>& hrefs,
               Multistatus& out) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    out = Multistatus{};
                    for (const std::string& href : hrefs) {
                        const auto found = s.events.find(href);
                        DavResource r =
                            s.resource(href, found == s.events.end() ? nullptr : &found->second);
                        if (found != s.events.end()) r.calendar_data = found->second.text;
                        out.resources.push_back(r);
                    }
                    return HttpAnswer{207, {}, {}, collection_url, {}};
                });
            },
            [](void* c, const std::string& url, const std::string& text,
               const std::string& if_match) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    const std::string href = path_of(url);
                    const auto found = s.events.find(href);
                    const bool create = if_match.empty();
                    if ((create && found != s.events.end()) ||
                        (!create && (found == s.events.end() || found->second.etag != if_match)))
                        return HttpAnswer{412, {}, {}, url, {}};
                    s.change(href, &text);
                    return HttpAnswer{create ? 201L : 204L, {}, s.events[href].etag, url, {}};
                });
            },
            [](void* c, const std::string& url, const std::string& if_match) {
                MemoryServer& s = of(c);
                return s.request([&] {
                    const std::string href = path_of(url);
                    const auto found = s.events.find(href);
                    if (found == s.events.end()) return HttpAnswer{404, {}, {}, url, {}};
                    if (!if_match.empty() && found->second.etag != if_match)
                        return HttpAnswer{412, {}, {}, url, {}};
                    s.change(href, nullptr);
                    return HttpAnswer{204, {}, {}, url, {}};
                });
            },
        };
    }
};

std::string day_text(int day) {
    char text[16];
    std::snprintf(text, sizeof text, "2030-03-%02d", day);
    return text;
}

class SyncEngineTest : public ::testing::Test, protected SyncSandbox {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enter("/tmp/kalviro-engine-XXXXXX"));
        setup.folder = dir + "/cal";
        setup.url = collection_url;
        options = march_april_2030();
    }
    void TearDown() override { leave(); }

    SyncTally sync(bool* ran = nullptr) {
        SyncTally tally{};
        const ServerCalls calls = server.calls();
        const bool started = run_sync_engine(calendar, setup, dir + "/state/status.sqlite",
                                             copy_folder, options, calls, tally);
        if (ran != nullptr) *ran = started;
        return tally;
    }

    void put_on_phone(const std::string& uid, const std::string& summary, const char* start) {
        const std::string text = event_text(uid, summary, start);
        server.change("/cal/" + uid + ".ics", &text);
    }

    // Types over page line n of day, as the full screen would save it.
    void type_line(int day, int n, const std::string& line) {
        char name[32];
        std::snprintf(name, sizeof name, "app03-%02d.130", day);
        std::string bytes;
        if (FILE* f = std::fopen(name, "rb")) {
            char buffer[8192];
            const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
            bytes.assign(buffer, got);
            std::fclose(f);
        }
        ASSERT_FALSE(bytes.empty()) << name;
        const std::size_t end = bytes.find('\x1a');
        const std::string tail = end == std::string::npos ? std::string() : bytes.substr(end);
        std::string body = bytes.substr(0, end);
        std::vector<std::string> lines;
        for (std::size_t at = 0;;) {
            const std::size_t next = body.find("\r\n", at);
            if (next == std::string::npos) {
                lines.push_back(body.substr(at));
                break;
            }
            lines.push_back(body.substr(at, next - at));
            at = next + 2;
        }
        ASSERT_GT(lines.size(), static_cast<std::size_t>(n));
        std::string padded = line;
        padded.resize(78, ' ');
        lines[static_cast<std::size_t>(n)] = padded;
        std::string out;
        for (std::size_t k = 0; k < lines.size(); ++k) out += (k > 0 ? "\r\n" : "") + lines[k];
        out += tail;
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }

    // A new line typed on a day that has no page yet, as import would write it.
    void type_new_line(int day, int hour, const std::string& text) {
        PlacedEvent event{day_text(day), true, hour, 0, 0, {}, text};
        std::vector<HeldLine> lines;
        std::string why;
        ASSERT_TRUE(place_event(calendar, event, lines, why)) << why;
    }

    int line_of(int day, const std::string& text) {
        const FileLines file = read_file_lines(calendar, LineKind::page, day_text(day));
        for (int n = 4; n < static_cast<int>(file.texts.size()); ++n)
            if (file.texts[static_cast<std::size_t>(n)].find(text) != std::string::npos) return n;
        return -1;
    }

    std::vector<std::string> page_texts() { return march_page_texts(calendar, 1, 31); }

    std::vector<std::string> server_summaries() {
        std::vector<std::string> summaries;
        for (const auto& [href, e] : server.events) summaries.push_back(summary_of(e.text));
        std::sort(summaries.begin(), summaries.end());
        return summaries;
    }

    // Four phone events brought down, then a change of each kind on each side.
    void start_with_changes_on_both_sides() {
        put_on_phone("a", "Alpha", "20300311T100000Z");
        put_on_phone("b", "Bravo", "20300312T100000Z");
        put_on_phone("c", "Charlie", "20300313T100000Z");
        put_on_phone("d", "Delta", "20300314T100000Z");
        const SyncTally first = sync();
        ASSERT_EQ(first.failed, 0);
        ASSERT_EQ(first.down, 4);
        type_line(11, line_of(11, "Alpha"),
                  "10:00 am\xb3 \xb3"
                  "Alpha edited");
        type_line(12, line_of(12, "Bravo"), "  :    m\xb3 \xb3");
        type_new_line(15, 14, "Passport office");
        const std::string charlie = event_text("c", "Charlie phone", "20300313T100000Z");
        server.change("/cal/c.ics", &charlie);
        server.change("/cal/d.ics", nullptr);
        put_on_phone("e", "Echo", "20300316T080000Z");
    }

    const std::vector<std::string> converged{"Alpha edited", "Charlie phone", "Echo",
                                             "Passport office"};

    std::string copy_folder;
    SyncSetup setup;
    SyncOptions options{};
    MemoryServer server;
};

TEST_F(SyncEngineTest, ChangesOnBothSidesMeetAndAQuietRunIsOneRequest) {
    start_with_changes_on_both_sides();
    const SyncTally tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.up, 3);  // the edit, the blanked line, the new line
    EXPECT_EQ(tally.down, 2);
    EXPECT_EQ(tally.blanked, 1);
    EXPECT_EQ(server_summaries(), converged);
    EXPECT_EQ(page_texts(), converged);
    server.requests = 0;
    const SyncTally quiet = sync();
    EXPECT_EQ(quiet.failed + quiet.up + quiet.down, 0);
    EXPECT_EQ(server.requests, 1);
}

// Every request of the run fails in every way; the runs after it converge.
TEST_F(SyncEngineTest, AFaultAtAnyRequestLosesNothingAndMakesNoTwin) {
    start_with_changes_on_both_sides();
    server.requests = 0;
    sync();
    const int clean_requests = server.requests;
    ASSERT_GT(clean_requests, 5);
    constexpr Fault faults[] = {Fault::status_500, Fault::status_412,  Fault::status_507,
                                Fault::cut_before, Fault::answer_lost, Fault::kill_before,
                                Fault::kill_after};
    for (const Fault fault : faults) {
        for (int n = 1; n <= clean_requests + 1; ++n) {
            TearDown();
            server = MemoryServer{};
            SetUp();
            start_with_changes_on_both_sides();
            server.requests = 0;
            server.fail_at = n;
            server.fault = fault;
            try {
                sync();
            } catch (const Killed&) {
            }
            server.fail_at = 0;
            for (int again = 0; again < 3; ++again) sync();
            const std::string what =
                std::string(fault_name(fault)) + " at request " + std::to_string(n);
            EXPECT_EQ(server_summaries(), converged) << what;
            EXPECT_EQ(page_texts(), converged) << what;
            server.requests = 0;
            const SyncTally quiet = sync();
            EXPECT_EQ(quiet.failed + quiet.up + quiet.down + quiet.conflicts, 0) << what;
            EXPECT_EQ(server.requests, 1) << what;
        }
    }
}

// The copy before the first sync is the folder as it was before any sync: a first sync
// cut short does not make the next run copy the half-synced folder over it, and a
// later first sync (after --forget) copies beside it.
TEST_F(SyncEngineTest, TheCopyBeforeTheFirstSyncIsMadeOnceAndNeverOverwritten) {
    copy_folder = dir + "/state/copy-before-first-sync";
    type_new_line(11, 9, "Typed before any sync");
    const std::string before = file_text("app03-11.130");
    put_on_phone("a", "Alpha", "20300311T100000Z");
    server.fail_at = 2;
    server.fault = Fault::kill_after;
    try {
        sync();
    } catch (const Killed&) {
    }
    server.fail_at = 0;
    EXPECT_EQ(file_text(copy_folder + "/app03-11.130"), before);
    type_line(11, line_of(11, "Typed"), "09:00 am\xb3 \xb3Typed after the cut");
    sync();
    EXPECT_EQ(file_text(copy_folder + "/app03-11.130"), before);
    EXPECT_NE(file_text("app03-11.130"), before);
    // A new first sync of the folder: the old copy stays, a new one is made beside it.
    ASSERT_EQ(unlink((dir + "/state/status.sqlite").c_str()), 0);
    sync();
    EXPECT_EQ(file_text(copy_folder + "/app03-11.130"), before);
    EXPECT_NE(file_text(copy_folder + ".2/app03-11.130"), "");
}

// A new line's PUT arrived but its answer did not, and the line was edited before the
// next run: the event that arrived is the line's, changed, not a second event.
TEST_F(SyncEngineTest, ALineEditedAfterItsLostAnswerStaysOneEvent) {
    // A quiet collection: the PUT is the run's second request, reading it back the third.
    for (const int at : {2, 3}) {
        for (const Fault fault : {Fault::answer_lost, Fault::kill_after}) {
            TearDown();
            server = MemoryServer{};
            SetUp();
            ASSERT_EQ(sync().failed, 0);
            type_new_line(15, 14, "Passport office");
            server.requests = 0;
            server.fail_at = at;
            server.fault = fault;
            try {
                sync();
            } catch (const Killed&) {
            }
            server.fail_at = 0;
            const std::string what = std::string(fault_name(fault)) + " at " + std::to_string(at);
            ASSERT_EQ(server_summaries(), std::vector<std::string>{"Passport office"}) << what;
            type_line(15, line_of(15, "Passport"), "02:00 pm\xb3 \xb3Passport office room 2");
            sync();
            sync();
            const std::vector<std::string> one{"Passport office room 2"};
            EXPECT_EQ(server_summaries(), one) << what;
            EXPECT_EQ(page_texts(), one) << what;
        }
    }
}

// A page file removed is no line blanked: the pages get the server's events back, and
// the file written again by the sync deletes nothing on a later run.
TEST_F(SyncEngineTest, ALostFileDeletesNothingOnTheServer) {
    put_on_phone("a", "Alpha", "20300311T100000Z");
    put_on_phone("b", "Bravo", "20300311T110000Z");
    ASSERT_EQ(sync().failed, 0);
    ASSERT_EQ(unlink("app03-11.130"), 0);
    put_on_phone("f", "Foxtrot", "20300311T120000Z");
    for (int run = 0; run < 3; ++run) {
        const SyncTally tally = sync();
        EXPECT_EQ(tally.failed, 0) << run;
    }
    const std::vector<std::string> all{"Alpha", "Bravo", "Foxtrot"};
    EXPECT_EQ(server_summaries(), all);
    EXPECT_EQ(page_texts(), all);
}

std::string all_day_text(const std::string& uid, const std::string& summary, const char* start,
                         const char* end) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20300101T000000Z\r\nDTSTART;VALUE=DATE:" + start +
           "\r\nDTEND;VALUE=DATE:" + end + "\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// An event over three days whose middle day has no note line free: what was placed is
// the event's, so that its deletion on the phone blanks it and puts nothing up.
TEST_F(SyncEngineTest, APartlyPlacedEventIsRecordedWhole) {
    for (int n = 0; n < 3; ++n) {
        PlacedEvent busy{day_text(21), false, -1, -1, 0, {"Busy " + std::to_string(n)}, ""};
        std::vector<HeldLine> lines;
        std::string why;
        ASSERT_TRUE(place_event(calendar, busy, lines, why)) << why;
    }
    const std::string trip = all_day_text("trip", "Trip Rome", "20300320", "20300323");
    server.change("/cal/trip.ics", &trip);
    sync();
    const std::size_t events = server.events.size();
    sync();
    EXPECT_EQ(server.events.size(), events) << "a placed day went up as an event of its own";
    server.change("/cal/trip.ics", nullptr);
    sync();
    sync();
    for (const auto& [href, e] : server.events)
        EXPECT_EQ(e.text.find("Trip Rome"), std::string::npos) << "put up again: " << href;
    const FileLines month = read_file_lines(calendar, LineKind::note, day_text(20));
    for (const std::string& note : month.texts) EXPECT_EQ(note.find("Trip"), std::string::npos);
}

// Placing and sending as import and export do: all-day events past the block's three
// lines go onto the page as lines without a time, and such a line typed on a page
// goes up as export sends it.
TEST_F(SyncEngineTest, AllDayOverflowAndLinesWithoutATimeGoAsImportAndExportTakeThem) {
    for (int n = 1; n <= 5; ++n) {
        const std::string text = all_day_text(
            "allday" + std::to_string(n), "Holiday " + std::to_string(n), "20300318", "20300319");
        server.change("/cal/allday" + std::to_string(n) + ".ics", &text);
    }
    SyncTally tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.down, 5);
    const FileLines block = read_file_lines(calendar, LineKind::note, day_text(18));
    EXPECT_EQ(block.texts[3], "Holiday 3");
    EXPECT_EQ(page_texts(), (std::vector<std::string>{"Holiday 4", "Holiday 5"}));
    EXPECT_EQ(server.events.size(), 5u);

    type_line(18, line_of(18, "Holiday 5") + 1,
              "  :    m\xb3 \xb3"
              "Call plumber");
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.up, 1);
    ASSERT_EQ(server.events.size(), 6u);
    bool sent = false;
    for (const auto& [href, e] : server.events)
        if (e.text.find("SUMMARY:Call plumber") != std::string::npos)
            sent = e.text.find("X-KALVIRO-LINE:TRUE") != std::string::npos &&
                   e.text.find("DTSTART;VALUE=DATE:20300318") != std::string::npos;
    EXPECT_TRUE(sent);
    server.requests = 0;
    tally = sync();
    EXPECT_EQ(tally.failed + tally.up + tally.down, 0);
    EXPECT_EQ(server.events.size(), 6u);
    // Deleted on the phone: the page line goes, nothing comes back up.
    server.change("/cal/allday5.ics", nullptr);
    tally = sync();
    EXPECT_EQ(tally.blanked, 1);
    sync();
    EXPECT_EQ(server.events.size(), 5u);
    EXPECT_EQ(page_texts(), (std::vector<std::string>{"Call plumber", "Holiday 4"}));
}

// A dry run counts what it lists, and changes nothing anywhere.
TEST_F(SyncEngineTest, ADryRunCountsWhatItWouldDo) {
    start_with_changes_on_both_sides();
    const auto server_before = server_summaries();
    const auto pages_before = page_texts();
    options.dry_run = true;
    const SyncTally tally = sync();
    options.dry_run = false;
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.up, 3);       // the edit, the blanked line, the new line
    EXPECT_EQ(tally.down, 2);     // Charlie's edit, Echo
    EXPECT_EQ(tally.blanked, 1);  // Delta
    int would = 0;
    for (const std::string& line : tally.lines) would += line.rfind("would ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(would, 6);
    EXPECT_EQ(server_summaries(), server_before);
    EXPECT_EQ(page_texts(), pages_before);
}

// An event with no room on its day is named once and then left alone: the runs after
// succeed, and one with nothing to do asks the server once.
// The report names an event by all its text: each note line of an all-day one.
TEST_F(SyncEngineTest, AnAllDayEventIsNamedByEveryNoteLine) {
    for (int n = 0; n < 21; ++n) type_new_line(19, n % 24, "Busy " + std::to_string(n));
    for (int n = 0; n < 3; ++n) {
        PlacedEvent busy{day_text(19), false, -1, -1, 0, {"Note " + std::to_string(n)}, ""};
        std::vector<HeldLine> lines;
        std::string why;
        ASSERT_TRUE(place_event(calendar, busy, lines, why)) << why;
    }
    ASSERT_EQ(sync().failed, 0);
    const std::string review =
        all_day_text("review", "Quarterly review budget headcount", "20300319", "20300320");
    server.change("/cal/review.ics", &review);
    const SyncTally tally = sync();
    EXPECT_EQ(tally.failed, 1);
    bool named = false;
    for (const std::string& line : tally.lines)
        named = named ||
                line.find("\"Quarterly review budget headcount\": not placed") != std::string::npos;
    EXPECT_TRUE(named) << (tally.lines.empty() ? "" : tally.lines.back());
}

TEST_F(SyncEngineTest, AnEventThatCannotBePlacedIsNamedOnceAndLeftAlone) {
    for (int n = 0; n < 21; ++n) type_new_line(17, n % 24, "Busy " + std::to_string(n));
    ASSERT_EQ(sync().failed, 0);
    put_on_phone("full", "No room", "20300317T150000Z");
    SyncTally tally = sync();
    EXPECT_EQ(tally.failed, 1);
    int named = 0;
    for (const std::string& line : tally.lines)
        named += line.find("\"No room\": not placed") != std::string::npos ? 1 : 0;
    EXPECT_EQ(named, 1);
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    for (const std::string& line : tally.lines) EXPECT_EQ(line.find("No room"), std::string::npos);
    server.requests = 0;
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(server.requests, 1);
    // A line freed on its day takes it, without a word of failure and without a request
    // for it: the freed line's own deletion is the run's one change up.
    type_line(17, line_of(17, "Busy 20"), "  :    m\xb3 \xb3");
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.up, 1);
    EXPECT_EQ(tally.down, 1);
    EXPECT_NE(line_of(17, "No room"), -1);
    server.requests = 0;
    tally = sync();
    EXPECT_EQ(tally.failed + tally.up + tally.down, 0);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(server.events.size(), 21u);  // twenty lines and the phone's event, once each
}

}  // namespace
