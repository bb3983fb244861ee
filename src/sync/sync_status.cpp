// The status: SQLite, one database a folder and collection. Every write is its own
// transaction, so that a run killed at any point leaves the last confirmed step.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "sync_internal.h"

// Owns the connection: open_status makes it once the schema is current, and close_status ends it.
struct SyncStatus {
    sqlite3* db;
};

namespace {

// Each entry takes the schema from the version before it to its own.
struct Migration {
    int version;
    const char* sql;
};

constexpr Migration migrations[] = {
    {1,
     "CREATE TABLE items (href TEXT PRIMARY KEY, uid TEXT NOT NULL, etag TEXT NOT NULL,"
     " ical TEXT NOT NULL);"
     "CREATE TABLE lines (href TEXT NOT NULL, day TEXT NOT NULL, kind INTEGER NOT NULL,"
     " line INTEGER NOT NULL, text BLOB NOT NULL, PRIMARY KEY (day, kind, line));"
     "CREATE INDEX lines_of_item ON lines (href);"
     "CREATE TABLE pending (href TEXT PRIMARY KEY, uid TEXT NOT NULL, action TEXT NOT NULL,"
     " text TEXT NOT NULL);"
     "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"},
    // The lines a pending PUT sent: a new event whose answer was lost is linked to them
    // whatever the page did with them since.
    {2,
     "CREATE TABLE pending_lines (href TEXT NOT NULL, day TEXT NOT NULL, kind INTEGER NOT NULL,"
     " line INTEGER NOT NULL, text BLOB NOT NULL);"
     "CREATE INDEX pending_lines_of_step ON pending_lines (href);"},
};

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int user_version(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

bool copy_file(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string bytes;
    char block[65536];
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(got));
    close(in);
    // The loop ends with 0 at the end of the file and -1 on an error, so a copy cut short by a
    // failed read is not written out.
    return got == 0 && replace_file(to.c_str(), bytes.data(), bytes.size());
}

// A database at version 0 has no tables yet, so no copy is made; one at version 1 is first copied
// to path with ".v1" added. All later steps share one transaction, so a failure leaves the old
// schema.
bool migrate(sqlite3* db, const std::string& path, int from, std::string& why) {
    if (from > 0 && !copy_file(path, path + ".v" + std::to_string(from))) {
        why = "cannot keep a copy of the status before changing its schema";
        return false;
    }
    if (!exec(db, "BEGIN IMMEDIATE")) {
        why = sqlite3_errmsg(db);
        return false;
    }
    for (const Migration& m : migrations) {
        if (m.version <= from) continue;
        if (!exec(db, m.sql)) {
            // The message is taken before the rollback, as the next call on the connection
            // replaces it.
            why = sqlite3_errmsg(db);
            exec(db, "ROLLBACK");
            return false;
        }
    }
    // The version lies in the database file itself and so commits or rolls back together with the
    // tables.
    const std::string set = "PRAGMA user_version = " + std::to_string(status_schema_version);
    if (!exec(db, set.c_str()) || !exec(db, "COMMIT")) {
        why = sqlite3_errmsg(db);
        exec(db, "ROLLBACK");
        return false;
    }
    return true;
}

// Finalizes its statement when it leaves scope, so that none is left open to make sqlite3_close
// refuse. A failed prepare leaves s null: callers test ok() before they bind or step. Parameters
// count from 1, columns from 0.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return s != nullptr; }
    void text(int n, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be passed, as
        // status_value does with its key.
        sqlite3_bind_text(s, n, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    // Page text is code page 437, no UTF-8: kept as bytes.
    void bytes(int n, const std::string& value) {
        sqlite3_bind_blob(s, n, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void integer(int n, int value) { sqlite3_bind_int(s, n, value); }
    std::string column(int n) {
        const unsigned char* value = sqlite3_column_text(s, n);
        // Asked after sqlite3_column_text, which may convert the value and change its size. The
        // size also keeps zero bytes inside page text from ending it early.
        const int size = sqlite3_column_bytes(s, n);
        return value == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(value),
                                              static_cast<std::size_t>(size));
    }
    bool done() { return sqlite3_step(s) == SQLITE_DONE; }
};

// Runs body inside one transaction; false (and rolled back) when anything failed.
template <typename Body>
bool in_transaction(SyncStatus& status, Body body) {
    // Takes the write lock at the start, so a busy database fails here, after the timeout, before
    // body has done anything. Transactions do not nest in SQLite: body must not call store_item or
    // another function that comes through here, which is why insert_item opens none of its own.
    if (!exec(status.db, "BEGIN IMMEDIATE")) return false;
    if (!body() || !exec(status.db, "COMMIT")) {
        exec(status.db, "ROLLBACK");
        return false;
    }
    return true;
}

// The lines rows of href: the lines table's and the pending lines' share one layout
// (href, day, kind 0 for a page line or 1 for a note line, line, text).
bool insert_line_rows(SyncStatus& status, const char* insert, const std::string& href,
                      const std::vector<HeldLine>& lines) {
    for (const HeldLine& line : lines) {
        Statement add(status.db, insert);
        if (!add.ok()) return false;
        add.text(1, href);
        add.text(2, line.day);
        add.integer(3, line.kind == LineKind::page ? 0 : 1);
        add.integer(4, line.line);
        add.bytes(5, line.text);
        if (!add.done()) return false;
    }
    return true;
}

// The line of a row as insert_line_rows lays it out (selected as href, day, kind, line,
// text); false for a row out of range, which is damage: it costs that line, never the run.
bool line_of_row(Statement& row, HeldLine& line) {
    const int kind = sqlite3_column_int(row.s, 2);
    const int number = sqlite3_column_int(row.s, 3);
    if (!(kind == 0 ? number >= 4 && number <= 24 : kind == 1 && number >= 1 && number <= 3))
        return false;
    line = {row.column(1), kind == 0 ? LineKind::page : LineKind::note, number, row.column(4)};
    return true;
}

bool insert_item(SyncStatus& status, const SyncItem& item) {
    Statement drop_lines(status.db, "DELETE FROM lines WHERE href = ?1");
    // The old row's text is read before REPLACE drops it.
    Statement put(status.db,
                  "INSERT OR REPLACE INTO items VALUES (?1, ?2, ?3, "
                  "COALESCE(?4, (SELECT ical FROM items WHERE href = ?1)))");
    if (!drop_lines.ok() || !put.ok()) return false;
    drop_lines.text(1, item.href);
    put.text(1, item.href);
    put.text(2, item.uid);
    put.text(3, item.etag);
    if (item.text_loaded) put.bytes(4, item.ical);
    if (!drop_lines.done() || !put.done()) return false;
    // A line belongs to one event: taking it here takes it from any other.
    return insert_line_rows(status, "INSERT OR REPLACE INTO lines VALUES (?1, ?2, ?3, ?4, ?5)",
                            item.href, item.lines);
}

}  // namespace

// Sets status only when it returns opened; the caller then hands it to close_status. On the other
// results the connection is closed again and status stays null. A new file is empty, reads as
// version 0 and gets its tables from migrate, the same path an older schema takes.
StatusOpening open_status(const std::string& path, bool create, bool read_only, SyncStatus*& status,
                          std::string& why) {
    status = nullptr;
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (!exists && (!create || read_only)) return StatusOpening::missing;
    if (!exists) {
        // Made 0600 before SQLite opens it; SQLite gives its journal the same mode.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // With O_EXCL this also fails when another run made the file since the stat above; that
        // run's file is left alone.
        if (fd < 0) {
            why = std::strerror(errno);
            return StatusOpening::unreadable;
        }
        close(fd);
    }
    sqlite3* db = nullptr;
    // Read only means no byte written, not even the log's index that a plain read-only
    // open of a logged database makes: opened as immutable.
    std::string name = path;
    int flags = SQLITE_OPEN_READWRITE;
    if (read_only) {
        name = "file:";
        for (const char c : path) {
            // These three have a meaning in a URI and would cut or change the path: "a?b" becomes
            // "a%3Fb", so that the question mark added below is the only one. Percent, two digits
            // and the final zero fill escaped.
            if (c == '%' || c == '?' || c == '#') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                name += escaped;
            } else {
                name += c;
            }
        }
        name += "?immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        // SQLite can hand back a connection even when the open fails, and it has to be closed all
        // the same; closing a null one does nothing.
        sqlite3_close(db);
        return StatusOpening::unreadable;
    }
    sqlite3_busy_timeout(db, 3000);
    // A run reads the status once through and writes one item at a time: a cache of the
    // whole file (SQLite's default is 2 MB) would buy nothing and cost the run's memory.
    exec(db, "PRAGMA cache_size = -256");
    // Each confirmed step is a transaction; with a write-ahead log it costs one sync of
    // the log at checkpoints instead of two of the file every time, and stays durable
    // against a killed process (the log has the file's mode, 0600).
    if (!read_only) {
        exec(db, "PRAGMA journal_mode = WAL");
        exec(db, "PRAGMA synchronous = NORMAL");
    }
    const int version = user_version(db);
    if (version < 0) {
        why = sqlite3_errmsg(db);
        sqlite3_close(db);
        return StatusOpening::unreadable;
    }
    if (version > status_schema_version) {
        why = "made by a newer version of the program (schema " + std::to_string(version) + ")";
        sqlite3_close(db);
        return StatusOpening::newer;
    }
    if (version < status_schema_version) {
        if (read_only && version > 0) {
            why = "an older schema, changed only by a run that writes";
            sqlite3_close(db);
            return StatusOpening::unreadable;
        }
        // Version 0 is a file without tables, perhaps from a run stopped before migrate committed.
        // A reader may not create them, so it reports the same as for no file.
        if (read_only) {
            sqlite3_close(db);
            return StatusOpening::missing;
        }
        if (!migrate(db, path, version, why)) {
            sqlite3_close(db);
            return StatusOpening::unreadable;
        }
    }
    status = new SyncStatus{db};
    return StatusOpening::opened;
}

void close_status(SyncStatus* status) {
    if (status == nullptr) return;
    sqlite3_close(status->db);
    delete status;
}

bool load_items(SyncStatus& status, std::map<std::string, SyncItem>& items) {
    items.clear();
    // The texts stay on disk: most runs need none of them, and together they are the
    // largest thing the status holds.
    Statement all(status.db, "SELECT href, uid, etag FROM items");
    if (!all.ok()) return false;
    int step;
    while ((step = sqlite3_step(all.s)) == SQLITE_ROW) {
        SyncItem item;
        item.href = all.column(0);
        item.uid = all.column(1);
        item.etag = all.column(2);
        item.text_loaded = false;
        items[item.href] = std::move(item);
    }
    if (step != SQLITE_DONE) return false;
    Statement lines(status.db,
                    "SELECT href, day, kind, line, text FROM lines ORDER BY day, kind, line");
    if (!lines.ok()) return false;
    while ((step = sqlite3_step(lines.s)) == SQLITE_ROW) {
        auto found = items.find(lines.column(0));
        HeldLine line;
        if (found != items.end() && line_of_row(lines, line))
            found->second.lines.push_back(std::move(line));
    }
    return step == SQLITE_DONE;
}

bool load_pending(SyncStatus& status, std::vector<PendingStep>& steps) {
    steps.clear();
    Statement all(status.db, "SELECT href, uid, action, text FROM pending ORDER BY href");
    if (!all.ok()) return false;
    int step;
    while ((step = sqlite3_step(all.s)) == SQLITE_ROW)
        steps.push_back({all.column(0), all.column(1), all.column(2), all.column(3), {}});
    if (step != SQLITE_DONE) return false;
    Statement lines(status.db,
                    "SELECT href, day, kind, line, text FROM pending_lines ORDER BY rowid");
    if (!lines.ok()) return false;
    while ((step = sqlite3_step(lines.s)) == SQLITE_ROW) {
        const std::string href = lines.column(0);
        auto found = std::find_if(steps.begin(), steps.end(),
                                  [&](const PendingStep& s) { return s.href == href; });
        HeldLine line;
        if (found != steps.end() && line_of_row(lines, line))
            found->lines.push_back(std::move(line));
    }
    return step == SQLITE_DONE;
}

namespace {

bool drop_pending_rows(SyncStatus& status, const std::string& href) {
    Statement a(status.db, "DELETE FROM pending WHERE href = ?1");
    Statement b(status.db, "DELETE FROM pending_lines WHERE href = ?1");
    if (!a.ok() || !b.ok()) return false;
    a.text(1, href);
    b.text(1, href);
    return a.done() && b.done();
}

}  // namespace

// An empty string stands for a missing key, a failed read and a stored empty value alike.
std::string status_value(SyncStatus& status, const char* key) {
    Statement get(status.db, "SELECT value FROM meta WHERE key = ?1");
    if (!get.ok()) return {};
    get.text(1, key);
    return sqlite3_step(get.s) == SQLITE_ROW ? get.column(0) : std::string();
}

bool load_item_text(SyncStatus& status, SyncItem& item) {
    Statement get(status.db, "SELECT ical FROM items WHERE href = ?1");
    if (!get.ok()) return false;
    get.text(1, item.href);
    if (sqlite3_step(get.s) != SQLITE_ROW) return false;
    item.ical = get.column(0);
    // From now on insert_item writes this text instead of keeping the stored one, so a change to
    // ical is saved. Without a row the item is left as it was.
    item.text_loaded = true;
    return true;
}

bool store_item(SyncStatus& status, const SyncItem& item) {
    return in_transaction(
        status, [&] { return drop_pending_rows(status, item.href) && insert_item(status, item); });
}

bool drop_item(SyncStatus& status, const std::string& href) {
    return in_transaction(status, [&] {
        Statement a(status.db, "DELETE FROM lines WHERE href = ?1");
        Statement b(status.db, "DELETE FROM items WHERE href = ?1");
        if (!a.ok() || !b.ok()) return false;
        a.text(1, href);
        b.text(1, href);
        return a.done() && b.done() && drop_pending_rows(status, href);
    });
}

bool store_pending(SyncStatus& status, const PendingStep& step) {
    return in_transaction(status, [&] {
        if (!drop_pending_rows(status, step.href)) return false;
        Statement put(status.db, "INSERT INTO pending VALUES (?1, ?2, ?3, ?4)");
        if (!put.ok()) return false;
        put.text(1, step.href);
        put.text(2, step.uid);
        put.text(3, step.action);
        put.bytes(4, step.text);
        return put.done() &&
               insert_line_rows(status, "INSERT INTO pending_lines VALUES (?1, ?2, ?3, ?4, ?5)",
                                step.href, step.lines);
    });
}

bool drop_pending(SyncStatus& status, const std::string& href) {
    return in_transaction(status, [&] { return drop_pending_rows(status, href); });
}

bool store_value(SyncStatus& status, const char* key, const std::string& value) {
    return in_transaction(status, [&] {
        Statement put(status.db, "INSERT OR REPLACE INTO meta VALUES (?1, ?2)");
        if (!put.ok()) return false;
        put.text(1, key);
        put.text(2, value);
        return put.done();
    });
}
