// The vdir side: its calls keep the preconditions a CalDAV server keeps, and the sync
// engine on it keeps a folder and a khal calendar alike both ways, deleting nothing it
// could not read.
#include "sync_vdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "days.h"
#include "sync_engine.h"
#include "sync_internal.h"
#include "sync_test_support.h"

namespace {

// Differs from event_text's default in the PRODID, so these events read as another program's.
std::string khal_event(const std::string& uid, const std::string& summary, const char* start) {
    return event_text(uid, summary, start, "-//khal//EN");
}

// Replaces the whole file, in binary so the CR LF line ends stay as given. A failed open ends this
// helper but not the test that called it.
void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Counts the calls made on a side, each kind apart, and fails the one numbered fail_at
// (from 1) the way fault says.
struct Counted {
    ServerCalls inner;
    int collection = 0, listing = 0, fetches = 0, puts = 0, deletes = 0;
    // made runs over all the counted kinds together and is raised before it is compared, so it is
    // at least 1 by then and a fail_at of 0 matches no call.
    int made = 0, fail_at = 0;
    Fault fault = Fault::none;

    // The caller raises its own kind's counter first, so a call that fails or dies is still
    // counted. The real call runs inside with_fault, and so not at all when the fault strikes
    // before it is sent.
    template <class Call>
    HttpAnswer pass(Call call) {
        return with_fault(++made == fail_at ? fault : Fault::none, call);
    }

    static Counted& of(void* c) { return *static_cast<Counted*>(c); }
    // The table carries a pointer to this object, as lambdas without captures can be plain
    // functions but hold no state. The Counted must therefore stay alive and in place while the
    // table is used. Inner calls get inner's own context, not this one.
    ServerCalls calls() {
        return {
            this,
            [](void* c, const std::string& url, DavResource& r) {
                ++of(c).collection;
                return of(c).pass(
                    [&] { return of(c).inner.read_collection(of(c).inner.context, url, r); });
            },
            [](void* c, const std::string& url, const std::string& token, Multistatus& m,
               const std::function<bool(const DavResource&)>& keep) {
                // Passed straight through: it is neither counted nor open to a fault, so made and
                // fail_at take no notice of it.
                return of(c).inner.sync_collection(of(c).inner.context, url, token, m, keep);
            },
            [](void* c, const std::string& url, Multistatus& m) {
                ++of(c).listing;
                return of(c).pass(
                    [&] { return of(c).inner.list_etags(of(c).inner.context, url, m); });
            },
            [](void* c, const std::string& url, const std::vector<std::string>& hrefs,
               Multistatus& m) {
                ++of(c).fetches;
                return of(c).pass(
                    [&] { return of(c).inner.fetch_events(of(c).inner.context, url, hrefs, m); });
            },
            [](void* c, const std::string& url, const std::string& text, const std::string& e) {
                ++of(c).puts;
                return of(c).pass(
                    [&] { return of(c).inner.put_event(of(c).inner.context, url, text, e); });
            },
            [](void* c, const std::string& url, const std::string& e) {
                ++of(c).deletes;
                return of(c).pass(
                    [&] { return of(c).inner.delete_event(of(c).inner.context, url, e); });
            },
        };
    }
};

// Holds a sandbox with a vdir beside cal/, and the engine's setup for syncing the two. Tests of
// the vdir calls alone use counted.inner; whole runs go through sync(), which counts.
class VdirTest : public ::testing::Test, protected SyncSandbox {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(enter("/tmp/kalviro-vdir-XXXXXX"));
        // The space in the name makes paths and URLs prove that they cope with one; shell commands
        // on it need quotes.
        ASSERT_EQ(mkdir((dir + "/khal cal").c_str(), 0700), 0);
        vdir = dir + "/khal cal";
        std::string why;
        ASSERT_TRUE(open_vdir(vdir, false, side, why)) << why;
        setup.folder = dir + "/cal";
        setup.url = side.url;
        options = march_april_2030();
        // Sets the inner calls and nothing else, so the counters and the fault outlive a second
        // SetUp within one test.
        counted.inner = vdir_server_calls(side);
    }
    void TearDown() override { leave(); }

    // Expects the run to reach its end, but leaves single failures in the tally for the test to
    // judge. A run meant to break off has to call the engine directly.
    SyncTally sync() {
        SyncTally tally{};
        const ServerCalls calls = counted.calls();
        EXPECT_TRUE(run_sync_engine(calendar, setup, dir + "/state/status.sqlite", "", options,
                                    calls, tally))
            << tally.stopped;
        return tally;
    }

    std::string url_of(const std::string& name) { return side.url + name; }

    // Asks the inner calls, so looking does not disturb the counts. An unlisted file gives "".
    std::string etag_listed(const std::string& name) {
        Multistatus listing;
        EXPECT_EQ(counted.inner.list_etags(counted.inner.context, side.url, listing).status, 207);
        // Hrefs start at the path, so the seven characters in front of it in the URL are cut off
        // before comparing.
        for (const DavResource& r : listing.resources)
            if (r.href == side.url.substr(7) + name) return r.etag;
        return "";
    }

    // The vdir's counterpart to march_page_texts: sorted in the same way, so one expected list
    // serves both sides. Events are fetched one by one, and at(0) throws if a listed file brings
    // nothing back.
    std::vector<std::string> vdir_summaries() {
        std::vector<std::string> summaries;
        Multistatus listing;
        counted.inner.list_etags(counted.inner.context, side.url, listing);
        for (const DavResource& r : listing.resources) {
            Multistatus got;
            counted.inner.fetch_events(counted.inner.context, side.url, {r.href}, got);
            const std::string summary = summary_of(got.resources.at(0).calendar_data);
            if (!summary.empty()) summaries.push_back(summary);
        }
        std::sort(summaries.begin(), summaries.end());
        return summaries;
    }

    std::string vdir;
    VdirSide side;
    SyncSetup setup;
    SyncOptions options{};
    Counted counted;
};

TEST_F(VdirTest, PutAndDeleteKeepTheirPreconditions) {
    const ServerCalls calls = counted.inner;
    const std::string a = khal_event("a", "Alpha", "20300311T100000Z");
    // Same uid, start and length as Alpha, with just the summary changed, so an ETag made from the
    // size alone would not tell the two apart.
    const std::string b = khal_event("a", "Bravo", "20300311T100000Z");
    ASSERT_EQ(calls.put_event(calls.context, url_of("a.ics"), a, "").status, 201);
    const std::string first = etag_listed("a.ics");
    ASSERT_FALSE(first.empty());
    struct Case {
        const char* what;
        bool put;  // else a delete
        std::string name, if_match;
        long status;
        std::string left;  // what a.ics holds after
    };
    // The rows run in order on one a.ics. The fourth replaces Alpha with Bravo using the first
    // ETag, which makes that ETag stale for the fifth; from there on the file must hold Bravo. An
    // empty if_match on a put means the file must not exist yet.
    const Case cases[] = {
        {"a new item never replaces a file", true, "a.ics", "", 412, a},
        {"a stale ETag changes nothing", true, "a.ics", "\"0000000000000000\"", 412, a},
        {"a stale ETag deletes nothing", false, "a.ics", "\"0000000000000000\"", 412, a},
        {"the file's own ETag replaces it", true, "a.ics", first, 204, b},
        {"the ETag before that no longer does", false, "a.ics", first, 412, b},
        {"a file gone is not found", false, "z.ics", "", 404, b},
        {"a path out of the vdir is refused", true, "..%2Fescaped.ics", "", 403, b},
        {"a name that is no .ics is refused", true, "notes.txt", "", 403, b},
        {"a hidden file is refused", true, ".hidden.ics", "", 403, b},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer =
            c.put ? calls.put_event(calls.context, url_of(c.name), b, c.if_match)
                  : calls.delete_event(calls.context, url_of(c.name), c.if_match);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(file_text(vdir + "/a.ics"), c.left) << c.what;
    }
    // %2F is an escaped slash, so the name would have led to ../escaped.ics, one folder above the
    // vdir. An absent file reads as "".
    EXPECT_EQ(file_text(dir + "/escaped.ics"), "");
    EXPECT_EQ(calls.delete_event(calls.context, url_of("a.ics"), etag_listed("a.ics")).status, 204);
    EXPECT_NE(access((vdir + "/a.ics").c_str(), F_OK), 0);
    // Nothing of the temporary files stays behind.
    Multistatus listing;
    calls.list_etags(calls.context, side.url, listing);
    EXPECT_TRUE(listing.resources.empty());
    // ls -A shows dot files as well, so a hidden temporary file would be caught here.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + vdir + "')\"").c_str()), 0);
}

TEST_F(VdirTest, AnETagStaysWhileTheBytesDoAndTheCtagMovesWithAnyFile) {
    const ServerCalls calls = counted.inner;
    write_text(vdir + "/a.ics", khal_event("a", "Alpha", "20300311T100000Z"));
    DavResource before, touched, changed;
    calls.read_collection(calls.context, side.url, before);
    const std::string etag = etag_listed("a.ics");
    // Written again with the same bytes, as an editor saving without a change does.
    ASSERT_EQ(std::system(("sleep 0.01; cp '" + vdir + "/a.ics' '" + vdir + "/b' && mv '" + vdir +
                           "/b' '" + vdir + "/a.ics'")
                              .c_str()),
              0);
    calls.read_collection(calls.context, side.url, touched);
    EXPECT_EQ(etag_listed("a.ics"), etag);
    EXPECT_NE(touched.ctag, before.ctag);
    write_text(vdir + "/a.ics", khal_event("a", "Alpha changed", "20300311T100000Z"));
    calls.read_collection(calls.context, side.url, changed);
    EXPECT_NE(etag_listed("a.ics"), etag);
    EXPECT_NE(changed.ctag, touched.ctag);
    EXPECT_TRUE(changed.is_calendar);
    EXPECT_TRUE(changed.may_write);
}

// A file that cannot be written is named with the system's reason, page and month
// alike; a folder where the file would stand fails for root too.
TEST_F(VdirTest, AFailedWriteSaysWhy) {
    // The names are relative because the sandbox has moved into cal/. The year is counted from
    // 1900, so 2030 gives 130. The flag after the day sends the event to the page when true and to
    // the month file when false.
    struct Case {
        const char* file;
        PlacedEvent event;
        const char* why;
    };
    const Case cases[] = {
        {"app03-15.130",
         {"2030-03-15", true, 9, 0, 0, {}, "Passport office"},
         "the page could not be written: Is a directory"},
        {"CAL3.130",
         {"2030-03-16", false, 0, 0, 0, {"Holiday"}, ""},
         "the month could not be written: Is a directory"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(mkdir(c.file, 0700), 0) << c.file;
        std::vector<HeldLine> lines;
        std::string why;
        EXPECT_FALSE(place_event(calendar, c.event, lines, why)) << c.file;
        EXPECT_EQ(why, c.why) << c.file;
        // A failed placement must report no lines, or a caller could record lines that were not
        // written.
        EXPECT_TRUE(lines.empty()) << c.file;
    }
}

// A khal event comes down, a page line goes up, each side's edit and deletion reaches
// the other, and a run with nothing changed only looks at the folder.
TEST_F(VdirTest, BothSidesMeetAndAQuietRunReadsNoFile) {
    write_text(vdir + "/khal-1@host.ics", khal_event("khal-1@host", "Dentist", "20300311T150000Z"));
    write_text(vdir + "/khal-2.ics", khal_event("khal-2", "Choir", "20300312T190000Z"));
    SyncTally tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.down, 2);
    EXPECT_EQ(march_page_texts(calendar, 1, 31), (std::vector<std::string>{"Choir", "Dentist"}));

    // Placed on the page without a sync, so the status knows nothing of it and the next run has to
    // send it up as new.
    PlacedEvent typed{"2030-03-15", true, 9, 0, 0, {}, "Passport office"};
    std::vector<HeldLine> lines;
    std::string why;
    ASSERT_TRUE(place_event(calendar, typed, lines, why)) << why;
    write_text(vdir + "/khal-1@host.ics",
               khal_event("khal-1@host", "Dentist moved", "20300311T150000Z"));
    // With the typed line and the moved dentist, this gives one run an upload, a change and a
    // deletion to carry out together.
    ASSERT_EQ(unlink((vdir + "/khal-2.ics").c_str()), 0);
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.up, 1);
    EXPECT_EQ(march_page_texts(calendar, 1, 31),
              (std::vector<std::string>{"Dentist moved", "Passport office"}));
    EXPECT_EQ(vdir_summaries(), (std::vector<std::string>{"Dentist moved", "Passport office"}));

    // The page blanks the dentist: its file goes; nothing else changes.
    FileLines page = read_file_lines(calendar, LineKind::page, "2030-03-11");
    std::vector<HeldLine> held{HeldLine{"2030-03-11", LineKind::page, 0, ""}};
    for (int n = 4; n < static_cast<int>(page.texts.size()); ++n)
        if (page.texts[static_cast<std::size_t>(n)].find("Dentist") != std::string::npos)
            held = {
                HeldLine{"2030-03-11", LineKind::page, n, page.texts[static_cast<std::size_t>(n)]}};
    ASSERT_GE(held[0].line, 4);
    ASSERT_TRUE(blank_lines(calendar, held, why)) << why;
    tally = sync();
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(vdir_summaries(), (std::vector<std::string>{"Passport office"}));

    // A new Counted sets the counters back to zero. The vdir and the status stay as they are, so
    // this is a second look at sides already alike.
    counted = Counted{vdir_server_calls(side)};
    tally = sync();
    EXPECT_EQ(tally.up + tally.down + tally.failed, 0);
    // One look at the collection must be enough to see that nothing moved; a listing or a fetch
    // here would mean quiet runs do needless work.
    EXPECT_EQ(counted.collection, 1);
    EXPECT_EQ(counted.listing + counted.fetches + counted.puts + counted.deletes, 0);
}

// A file that cannot be read (here a folder in its place) is no deletion: its lines
// stay on the page, and once it reads again the sides go on as before.
TEST_F(VdirTest, AFileThatCannotBeReadDeletesNothing) {
    write_text(vdir + "/a.ics", khal_event("a", "Alpha", "20300311T100000Z"));
    write_text(vdir + "/b.ics", khal_event("b", "Bravo", "20300312T100000Z"));
    // Both events must be in the status first: a file the status knows and the run cannot read is
    // the case that could pass for a deletion.
    ASSERT_EQ(sync().failed, 0);
    const std::string kept = file_text(vdir + "/a.ics");
    ASSERT_EQ(rename((vdir + "/a.ics").c_str(), (dir + "/a.kept").c_str()), 0);
    ASSERT_EQ(mkdir((vdir + "/a.ics").c_str(), 0700), 0);
    // The second run shows that the first recorded nothing that would remove the lines later. The
    // tally is not checked, as an unreadable file may count as failed.
    for (int run = 0; run < 2; ++run) {
        sync();
        EXPECT_EQ(march_page_texts(calendar, 1, 31), (std::vector<std::string>{"Alpha", "Bravo"}))
            << run;
    }
    ASSERT_EQ(rmdir((vdir + "/a.ics").c_str()), 0);
    ASSERT_EQ(rename((dir + "/a.kept").c_str(), (vdir + "/a.ics").c_str()), 0);
    // The rename brought back the same bytes, so the ETag still fits the status and there is
    // nothing to carry either way.
    const SyncTally tally = sync();
    EXPECT_EQ(tally.failed + tally.up + tally.down, 0);
    EXPECT_EQ(file_text(vdir + "/a.ics"), kept);
    EXPECT_EQ(march_page_texts(calendar, 1, 31), (std::vector<std::string>{"Alpha", "Bravo"}));
}

// Changes on both sides, then every call of the run failed in each way in turn: the
// runs after it end with both sides alike, nothing lost and nothing twice.
TEST_F(VdirTest, AFaultAtAnyCallLosesNothingAndMakesNoTwin) {
    // In sorted order, as both helpers return it. Bravo is gone by the page and Delta by the vdir,
    // leaving four of the six events.
    const std::vector<std::string> converged{"Alpha edited", "Charlie khal", "Echo",
                                             "Passport office"};
    // Syncs four events to get a shared starting point, then changes both sides: Alpha edited and
    // Bravo blanked on the pages, Charlie rewritten and Delta deleted in the vdir, and one new
    // event on each side. That sync needs fail_at at 0.
    auto start = [&] {
        write_text(vdir + "/a.ics", khal_event("a", "Alpha", "20300311T100000Z"));
        write_text(vdir + "/b.ics", khal_event("b", "Bravo", "20300312T100000Z"));
        write_text(vdir + "/c.ics", khal_event("c", "Charlie", "20300313T100000Z"));
        write_text(vdir + "/d.ics", khal_event("d", "Delta", "20300314T100000Z"));
        ASSERT_EQ(sync().down, 4);
        std::string why;
        for (const auto& [day, text] : {std::pair<const char*, const char*>{"2030-03-11", "Alpha"},
                                        {"2030-03-12", "Bravo"}}) {
            FileLines page = read_file_lines(calendar, LineKind::page, day);
            for (int n = 4; n < static_cast<int>(page.texts.size()); ++n) {
                const std::string& line = page.texts[static_cast<std::size_t>(n)];
                if (line.find(text) == std::string::npos) continue;
                ASSERT_TRUE(blank_lines(calendar, {HeldLine{day, LineKind::page, n, line}}, why))
                    << why;
            }
        }
        std::vector<HeldLine> lines;
        // Takes the blanked line's day and hour, 10:00, so the run can see an edit of Alpha in it.
        PlacedEvent edited{"2030-03-11", true, 10, 0, 0, {}, "Alpha edited"};
        ASSERT_TRUE(place_event(calendar, edited, lines, why)) << why;
        PlacedEvent typed{"2030-03-15", true, 14, 0, 0, {}, "Passport office"};
        ASSERT_TRUE(place_event(calendar, typed, lines, why)) << why;
        write_text(vdir + "/c.ics", khal_event("c", "Charlie khal", "20300313T100000Z"));
        ASSERT_EQ(unlink((vdir + "/d.ics").c_str()), 0);
        write_text(vdir + "/e.ics", khal_event("e", "Echo", "20300316T080000Z"));
    };
    start();
    // The sync inside start() was counted too; from zero, made ends as the number of calls the
    // changes themselves need.
    counted.made = 0;
    sync();
    const int clean_calls = counted.made;
    ASSERT_GT(clean_calls, 5);
    ASSERT_EQ(vdir_summaries(), converged);
    for (const Fault fault :
         {Fault::status_500, Fault::answer_lost, Fault::kill_before, Fault::kill_after}) {
        // Goes one past the clean count: with 9 calls, n runs from 1 to 10, and the tenth strikes
        // if the run makes an extra call.
        for (int n = 1; n <= clean_calls + 1; ++n) {
            // Tears down first because a sandbox is already open; the last one is left to the test
            // framework's own TearDown.
            TearDown();
            SetUp();
            start();
            counted.made = 0;
            // Set after start(), so the fault hits the run under test and not the sync that lays
            // the groundwork.
            counted.fail_at = n;
            counted.fault = fault;
            // Calls the engine directly, since sync() would report a run that stops early as a
            // test failure. Killed leaves the engine as an exception, and the runs below must
            // recover from whatever the status and both sides hold at that point.
            try {
                SyncTally tally{};
                const ServerCalls calls = counted.calls();
                run_sync_engine(calendar, setup, dir + "/state/status.sqlite", "", options, calls,
                                tally);
            } catch (const Killed&) {
            }
            // made goes on counting through the later runs, so a fault not reached yet could
            // otherwise strike during the recovery.
            counted.fail_at = 0;
            for (int again = 0; again < 3; ++again) sync();
            const std::string what = "fault " + std::to_string(static_cast<int>(fault)) +
                                     " at call " + std::to_string(n);
            EXPECT_EQ(vdir_summaries(), converged) << what;
            EXPECT_EQ(march_page_texts(calendar, 1, 31), converged) << what;
            // Equal contents are not enough: a further run must find nothing left to do, or the
            // status would still disagree with the two sides.
            const SyncTally quiet = sync();
            EXPECT_EQ(quiet.failed + quiet.up + quiet.down + quiet.conflicts, 0) << what;
        }
    }
}

}  // namespace
