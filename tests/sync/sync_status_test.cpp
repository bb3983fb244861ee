/*
 * Checks the SQLite file a sync keeps between runs: items, their lines, single values and pending
 * steps are written and read back, and files that are missing, newer, older or garbage are offered
 * to open_status. Raw sqlite3 calls come in where a test needs a file in a state the store's own
 * functions would not leave. A status that opened goes to close_status before its file is opened
 * again or altered from outside. load_items brings items without their text; load_item_text then
 * fills it in for one item.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "sync_internal.h"

namespace {

// SetUp makes the folder but leaves path uncreated, so a test decides itself whether its first
// open meets no file, a good one or a foreign one.
class StatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the real name over the six X in place.
        char folder[] = "/tmp/kalviro-status-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/status.sqlite";
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    void set_version(int version) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::string dir, path;
};

// One page line and one note line. The page text is split into two literals because C, a and f are
// hex digits and would be read as part of the \xb3 escape before them. Its last byte, 0x82, is not
// valid UTF-8 there, so a store that treated the text as UTF-8 could fail to return it unchanged.
SyncItem item_with_lines() {
    SyncItem item{"/cal/a.ics", "a", "\"e1\"", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", {}};
    item.lines.push_back({"2030-03-15", LineKind::page, 4,
                          "11:00 am\xb3 \xb3"
                          "Caf\x82"});
    item.lines.push_back({"2030-03-15", LineKind::note, 2, "Holiday"});
    return item;
}

TEST_F(StatusTest, MissingIsAFirstSyncAndDryRunMakesNothing) {
    SyncStatus* status = nullptr;
    std::string why;
    EXPECT_EQ(open_status(path, false, true, status, why), StatusOpening::missing);
    EXPECT_EQ(status, nullptr);
    // The status pointer alone would not show a file left behind, so the path itself is looked up.
    struct stat info {};
    EXPECT_NE(stat(path.c_str(), &info), 0);
}

TEST_F(StatusTest, ItemsAndLinesComeBackByteForByteFromAPrivateFile) {
    SyncStatus* status = nullptr;
    std::string why;
    ASSERT_EQ(open_status(path, true, false, status, why), StatusOpening::opened) << why;
    const SyncItem item = item_with_lines();
    ASSERT_TRUE(store_item(*status, item));
    ASSERT_TRUE(store_value(*status, "sync-token", "t1"));
    close_status(status);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // 077 masks the group and other permission bits: 0600 passes, 0644 would leave 044.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // Opened with the same flags that created nothing in the test above, so what comes back was on
    // disk.
    ASSERT_EQ(open_status(path, false, true, status, why), StatusOpening::opened) << why;
    std::map<std::string, SyncItem> items;
    ASSERT_TRUE(load_items(*status, items));
    ASSERT_EQ(items.size(), 1u);
    SyncItem& back = items["/cal/a.ics"];
    EXPECT_EQ(back.etag, item.etag);
    ASSERT_TRUE(load_item_text(*status, back));
    EXPECT_EQ(back.ical, item.ical);
    ASSERT_EQ(back.lines.size(), 2u);
    EXPECT_EQ(back.lines[0].text, item.lines[0].text);  // code page 437 bytes kept
    EXPECT_EQ(back.lines[1].kind, LineKind::note);
    EXPECT_EQ(back.lines[1].line, 2);
    EXPECT_EQ(status_value(*status, "sync-token"), "t1");
    close_status(status);
}

TEST_F(StatusTest, AnItemStoredWithoutItsTextKeepsTheOneTheStatusHolds) {
    SyncStatus* status = nullptr;
    std::string why;
    ASSERT_EQ(open_status(path, true, false, status, why), StatusOpening::opened) << why;
    const SyncItem item = item_with_lines();
    ASSERT_TRUE(store_item(*status, item));
    std::map<std::string, SyncItem> items;
    ASSERT_TRUE(load_items(*status, items));
    // A copy taken before any text is loaded: its ical is empty, yet storing it must not put that
    // empty text over the saved one. The flag text_loaded tells the two cases apart.
    SyncItem moved = items["/cal/a.ics"];
    EXPECT_FALSE(moved.text_loaded);
    EXPECT_TRUE(moved.ical.empty());
    moved.etag = "\"2\"";
    // Drops the note line. One line coming back later shows that storing an item replaces its
    // lines and does not add to them.
    moved.lines.resize(1);
    ASSERT_TRUE(store_item(*status, moved));
    ASSERT_TRUE(load_items(*status, items));
    SyncItem back = items["/cal/a.ics"];
    EXPECT_EQ(back.etag, "\"2\"");
    EXPECT_EQ(back.lines.size(), 1u);
    ASSERT_TRUE(load_item_text(*status, back));
    EXPECT_EQ(back.ical, item.ical);
    // A text loaded and changed replaces the old one.
    back.ical = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
    ASSERT_TRUE(store_item(*status, back));
    // This map entry dates from before the store above. That does no harm, as load_item_text reads
    // the text now in the file.
    SyncItem again = items["/cal/a.ics"];
    ASSERT_TRUE(load_item_text(*status, again));
    EXPECT_EQ(again.ical, back.ical);
    SyncItem missing;
    missing.href = "/cal/none.ics";
    EXPECT_FALSE(load_item_text(*status, missing));
    close_status(status);
}

TEST_F(StatusTest, ALineBelongsToOneEventAndPendingStepsClearWhenRecorded) {
    SyncStatus* status = nullptr;
    std::string why;
    ASSERT_EQ(open_status(path, true, false, status, why), StatusOpening::opened);
    SyncItem a = item_with_lines();
    ASSERT_TRUE(store_item(*status, a));
    SyncItem b = a;
    b.href = "/cal/b.ics";
    b.lines.resize(1);  // takes page line 4 from a
    ASSERT_TRUE(store_pending(*status, {b.href, "b", "put", "text", b.lines}));
    std::vector<PendingStep> pending;
    ASSERT_TRUE(load_pending(*status, pending));
    ASSERT_EQ(pending.size(), 1u);
    // The lines a PUT sent come back with it, byte for byte.
    ASSERT_EQ(pending[0].lines.size(), 1u);
    EXPECT_EQ(pending[0].lines[0].text, b.lines[0].text);
    EXPECT_EQ(pending[0].lines[0].line, 4);
    // Recording the item under the pending step's href also clears that step, with no separate
    // call.
    ASSERT_TRUE(store_item(*status, b));
    ASSERT_TRUE(load_pending(*status, pending));
    EXPECT_TRUE(pending.empty());
    std::map<std::string, SyncItem> items;
    ASSERT_TRUE(load_items(*status, items));
    EXPECT_EQ(items["/cal/a.ics"].lines.size(), 1u);
    EXPECT_EQ(items["/cal/b.ics"].lines.size(), 1u);
    ASSERT_TRUE(drop_item(*status, "/cal/b.ics"));
    // The map still holds b from the load before, so a count of 0 also shows that load_items drops
    // stale entries.
    ASSERT_TRUE(load_items(*status, items));
    EXPECT_EQ(items.count("/cal/b.ics"), 0u);
    close_status(status);
}

TEST_F(StatusTest, NewerSchemaIsRefusedUntouchedOlderIsMigratedAfterACopy) {
    SyncStatus* status = nullptr;
    std::string why;
    ASSERT_EQ(open_status(path, true, false, status, why), StatusOpening::opened);
    close_status(status);
    set_version(status_schema_version + 1);
    struct stat before {};
    stat(path.c_str(), &before);
    EXPECT_EQ(open_status(path, true, false, status, why), StatusOpening::newer);
    EXPECT_NE(why.find("newer"), std::string::npos);
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_size, after.st_size);

    // A file from before any schema: laid out as new, nothing lost (there was nothing).
    unlink(path.c_str());
    // A database with a table but no version set, which SQLite reports as user_version 0. The
    // table matters: opening alone would write no bytes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE old (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(open_status(path, true, false, status, why), StatusOpening::opened) << why;
    ASSERT_TRUE(store_item(*status, item_with_lines()));
    close_status(status);
}

// The flags here would allow a new file to be made, so the refusal comes from the content: the
// text lacks SQLite's header.
TEST_F(StatusTest, GarbageIsUnreadableNeverAnEmptyStatus) {
    FILE* out = std::fopen(path.c_str(), "w");
    std::fputs("this is no database, but it is somebody's file\n", out);
    std::fclose(out);
    SyncStatus* status = nullptr;
    std::string why;
    EXPECT_EQ(open_status(path, true, false, status, why), StatusOpening::unreadable);
    EXPECT_EQ(status, nullptr);
}

}  // namespace
