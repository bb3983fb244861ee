// The vdir side: each call of the server seam done on a folder of .ics files.
#include "sync_vdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "alarm.h"
#include "days.h"
#include "files.h"
#include "state.h"
#include "sync_internal.h"
#include "sync_series.h"

namespace {

// A file bigger than this is no one event: it is left alone as unreadable.
constexpr std::size_t largest_item = 8u << 20;

// Each lambda in vdir_server_calls gets its side back as an untyped pointer; the cast holds only
// because &side was stored there as the context.
VdirSide& side_of(void* context) {
    return *static_cast<VdirSide*>(context);
}

// The bytes that stand for themselves in an encoded path. The percent sign is not among them, so a
// literal "%" becomes "%25" and file_name_of can undo the encoding without ambiguity.
bool plain_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~@+=,", c) != nullptr;
}

// Percent-encodes byte by byte, so a space becomes "%20" and a UTF-8 "é" becomes "%C3%A9".
// keep_slash is for whole paths, where the slash separates folders; for a single file name it is
// false.
std::string encoded(const std::string& text, bool keep_slash) {
    std::string out;
    for (const char ch : text) {
        // Without the cast a byte above 7Fh could be a negative char, widen to something like
        // FFFFFFC3h and print as more than two digits.
        const auto c = static_cast<unsigned char>(ch);
        if (plain_byte(c) || (keep_slash && c == '/')) {
            out += ch;
        } else {
            // Room for "%", two hex digits and the terminating zero.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file name an href or URL of side names; "" for anything that is not one plain
// .ics file directly in the vdir.
std::string file_name_of(const VdirSide& side, const std::string& href) {
    std::string path = href;
    if (path.compare(0, 7, "file://") == 0) path = path.substr(7);
    const std::string prefix = side.url.substr(7);
    if (path.compare(0, prefix.size(), prefix) != 0) return {};
    const std::string tail = path.substr(prefix.size());
    std::string name;
    for (std::size_t n = 0; n < tail.size(); ++n) {
        // Both digits must lie inside the text and be hex, otherwise the "%" is kept as it stands.
        // "a%20b.ics" gives 2 * 16 + 0 = 32 and so "a b.ics", while "100%.ics" passes through
        // unchanged.
        if (tail[n] == '%' && n + 2 < tail.size() + 0 && hex_value(tail[n + 1]) >= 0 &&
            hex_value(tail[n + 2]) >= 0) {
            name += static_cast<char>(hex_value(tail[n + 1]) * 16 + hex_value(tail[n + 2]));
            n += 2;
        } else {
            name += tail[n];
        }
    }
    // Tested after decoding, so that "%2F" cannot lead into another folder and "%00" cannot cut
    // the name short when it reaches open(). Five bytes is the least that leaves one before
    // ".ics"; a leading dot is refused, as in item_names.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() < 5 ||
        name.compare(name.size() - 4, 4, ".ics") != 0)
        return {};
    return name;
}

std::string href_of(const VdirSide& side, const std::string& name) {
    return side.url.substr(7) + encoded(name, false);
}

// Depends on the content alone: touching a file or replacing it with equal bytes keeps its ETag.
// The quotes are part of the value, so comparisons with an If-Match are made with them included.
std::string etag_of(const std::string& bytes) {
    return std::string("\"") + digest_of(bytes.data(), bytes.size()).text + "\"";
}

// The file's bytes; false when it is not there (gone set) or cannot be read whole.
bool read_item(const VdirSide& side, const std::string& name, std::string& bytes, bool& gone) {
    gone = false;
    bytes.clear();
    // O_NOFOLLOW makes a symbolic link fail to open. Since that error is not ENOENT, the link
    // counts as present but unreadable, not as gone; callers rely on this difference.
    const int fd = open((side.folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        gone = errno == ENOENT;
        return false;
    }
    struct stat info {};
    // A folder named "x.ics" can be opened for reading, so the type is checked here on the open
    // descriptor, which cannot be swapped for another file in between.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > largest_item) {
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The size is checked again because the file may grow after fstat. A failure here leaves
        // the part already read in bytes, so callers may use bytes only when the result is true.
        if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > largest_item) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

// The .ics files of the vdir, sorted; false when the folder cannot be read.
bool item_names(const VdirSide& side, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(side.folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The same name rule as in file_name_of, so a listed name can be found again through its
        // href. The leading dot also hides the temporary files of write_temporary. The type is not
        // looked at here; read_item does that.
        if (name.size() >= 5 && name[0] != '.' && name.compare(name.size() - 4, 4, ".ics") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order, and the ctag in read_collection_of is chained over the names,
    // so it would change without the sort though no file had.
    std::sort(names.begin(), names.end());
    return true;
}

// An answer with only a status and a URL. The functions below report in HTTP status numbers, so
// that the caller can treat a folder like a server.
HttpAnswer answer_of(long status, const std::string& url) {
    return HttpAnswer{status, {}, {}, url, {}};
}

// Status 0 marks a failure of the system itself, as opposed to an HTTP refusal. The text comes
// from errno, so this must be called before anything else can change it; callers that clean up
// first save and restore errno.
HttpAnswer failed(const std::string& url, const std::string& what) {
    return HttpAnswer{0, {}, {}, url, what + ": " + std::strerror(errno)};
}

// Answers from the names and lstat alone and opens no item, which keeps a run without changes
// cheap.
HttpAnswer read_collection_of(VdirSide& side, DavResource& collection) {
    collection = DavResource{};
    std::vector<std::string> names;
    if (!item_names(side, names)) {
        // item_names fails only when opendir does, so errno still tells a missing folder, reported
        // as 404, from one that cannot be opened.
        const long status = errno == ENOENT ? 404 : 0;
        return status == 404 ? answer_of(404, side.url) : failed(side.url, side.folder);
    }
    uint64_t digest = fnv1a_64("vdir", 4);
    for (const std::string& name : names) {
        struct stat info {};
        // lstat describes a link itself, in keeping with read_item, which does not follow one. A
        // file that vanished since the listing is left out of the digest.
        if (lstat((side.folder + "/" + name).c_str(), &info) != 0) continue;
        const long long facts[] = {static_cast<long long>(info.st_ino),
                                   static_cast<long long>(info.st_size),
                                   static_cast<long long>(info.st_mtim.tv_sec),
                                   static_cast<long long>(info.st_mtim.tv_nsec)};
        // Each step takes the digest so far as its start, so every name and its facts count. The +
        // 1 takes in the terminating zero, which marks where the name ends and the facts begin.
        digest = fnv1a_64(name.data(), name.size() + 1, digest);
        digest = fnv1a_64(facts, sizeof facts, digest);
    }
    const DigestText ctag = digest_text(digest);
    collection.href = side.url.substr(7);
    collection.status = 200;
    collection.is_collection = collection.is_calendar = true;
    collection.events_listed = collection.holds_events = true;
    // Write permission on the folder is what matters: items are made, replaced and deleted through
    // directory entries, and the permissions of the file itself are not asked for.
    collection.may_write = access(side.folder.c_str(), W_OK) == 0;
    collection.ctag = ctag.text;
    return answer_of(207, side.url);
}

HttpAnswer list_of(VdirSide& side, Multistatus& listing) {
    listing = Multistatus{};
    std::vector<std::string> names;
    // An empty folder is a successful, empty listing. Only a folder that cannot be opened is a
    // failure, so that it is not taken for one whose items were all deleted.
    if (!item_names(side, names)) return failed(side.url, side.folder);
    for (const std::string& name : names) {
        std::string bytes;
        bool gone = false;
        const bool read = read_item(side, name, bytes, gone);
        // Removed between item_names and the read, so it is left out like a file that was never
        // there.
        if (gone) continue;
        DavResource r{};
        r.href = href_of(side, name);
        r.status = 200;
        // A file that cannot be read is listed as changed, so that the engine waits on it.
        r.etag = read ? etag_of(bytes) : std::string("\"unreadable\"");
        if (!read)
            std::fprintf(stderr, "kalviro sync: %s/%s: cannot be read, left alone\n",
                         side.folder.c_str(), name.c_str());
        listing.resources.push_back(r);
    }
    return answer_of(207, side.url);
}

// Gives one resource for each href, in the order asked and under the href as the caller wrote it.
// A bad or missing item gets its own status, and the answer as a whole stays 207.
HttpAnswer fetch_of(VdirSide& side, const std::vector<std::string>& hrefs, Multistatus& events) {
    events = Multistatus{};
    for (const std::string& href : hrefs) {
        DavResource r{};
        r.href = href;
        const std::string name = file_name_of(side, href);
        std::string bytes;
        bool gone = false;
        if (name.empty()) {
            r.status = 404;
        } else if (read_item(side, name, bytes, gone)) {
            r.status = 200;
            r.etag = etag_of(bytes);
            r.calendar_data = bytes;
        } else {
            // 404 only when the file is truly absent; one that exists but cannot be read gets 500,
            // so it does not look deleted.
            r.status = gone ? 404 : 500;
        }
        events.resources.push_back(r);
    }
    return answer_of(207, side.url);
}

// Writes bytes to a temporary file in the vdir, synced; its name, "" on failure.
std::string write_temporary(const VdirSide& side, const std::string& bytes) {
    // In the vdir itself, because link() and rename() work only within one filesystem. The leading
    // dot keeps item_names from listing a half-written file.
    std::string path = side.folder + "/.kalviro-XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable buffer with a terminating zero;
    // the final name is read back from it.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    path = name.data();
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done until all are out.
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    // mkostemp makes the file with mode 0600, hence the fchmod. The fsync comes before the caller
    // gives the file its real name, so that after a crash the name does not stand for missing
    // content.
    const bool whole = done == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed in either case. Its
    // error counts too, as it can report a failed write.
    if (close(fd) != 0 || !whole) {
        const int was = errno;
        unlink(path.c_str());
        errno = was;
        return {};
    }
    return path;
}

HttpAnswer put_of(VdirSide& side, const std::string& url, const std::string& text,
                  const std::string& if_match) {
    const std::string name = file_name_of(side, url);
    if (name.empty()) return answer_of(403, url);
    const std::string target = side.folder + "/" + name;
    std::string bytes;
    bool gone = false;
    const bool there = read_item(side, name, bytes, gone);
    // Without If-Match the file must be absent, and one that exists but cannot be read also blocks
    // the put. With it, the file must be readable and its bytes must still give that ETag.
    if (if_match.empty() ? !gone : (!there || etag_of(bytes) != if_match))
        return answer_of(412, url);
    const std::string temporary = write_temporary(side, text);
    if (temporary.empty()) return failed(url, side.folder);
    if (if_match.empty()) {
        // link() never replaces: a file made meanwhile by another client stays.
        const bool made = link(temporary.c_str(), target.c_str()) == 0;
        // The unlink may change errno, and the choice below between 412 and a failure needs the
        // one from link(). After a successful link the file keeps its real name, and only the
        // temporary one goes.
        const int was = errno;
        unlink(temporary.c_str());
        if (!made) {
            errno = was;
            return was == EEXIST ? answer_of(412, url) : failed(url, target);
        }
    } else if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int was = errno;
        unlink(temporary.c_str());
        errno = was;
        return failed(url, target);
    }
    // The new name is an entry in the folder, so the folder is synced as well as the file. The
    // item is already in place by now, so a failure here does not change the answer.
    const int folder = open(side.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    HttpAnswer answer = answer_of(if_match.empty() ? 201 : 204, url);
    // Computed from the text just written, so it equals what list_of will give as long as nobody
    // changes the file.
    answer.etag = etag_of(text);
    return answer;
}

HttpAnswer delete_of(VdirSide& side, const std::string& url, const std::string& if_match) {
    const std::string name = file_name_of(side, url);
    if (name.empty()) return answer_of(404, url);
    std::string bytes;
    bool gone = false;
    const bool there = read_item(side, name, bytes, gone);
    if (gone) return answer_of(404, url);
    // A file that cannot be read matches no ETag, so a conditional delete leaves it alone. An
    // empty if_match deletes whatever is there.
    if (!if_match.empty() && (!there || etag_of(bytes) != if_match)) return answer_of(412, url);
    if (unlink((side.folder + "/" + name).c_str()) != 0)
        return errno == ENOENT ? answer_of(404, url) : failed(url, side.folder + "/" + name);
    return answer_of(204, url);
}

// Places each series of the status on through the window: the occurrences on days
// where it holds no line yet, as the days come into the window. What the user blanked
// is an EXDATE by now and is no occurrence; an occurrence that does not fit is said.
void place_on(const OpenFolder& calendar, const std::string& status_path,
              const SyncOptions& options, SyncTally& tally) {
    SyncStatus* status = nullptr;
    std::string why;
    if (open_status(status_path, false, false, status, why) != StatusOpening::opened) return;
    std::map<std::string, SyncItem> items;
    if (!load_items(*status, items)) {
        close_status(status);
        return;
    }
    for (auto& [href, item] : items) {
        // An item that holds no line on the pages is not started here; only series that already
        // have a line are carried on.
        if (item.lines.empty() || !load_item_text(*status, item)) continue;
        if (!event_traits(item.ical).recurring) continue;
        std::vector<PlacedEvent> placed;
        if (!placed_events(item.ical, options.from, options.to, placed)) continue;
        // One held line is enough to mark a day as done. If lines stand on the 1st and the 8th and
        // the window now reaches the 15th, only the 15th is placed.
        std::set<std::string> held_days;
        for (const HeldLine& line : item.lines) held_days.insert(line.day);
        bool grown = false;
        for (const PlacedEvent& event : placed) {
            if (held_days.count(event.day) > 0) continue;
            std::vector<HeldLine> taken;
            if (!place_event(calendar, event, taken, why)) {
                // The failed day is counted and reported but not marked as held, and the other
                // days are still tried.
                ++tally.failed;
                tally.lines.push_back(event.day + ": " + why);
                continue;
            }
            item.lines.insert(item.lines.end(), taken.begin(), taken.end());
            held_days.insert(event.day);
            grown = true;
        }
        // The next run learns from the stored lines which days are held, so lines just placed must
        // be stored or those days would be placed again. One write per series, after all its days.
        if (grown && !store_item(*status, item)) {
            ++tally.failed;
            tally.lines.push_back(status_path + ": cannot be written");
        }
    }
    close_status(status);
}

}  // namespace

int lock_vdir_sync(const OpenFolder& calendar, const VdirSide& side, bool dry_run,
                   std::string& status_path, bool& busy, std::string& why, int wait_seconds) {
    busy = false;
    const std::string sync_folder = sync_folder_of(calendar.path, !dry_run);
    if (sync_folder.empty()) {
        why = "no state folder can be made";
        return -1;
    }
    // The vdir's own key: a folder may sync with a CalDAV calendar and vdirs at once.
    const std::string key = std::string("vdir-") + digest_of(side.url.data(), side.url.size()).text;
    // Set before the lock is tried, so a dry run that gets no lock still has the path.
    status_path = sync_status_path(sync_folder, key);
    const std::string lock_path = sync_lock_path(sync_folder, key);
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        why = lock_path + ": " + std::strerror(errno);
        return -1;
    }
    // Polled, not blocking: a run may wait its turn, but never without end.
    for (int tries = wait_seconds * 10; flock(lock, LOCK_EX | LOCK_NB) != 0; --tries) {
        // Ten tries a second: a wait of 120 allows 1200 pauses, and a wait of 0 reports busy after
        // the first attempt.
        if (tries <= 0) {
            busy = true;
            close(lock);
            return -1;
        }
        const timespec tenth{0, 100'000'000};
        nanosleep(&tenth, nullptr);
    }
    // The lock lives as long as this descriptor, so the caller keeps it open for the whole run and
    // releases it by closing it.
    return lock;
}

bool open_vdir(const std::string& path, bool create, VdirSide& side, std::string& why) {
    // Only the last folder of the path is made, so its parents must exist. EEXIST is let through
    // because the path may be a plain file, which the S_ISDIR test below catches.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    char real[PATH_MAX];
    struct stat info {};
    // Resolving links and relative parts gives one vdir the same URL however it is typed. The lock
    // and status names are derived from that URL, so two spellings share them.
    if (realpath(path.c_str(), real) == nullptr || stat(real, &info) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = path + ": no folder";
        return false;
    }
    side.folder = real;
    side.url = "file://" + encoded(side.folder, true) + "/";
    return true;
}

ServerCalls vdir_server_calls(VdirSide& side) {
    // The entries are filled by position, so their order must follow ServerCalls. The lambdas
    // capture nothing and reach the side through the context pointer; the URL of the collection is
    // ignored where side already knows it.
    return {
        &side,
        [](void* c, const std::string&, DavResource& collection) {
            return read_collection_of(side_of(c), collection);
        },
        // No sync-collection: the ctag says whether anything changed, the listing what.
        [](void* c, const std::string&, const std::string&, Multistatus&,
           const std::function<bool(const DavResource&)>&) {
            return answer_of(501, side_of(c).url);
        },
        [](void* c, const std::string&, Multistatus& listing) {
            return list_of(side_of(c), listing);
        },
        [](void* c, const std::string&, const std::vector<std::string>& hrefs,
           Multistatus& events) { return fetch_of(side_of(c), hrefs, events); },
        [](void* c, const std::string& url, const std::string& text, const std::string& if_match) {
            return put_of(side_of(c), url, text, if_match);
        },
        [](void* c, const std::string& url, const std::string& if_match) {
            return delete_of(side_of(c), url, if_match);
        },
    };
}

int run_vdir_sync(const OpenFolder& calendar, const std::string& path, const VdirRun& run) {
    VdirSide side;
    std::string why;
    // A dry run does not make the folder, so with a missing vdir it ends here with 2.
    if (!open_vdir(path, run.create && !run.dry_run, side, why)) {
        std::fprintf(stderr, "kalviro sync: %s\n", why.c_str());
        return 2;
    }
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Day day = run.today != nullptr ? *run.today : day_of(local);
    // Defaults that stay unless a date was typed: around 2024-03-31 the window runs from
    // 2024-03-01 to 2025-03-31.
    Day from = add_days(day, -30);
    Day to = add_days(day, 365);
    if ((run.from != nullptr && !parse_date_argument(run.from, day, from)) ||
        (run.to != nullptr && !parse_date_argument(run.to, day, to))) {
        std::fprintf(stderr, "kalviro sync: %s is no date (YYYY-MM-DD, today or tomorrow)\n",
                     run.from != nullptr ? run.from : run.to);
        return 2;
    }
    SyncOptions options{};
    options.dry_run = run.dry_run;
    options.force_delete = run.force_delete;
    options.from = noon_of(from);
    options.to = noon_of(to);
    // The far range goes 3660 days, a little over ten years, past both ends of the window, so it
    // always contains the window.
    options.far_from = noon_of(add_days(from, -3660));
    options.far_to = noon_of(add_days(to, 3660));

    std::string status_path;
    bool busy = false;
    // A run of the folder's own series waits its turn: the run it meets may be placing
    // an older window (the full screen's start, just before the ringer's midnight), and
    // skipping would leave the new day without its occurrences until the next move.
    const int lock = lock_vdir_sync(calendar, side, run.dry_run, status_path, busy, why,
                                    run.series_store ? 120 : 0);
    if (lock < 0 && busy) {
        if (!run.quiet) std::printf("a sync of this folder with %s is running\n", path.c_str());
        return 0;
    }
    // A dry run goes on without a lock, since it does not make the state folder in which the lock
    // file would lie.
    if (lock < 0 && !run.dry_run) {
        std::fprintf(stderr, "kalviro sync: %s\n", why.c_str());
        return 1;
    }
    options.no_new_items = run.series_store;
    if (!run.dry_run) record_calendar_folder(calendar.path, std::time(nullptr));

    SyncSetup setup;
    setup.folder = calendar.path;
    setup.url = side.url;
    SyncTally tally{};
    const ServerCalls calls = vdir_server_calls(side);
    const std::string sync_folder = status_path.substr(0, status_path.rfind('/'));
    // The series store only ever places: the folder's files need no copy for it.
    const std::string copy_folder =
        run.series_store ? std::string() : sync_folder + "/" + sync_first_copy_name;
    // Another calendar gets the series made here as what they are, as a server does.
    SeriesHandOver series;
    // Runs before the engine, and finish_series_hand_over takes up its result afterwards. For the
    // series store, series stays as constructed.
    if (!run.series_store) series = hand_series_up(calendar, setup, calls, options, day, tally);
    const bool ran =
        run_sync_engine(calendar, setup, status_path, copy_folder, options, calls, tally);
    // Only after a completed engine run, because it opens the status file itself and works from
    // the items recorded there.
    if (ran && run.series_store && !run.dry_run) place_on(calendar, status_path, options, tally);
    finish_series_hand_over(calendar, series, status_path, tally);
    // Released only now, as place_on and finish_series_hand_over still work with the status that
    // the lock guards.
    if (lock >= 0) close(lock);
    // A quiet run stays silent unless something failed; then all the report's lines go to standard
    // error, not just those about the failure.
    if (!run.quiet || tally.failed > 0 || !ran)
        for (const std::string& line : tally.lines)
            std::fprintf(run.quiet ? stderr : stdout, "%s\n", line.c_str());
    if (!ran) std::fprintf(stderr, "kalviro sync: %s\n", tally.stopped.c_str());
    if (!run.quiet) {
        std::printf("%s%d up, %d down, %d conflict%s kept both, %d failed",
                    run.dry_run ? "dry run: " : "", tally.up, tally.down, tally.conflicts,
                    tally.conflicts == 1 ? "" : "s", tally.failed);
        if (tally.blanked > 0) std::printf(", %d blanked", tally.blanked);
        std::printf("\n");
    }
    return ran && tally.failed == 0 ? 0 : 1;
}
