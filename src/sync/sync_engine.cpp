// One sync run of a folder with its collection: what changed on each side since the
// status, what to do about it, and doing it one confirmed step at a time. Nothing is
// deleted on a guess: a line counts as blanked only in a file read whole, an event as
// deleted only when the server says so, and a run that would empty one side does not.
#include "sync_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "caldav.h"
#include "files.h"

namespace {

constexpr std::size_t fetch_batch = 100;

struct Run;
std::string status_value_or(Run& run, const char* key);

std::string key_of(const HeldLine& line) {
    return line.day + (line.kind == LineKind::page ? "/p" : "/n") + std::to_string(line.line);
}

std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

enum class LocalState : uint8_t { unchanged, changed, blanked, unknown };
enum class ServerState : uint8_t { unchanged, changed, deleted };

struct Run {
    const SyncSetup& setup;
    const SyncOptions& options;
    DavSession& session;
    SyncStatus* status;  // nullptr on a dry run without a status
    SyncTally& tally;
    std::map<std::string, SyncItem> items;
    std::map<std::string, FileLines> files;  // by "day/kind"
    std::set<std::string> held;              // keys of lines some event holds
    bool may_write = true;
    bool server_complete = true;  // every server change was taken in
};

// On a terminal, a run that takes long says how far it got, on one line it rewrites.
struct Progress {
    int64_t started_ms;
    bool shown;
};

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void show_progress(Progress& progress, const char* what, std::size_t done, std::size_t total) {
    if (!isatty(STDERR_FILENO) || monotonic_ms() - progress.started_ms < 2000) return;
    std::fprintf(stderr, "\rkalviro sync: %s %zu of %zu ", what, done, total);
    progress.shown = true;
}

void end_progress(Progress& progress) {
    if (progress.shown) std::fputs("\r\033[K", stderr);
    progress.shown = false;
}

void say(Run& run, const std::string& line) {
    run.tally.lines.push_back(line);
    if (run.options.out != nullptr) std::fprintf(run.options.out, "%s\n", line.c_str());
}

void fail(Run& run, const std::string& line) {
    ++run.tally.failed;
    say(run, line);
}

const FileLines& file_of(Run& run, LineKind kind, const std::string& day) {
    const std::string key = day + (kind == LineKind::page ? "/p" : "/n");
    auto found = run.files.find(key);
    if (found == run.files.end()) found = run.files.emplace(key, read_file_lines(kind, day)).first;
    return found->second;
}

void forget_file(Run& run, LineKind kind, const std::string& day) {
    run.files.erase(day + (kind == LineKind::page ? "/p" : "/n"));
}

LocalState local_state(Run& run, const SyncItem& item, std::vector<HeldLine>& now) {
    now.clear();
    if (item.lines.empty()) return LocalState::unchanged;
    bool all_same = true;
    bool all_blank = true;
    for (const HeldLine& line : item.lines) {
        const FileLines& file = file_of(run, line.kind, line.day);
        if (!file.whole) return LocalState::unknown;
        HeldLine current = line;
        current.text = file.texts[static_cast<std::size_t>(line.line)];
        if (current.text != line.text) all_same = false;
        if (!trimmed(current.text).empty()) all_blank = false;
        now.push_back(current);
    }
    if (all_same) return LocalState::unchanged;
    return all_blank ? LocalState::blanked : LocalState::changed;
}

// The earliest day an item's lines stand on; "" for an item without lines.
std::string first_day_of(const SyncItem& item) {
    std::string first;
    for (const HeldLine& line : item.lines)
        if (first.empty() || line.day < first) first = line.day;
    return first;
}

std::string describe(const SyncItem& item) {
    std::string what = item.lines.empty() ? std::string() : item.lines.front().day + " ";
    if (!item.lines.empty()) {
        const LineView view = view_of_line(item.lines.front());
        what += "\"" + summary_of_line(view.text) + "\"";
    } else {
        what += item.uid;
    }
    return what;
}

// Whether an event as the server now has it would stand on the pages as the lines do.
bool lines_show(Run& run, const std::string& ical, const std::vector<HeldLine>& lines) {
    std::vector<PlacedEvent> placed;
    if (!placed_events(ical, run.options.far_from, run.options.far_to, placed)) return false;
    std::vector<PlacedEvent> timed;
    std::vector<std::string> notes;
    for (const PlacedEvent& p : placed) {
        if (p.timed) timed.push_back(p);
        for (const std::string& n : p.notes) notes.push_back(trimmed(n));
    }
    std::size_t page_lines = 0;
    std::vector<std::string> line_notes;
    for (const HeldLine& line : lines) {
        const LineView view = view_of_line(line);
        if (line.kind == LineKind::note) {
            line_notes.push_back(view.text);
            continue;
        }
        ++page_lines;
        bool match = false;
        for (const PlacedEvent& p : timed)
            match = match || (p.day == line.day && view.timed && p.hour == view.hour &&
                              p.minute == view.minute && trimmed(p.text) == view.text &&
                              (p.flag == 0) == (view.flag == 0));
        if (!match) return false;
    }
    return page_lines == timed.size() && line_notes == notes;
}

// Fetches hrefs with calendar-multiget, in batches; texts[href] = {etag, text}.
bool fetch(Run& run, const std::vector<std::string>& hrefs,
           std::map<std::string, std::pair<std::string, std::string>>& texts) {
    for (std::size_t first = 0; first < hrefs.size(); first += fetch_batch) {
        std::vector<std::string> batch(
            hrefs.begin() + static_cast<long>(first),
            hrefs.begin() + static_cast<long>(std::min(hrefs.size(), first + fetch_batch)));
        Multistatus events;
        const HttpAnswer answer = fetch_events(run.session, run.setup.url, batch, events);
        if (answer.status != 207) {
            fail(run, describe_failure(answer, run.setup.url));
            return false;
        }
        for (const std::string& line : dav_refusal_lines(events, run.setup.url)) say(run, line);
        for (const DavResource& r : events.resources)
            if (r.status == 200 && !r.calendar_data.empty())
                texts[path_of(dav_resolve(run.setup.url, r.href))] = {strong_etag(r.etag),
                                                                      r.calendar_data};
    }
    return true;
}

// Reads an item's text from the status where the run has not needed it yet.
bool with_text(Run& run, SyncItem& item) {
    if (item.text_loaded) return true;
    if (run.status != nullptr && load_item_text(*run.status, item)) return true;
    fail(run, "the status could not be read: " + item.href);
    run.server_complete = false;
    return false;
}

bool record(Run& run, const SyncItem& item) {
    if (run.options.dry_run || run.status == nullptr) return true;
    if (store_item(*run.status, item)) return true;
    fail(run, "the status could not be written: " + item.href);
    return false;
}

bool forget(Run& run, const std::string& href) {
    if (run.options.dry_run || run.status == nullptr) return true;
    return drop_item(*run.status, href);
}

// Places what the server holds for item on the pages; lines gets the lines it took.
bool place_all(Run& run, const std::string& ical, std::vector<HeldLine>& lines, bool linked) {
    lines.clear();
    std::vector<PlacedEvent> placed;
    const EventTraits traits = event_traits(ical);
    // A linked event is followed wherever it goes; a new one only into the window.
    const bool wide = linked && !traits.recurring;
    if (!placed_events(ical, wide ? run.options.far_from : run.options.from,
                       wide ? run.options.far_to : run.options.to, placed))
        return false;
    for (const PlacedEvent& event : placed) {
        if (run.options.dry_run) {
            say(run,
                "would place " + event.day + " \"" +
                    summary_of_line(event.timed ? event.text
                                                : (event.notes.empty() ? "" : event.notes[0])) +
                    "\"");
            continue;
        }
        std::vector<HeldLine> taken;
        std::string why;
        if (!place_event(event, taken, why)) {
            fail(run,
                 event.day + " \"" +
                     summary_of_line(event.timed ? event.text
                                                 : (event.notes.empty() ? "" : event.notes[0])) +
                     "\": " + why);
            return false;
        }
        for (const HeldLine& line : taken) {
            forget_file(run, line.kind, line.day);
            run.held.insert(key_of(line));
            lines.push_back(line);
        }
    }
    return true;
}

// Links a new server event to lines that show it already (a folder that imported the
// server's export): true when every occurrence found its line.
bool link_existing(Run& run, const std::string& ical, std::vector<HeldLine>& lines) {
    lines.clear();
    std::vector<PlacedEvent> placed;
    if (!placed_events(ical, run.options.from, run.options.to, placed) || placed.empty())
        return false;
    for (const PlacedEvent& event : placed) {
        const LineKind kind = event.timed ? LineKind::page : LineKind::note;
        const FileLines& file = file_of(run, kind, event.day);
        if (!file.whole) return false;
        std::size_t wanted = event.timed ? 1 : event.notes.size();
        std::size_t found = 0;
        const int first = event.timed ? 4 : 1;
        const int last = event.timed ? 24 : 3;
        for (std::size_t note = 0; note < wanted; ++note) {
            for (int n = first; n <= last; ++n) {
                HeldLine line{event.day, kind, n, file.texts[static_cast<std::size_t>(n)]};
                if (line.text.empty() || run.held.count(key_of(line)) > 0) continue;
                bool taken_here = false;
                for (const HeldLine& l : lines)
                    taken_here = taken_here || key_of(l) == key_of(line);
                if (taken_here) continue;
                const LineView view = view_of_line(line);
                const bool match = event.timed ? view.timed && view.hour == event.hour &&
                                                     view.minute == event.minute &&
                                                     view.text == trimmed(event.text)
                                               : view.text == trimmed(event.notes[note]);
                if (match) {
                    lines.push_back(line);
                    ++found;
                    break;
                }
            }
        }
        if (found != wanted) {
            lines.clear();
            return false;
        }
    }
    return true;
}

// Puts text at href (create when etag is empty and creating), reading back what the
// server made of it. True when the server holds it; item then has the server's text.
bool send_put(Run& run, SyncItem& item, const std::string& text, bool create) {
    if (run.options.dry_run) {
        say(run, std::string(create ? "would put up " : "would change ") + describe(item));
        return true;
    }
    SyncItem intended = item;
    intended.ical = text;
    intended.text_loaded = true;
    if (run.status != nullptr &&
        (!store_item(*run.status, intended) ||
         !store_pending(*run.status, {item.href, item.uid, "put", text}))) {
        fail(run, "the status could not be written: " + item.href);
        return false;
    }
    const std::string url = dav_resolve(run.setup.url, item.href);
    const HttpAnswer answer = put_event(run.session, url, text, create ? std::string() : item.etag);
    if (answer.status == 507) {
        fail(run, "the server's quota is full: " + url);
        return false;
    }
    const bool done = answer.status >= 200 && answer.status < 300;
    if (!done && answer.status != 412 && answer.status != 0) {
        fail(run, describe_failure(answer, url));
        return false;
    }
    // Whatever the answer, what counts is what the server holds now.
    std::map<std::string, std::pair<std::string, std::string>> texts;
    if (!fetch(run, {item.href}, texts)) return false;
    auto found = texts.find(item.href);
    if (found == texts.end()) {
        fail(run, (answer.status == 0 ? answer.failure : describe_failure(answer, url)) +
                      " (will be tried again)");
        return false;
    }
    if (!done && !same_events(found->second.second, text)) {
        // Changed on the server meanwhile: the next run sees both changes.
        if (run.status != nullptr) drop_pending(*run.status, item.href);
        say(run, "changed on the server meanwhile, left for the next run: " + describe(item));
        return false;
    }
    item.etag = found->second.first;
    item.ical = found->second.second;
    item.text_loaded = true;
    return record(run, item);
}

bool send_delete(Run& run, const SyncItem& item) {
    if (run.options.dry_run) {
        say(run, "would delete on the server " + describe(item));
        return true;
    }
    if (run.status != nullptr && !store_pending(*run.status, {item.href, item.uid, "delete", ""})) {
        fail(run, "the status could not be written: " + item.href);
        return false;
    }
    const std::string url = dav_resolve(run.setup.url, item.href);
    const HttpAnswer answer = delete_event(run.session, url, item.etag);
    if ((answer.status >= 200 && answer.status < 300) || answer.status == 404)
        return forget(run, item.href);
    if (answer.status == 412) {
        if (run.status != nullptr) drop_pending(*run.status, item.href);
        say(run, "changed on the server meanwhile, kept: " + describe(item));
        return false;
    }
    fail(run, answer.status == 0 ? url + ": " + answer.failure : describe_failure(answer, url));
    return false;
}

// Server changes since the status: changed[href] = ETag as listed, deleted hrefs,
// new_token where to start next time. False on a failure (already said).
bool server_changes(Run& run, const DavResource& collection, bool first,
                    std::map<std::string, std::string>& changed, std::set<std::string>& deleted,
                    std::string& new_token) {
    const std::string stored_token = first ? std::string() : status_value_or(run, "sync-token");
    if (!collection.sync_token.empty()) {
        std::string token = stored_token;
        for (int round = 0; round < 1000; ++round) {
            Multistatus changes;
            // A gone href that neither the status nor an earlier round knows tells
            // nothing: not held, so that a huge answer of them costs no memory.
            const HttpAnswer answer = sync_collection(
                run.session, run.setup.url, token, changes, [&](const DavResource& r) {
                    if (r.status != 404) return true;
                    const std::string gone = path_of(dav_resolve(run.setup.url, r.href));
                    return run.items.count(gone) > 0 || changed.count(gone) > 0;
                });
            if (answer.status == 207) {
                for (const std::string& line : dav_refusal_lines(changes, run.setup.url))
                    say(run, line);
                for (const DavResource& r : changes.resources) {
                    const std::string href = path_of(dav_resolve(run.setup.url, r.href));
                    if (href == path_of(run.setup.url) || r.is_collection) continue;
                    if (r.status == 404) {
                        deleted.insert(href);
                        changed.erase(href);
                    } else {
                        changed[href] = r.etag;
                        deleted.erase(href);
                    }
                }
                // A 507 in the answer: more to come, from the token it gave.
                if (changes.truncated && !changes.sync_token.empty() &&
                    changes.sync_token != token) {
                    token = changes.sync_token;
                    continue;
                }
                new_token = changes.sync_token;
                if (token.empty() || stored_token.empty()) {
                    // From the initial token the answer lists everything: missing is gone.
                    for (const auto& [href, item] : run.items)
                        if (changed.count(href) == 0) deleted.insert(href);
                }
                // Our own changes come back as changes: the same ETag is none.
                for (auto it = changed.begin(); it != changed.end();) {
                    auto known = run.items.find(it->first);
                    const bool same = known != run.items.end() && !known->second.etag.empty() &&
                                      known->second.etag == strong_etag(it->second);
                    it = same ? changed.erase(it) : std::next(it);
                }
                return true;
            }
            if ((answer.status == 403 || answer.status == 409) &&
                dav_error_names(answer.body.data(), answer.body.size(), "valid-sync-token")) {
                say(run, "the server no longer knows the last sync's token: every item compared");
                changed.clear();
                deleted.clear();
                break;
            }
            if (answer.status == 0 || answer.status == 401) {
                fail(run, describe_failure(answer, run.setup.url));
                return false;
            }
            // Some servers answer a token they no longer know with a server error: the
            // full listing, compared with the status, is right either way.
            if (answer.status >= 500 && !token.empty()) {
                say(run, "the server failed the changes since the last sync (" +
                             std::to_string(answer.status) + "): every item compared");
                changed.clear();
                deleted.clear();
            }
            break;  // else no sync-collection here after all: the listing does
        }
    }
    Multistatus listing;
    const HttpAnswer answer = list_etags(run.session, run.setup.url, listing);
    if (answer.status != 207) {
        fail(run, describe_failure(answer, run.setup.url));
        return false;
    }
    for (const std::string& line : dav_refusal_lines(listing, run.setup.url)) say(run, line);
    std::set<std::string> present;
    for (const DavResource& r : listing.resources) {
        if (r.is_collection || (r.status != 200 && r.status != 0)) continue;
        const std::string href = path_of(dav_resolve(run.setup.url, r.href));
        if (href == path_of(run.setup.url)) continue;
        present.insert(href);
        auto known = run.items.find(href);
        if (known == run.items.end() || known->second.etag.empty() ||
            known->second.etag != strong_etag(r.etag))
            changed[href] = r.etag;
    }
    for (const auto& [href, item] : run.items)
        if (present.count(href) == 0) deleted.insert(href);
    // Without sync-collection the ctag says next time whether anything changed.
    new_token = collection.sync_token.empty() ? std::string() : collection.sync_token;
    return true;
}

std::string status_value_or(Run& run, const char* key) {
    return run.status == nullptr ? std::string() : status_value(*run.status, key);
}

// The new lines of the window no event holds: timed page lines one event each, a
// block's note lines together.
struct NewLines {
    std::vector<HeldLine> timed;
    std::map<std::string, std::vector<HeldLine>> notes;  // by day
};

NewLines new_lines(Run& run) {
    NewLines out;
    std::vector<HeldLine> all;
    lines_in(run.options.from, run.options.to, all);
    for (const HeldLine& line : all) {
        if (run.held.count(key_of(line)) > 0) continue;
        const FileLines& file = file_of(run, line.kind, line.day);
        if (!file.whole) continue;
        if (line.kind == LineKind::note) {
            out.notes[line.day].push_back(line);
        } else if (view_of_line(line).timed) {
            out.timed.push_back(line);
        }
    }
    return out;
}

void put_up_new(Run& run, const std::vector<HeldLine>& lines, bool timed,
                std::vector<SyncItem>& created) {
    SyncItem item;
    item.uid = new_line_uid(run.setup.url + "\n" + run.setup.folder, lines);
    item.href = path_of(run.setup.url);
    if (item.href.empty() || item.href.back() != '/') item.href += '/';
    item.href += item.uid + ".ics";
    // The same lines typed again where an event of theirs was (and went elsewhere):
    // that UID is taken, so this one is new.
    if (run.items.count(item.href) > 0) {
        item.uid = random_uid();
        item.href = item.href.substr(0, item.href.rfind('/') + 1) + item.uid + ".ics";
    }
    item.lines = lines;
    std::string text;
    if (timed) {
        text = new_timed_event(item.uid, lines.front().day, view_of_line(lines.front()));
    } else {
        std::vector<std::string> notes;
        for (const HeldLine& line : lines) notes.push_back(trimmed(line.text));
        text = new_note_event(item.uid, lines.front().day, notes);
    }
    if (text.empty()) return;
    item.ical = text;
    item.text_loaded = true;
    if (send_put(run, item, text, true)) {
        ++run.tally.up;
        created.push_back(item);
        for (const HeldLine& line : lines) run.held.insert(key_of(line));
    }
}

// A changed item's lines as they now stand, sent up as a change of the server's text.
bool put_up_change(Run& run, SyncItem& item, const std::vector<HeldLine>& now) {
    std::string text;
    const HeldLine& was_line = item.lines.front();
    const HeldLine& now_line = now.front();
    if (was_line.kind == LineKind::page) {
        const LineView was = view_of_line(was_line);
        const LineView is = view_of_line(now_line);
        if (!is.timed) return false;  // a line without a time has no event to be
        text = changed_event(item.ical, now_line.day, now_line.day != was_line.day, was, is);
    } else {
        // The later days of a note event only repeat its first day's notes.
        const std::string first_day = first_day_of(item);
        std::vector<std::string> notes;
        for (const HeldLine& line : now)
            if (line.day == first_day && !trimmed(line.text).empty())
                notes.push_back(trimmed(line.text));
        std::vector<std::string> was_notes;
        for (const HeldLine& line : item.lines)
            if (line.day == first_day) was_notes.push_back(line.text);
        text = changed_note_event(item.ical, was_notes, notes);
    }
    if (text.empty()) return false;
    SyncItem changed = item;
    changed.lines = now;
    if (!send_put(run, changed, text, false)) return false;
    item = changed;
    ++run.tally.up;
    return true;
}

// The occurrences a page changed or blanked go up as overrides and EXDATEs of the
// series, the rest of the series as the server has it.
bool put_up_series_change(Run& run, SyncItem& item, const std::vector<HeldLine>& now) {
    std::vector<OccurrenceChange> changes;
    SyncItem changed = item;
    changed.lines.clear();
    for (std::size_t n = 0; n < item.lines.size() && n < now.size(); ++n) {
        const HeldLine& was = item.lines[n];
        const HeldLine& is = now[n];
        if (was.text == is.text) {
            changed.lines.push_back(was);
            continue;
        }
        if (was.kind != LineKind::page) return false;
        const LineView was_view = view_of_line(was);
        const LineView now_view = view_of_line(is);
        const bool blanked = trimmed(is.text).empty();
        if (!blanked && !now_view.timed) return false;
        changes.push_back({was.day, blanked, was_view, now_view});
        if (!blanked) changed.lines.push_back(is);
    }
    const std::string text = changed_series(item.ical, changes);
    if (text.empty() || !send_put(run, changed, text, false)) return false;
    item = changed;
    ++run.tally.up;
    return true;
}

}  // namespace

std::string describe_failure(const HttpAnswer& answer, const std::string& url) {
    return dav_failure_text(answer, url);
}

bool sync_once(const SyncSetup& setup, const std::string& status_path,
               const std::string& copy_folder, const SyncOptions& options, DavSession& session,
               SyncTally& tally) {
    SyncStatus* status = nullptr;
    std::string why;
    StatusOpening opening =
        open_status(status_path, !options.dry_run, options.dry_run, status, why);
    if (opening == StatusOpening::newer) {
        ++tally.failed;
        tally.lines.push_back(status_path + ": " + why + "; not changed");
        std::fprintf(stderr, "kalviro sync: %s: %s; not changed\n", status_path.c_str(),
                     why.c_str());
        return false;
    }
    if (opening == StatusOpening::unreadable && !options.dry_run) {
        // Kept aside, never deleted; the run starts as a first sync, which deletes nothing.
        const std::string aside = status_path + ".unreadable";
        std::rename(status_path.c_str(), aside.c_str());
        std::fprintf(stderr, "kalviro sync: %s: %s; kept as %s, syncing as the first time\n",
                     status_path.c_str(), why.c_str(), aside.c_str());
        opening = open_status(status_path, true, false, status, why);
        if (opening != StatusOpening::opened) {
            std::fprintf(stderr, "kalviro sync: %s: %s\n", status_path.c_str(), why.c_str());
            return false;
        }
    }
    Run run{setup, options, session, status, tally, {}, {}, {}};
    struct Closer {
        SyncStatus* s;
        ~Closer() { close_status(s); }
    } closer{status};

    if (status != nullptr && !load_items(*status, run.items)) {
        std::fprintf(stderr, "kalviro sync: %s: cannot be read\n", status_path.c_str());
        return false;
    }
    const bool first = run.items.empty() && status_value_or(run, "sync-token").empty() &&
                       status_value_or(run, "ctag").empty();
    std::vector<PendingStep> pending;
    if (status != nullptr) load_pending(*status, pending);

    DavResource collection;
    const HttpAnswer answer = read_collection(session, setup.url, collection);
    if (answer.status != 207) {
        fail(run, describe_failure(answer, setup.url));
        return true;
    }
    if (!collection.is_calendar) {
        fail(run, setup.url + ": no calendar collection");
        return true;
    }
    run.may_write = collection.may_write;

    // Nothing changed on the server since the last run: its token or ctag says so.
    const bool server_same = !first && pending.empty() &&
                             ((!collection.sync_token.empty() &&
                               collection.sync_token == status_value_or(run, "sync-token")) ||
                              (collection.sync_token.empty() && !collection.ctag.empty() &&
                               collection.ctag == status_value_or(run, "ctag")));

    if (first && !options.dry_run && !copy_folder.empty()) {
        if (!copy_calendar_files(copy_folder, why)) {
            std::fprintf(stderr, "kalviro sync: the copy before the first sync failed: %s\n",
                         why.c_str());
            return false;
        }
        say(run, "the folder's files were copied to " + copy_folder + " first");
    }

    for (auto& [href, item] : run.items)
        for (const HeldLine& line : item.lines) run.held.insert(key_of(line));

    std::map<std::string, std::string> changed;
    std::set<std::string> deleted;
    std::string new_token;
    if (!server_same && !server_changes(run, collection, first, changed, deleted, new_token))
        return true;
    for (const PendingStep& step : pending) {
        // A step of a run cut short: what the server holds decides whether it happened.
        if (step.action == "put" && changed.count(step.href) == 0 &&
            deleted.count(step.href) == 0) {
            auto known = run.items.find(step.href);
            if (known != run.items.end() && known->second.etag.empty()) changed[step.href] = "";
        }
        if (step.action == "delete" && run.items.count(step.href) > 0 &&
            deleted.count(step.href) == 0)
            changed[step.href] = "";
    }

    std::map<std::string, std::pair<std::string, std::string>> texts;
    std::vector<std::string> wanted;
    for (const auto& [href, etag] : changed) wanted.push_back(href);
    if (!fetch(run, wanted, texts)) return true;
    for (const PendingStep& step : pending) {
        auto known = run.items.find(step.href);
        if (known == run.items.end()) continue;
        auto got = texts.find(step.href);
        if (step.action == "put" && got != texts.end() &&
            same_events(got->second.second, step.text)) {
            // The PUT happened; only its answer was lost.
            known->second.etag = got->second.first;
            known->second.ical = got->second.second;
            known->second.text_loaded = true;
            record(run, known->second);
            texts.erase(got);
            changed.erase(step.href);
        } else if (step.action == "put" && got == texts.end() && deleted.count(step.href) == 0 &&
                   known->second.etag.empty()) {
            // Never arrived: its lines are new again and go up once more.
            for (const HeldLine& line : known->second.lines) run.held.erase(key_of(line));
            forget(run, step.href);
            changed.erase(step.href);
            run.items.erase(known);
        } else if (step.action == "delete" && got == texts.end()) {
            forget(run, step.href);
            run.items.erase(known);
            changed.erase(step.href);
        } else if (status != nullptr && !options.dry_run) {
            drop_pending(*status, step.href);
        }
    }

    // Decide first, act after: the never-lose check looks at the whole run.
    struct Decision {
        std::string href;
        LocalState local;
        ServerState server;
        std::vector<HeldLine> now;
    };
    std::vector<Decision> decisions;
    int linked = 0;
    int blank_here = 0;
    int delete_there = 0;
    for (auto& [href, item] : run.items) {
        Decision d{href, LocalState::unchanged, ServerState::unchanged, {}};
        d.local = local_state(run, item, d.now);
        const bool server_sent = texts.count(href) > 0;
        if (server_sent && !with_text(run, item)) continue;
        if (deleted.count(href) > 0)
            d.server = ServerState::deleted;
        else if (texts.count(href) > 0 && !same_events(texts[href].second, item.ical))
            d.server = ServerState::changed;
        else if (texts.count(href) > 0) {
            // Re-serialised or touched without a change of what the pages show.
            item.etag = texts[href].first;
            item.ical = texts[href].second;
            item.text_loaded = true;
            record(run, item);
        }
        decisions.push_back(std::move(d));
    }
    // A line blanked and a new one with its text elsewhere are the event moved.
    const NewLines candidates = new_lines(run);
    std::set<std::string> moved_to;
    for (Decision& d : decisions) {
        const SyncItem& item = run.items[d.href];
        if (d.local != LocalState::blanked || d.server != ServerState::unchanged ||
            item.lines.size() != 1 || item.lines.front().kind != LineKind::page)
            continue;
        const std::string text = view_of_line(item.lines.front()).text;
        for (const HeldLine& line : candidates.timed) {
            if (moved_to.count(key_of(line)) > 0 || view_of_line(line).text != text) continue;
            moved_to.insert(key_of(line));
            run.held.insert(key_of(line));
            d.local = LocalState::changed;
            d.now = {line};
            break;
        }
    }
    for (const Decision& d : decisions) {
        if (!run.items[d.href].lines.empty()) ++linked;
        if (d.server == ServerState::deleted && d.local == LocalState::unchanged &&
            !run.items[d.href].lines.empty())
            ++blank_here;
        if (d.local == LocalState::blanked && d.server == ServerState::unchanged) ++delete_there;
    }
    const bool empties_pages = linked > 0 && blank_here == linked && !options.force_delete;
    const bool empties_server = linked > 0 && delete_there == linked && !options.force_delete;
    // A refused run leaves the token where it was, so that the next run sees it all again.
    if (empties_pages || empties_server) run.server_complete = false;
    if (empties_pages)
        fail(run,
             "every linked event was deleted on the server: nothing blanked on the pages "
             "(--force-delete to do it)");
    if (empties_server)
        fail(run,
             "every linked line was blanked: nothing deleted on the server "
             "(--force-delete to do it)");

    auto not_sent = [&](const SyncItem& item) {
        // Said once an event, not on every run.
        const std::string key = "told " + item.href;
        if (!status_value_or(run, key.c_str()).empty()) return;
        say(run, describe(item) +
                     ": has attendees, was changed past its first day, is a series the page cannot "
                     "change that way, has a zone only guessed at, or the calendar is read-only: "
                     "the page's change is not sent");
        if (!options.dry_run && status != nullptr) store_value(*status, key.c_str(), "1");
    };
    for (Decision& d : decisions) {
        SyncItem& item = run.items[d.href];
        if (d.local == LocalState::unknown ||
            (d.local == LocalState::unchanged && d.server == ServerState::unchanged))
            continue;
        // Read only for the items that change: parsing every event costs a run its speed.
        if (!with_text(run, item)) continue;
        const EventTraits traits = event_traits(item.ical);
        // A note event over several days repeats its notes on each: only the first day's
        // lines speak for it, and an edit elsewhere has no one meaning to send.
        const std::string first_day = first_day_of(item);
        bool one_day = true;
        bool later_edited = false;
        bool first_day_kept = false;
        for (std::size_t n = 0; n < item.lines.size(); ++n) {
            const HeldLine& line = item.lines[n];
            one_day = one_day && line.day == first_day;
            if (n >= d.now.size()) continue;
            if (line.day != first_day && d.now[n].text != line.text) later_edited = true;
            if (line.day == first_day && !trimmed(d.now[n].text).empty()) first_day_kept = true;
        }
        const bool from_first_day = !one_day && d.local == LocalState::changed &&
                                    item.lines.front().kind == LineKind::note && !later_edited &&
                                    first_day_kept;
        const bool may_send = run.may_write && !traits.scheduling && !traits.recurring &&
                              !traits.zone_guessed && (one_day || from_first_day);
        if (d.local == LocalState::unknown) continue;
        if (traits.recurring && run.may_write && !traits.scheduling && !traits.zone_guessed &&
            d.server == ServerState::unchanged &&
            (d.local == LocalState::changed || d.local == LocalState::blanked)) {
            if (!put_up_series_change(run, item, d.now)) not_sent(item);
            continue;
        }
        if (d.server == ServerState::unchanged) {
            if (d.local == LocalState::changed) {
                if (!may_send) {
                    not_sent(item);
                    continue;
                }
                put_up_change(run, item, d.now);
            } else if (d.local == LocalState::blanked && !empties_server) {
                if (!may_send) {
                    not_sent(item);
                    continue;
                }
                if (send_delete(run, item)) {
                    ++run.tally.up;
                    if (!options.dry_run) run.items.erase(d.href);
                }
            }
            continue;
        }
        if (d.server == ServerState::deleted) {
            if (d.local == LocalState::unchanged) {
                if (empties_pages) continue;
                if (options.dry_run) {
                    say(run, "would blank " + describe(item));
                    continue;
                }
                std::string reason;
                if (!blank_lines(item.lines, reason)) {
                    say(run, describe(item) + ": deleted on the server, changed here: kept" +
                                 (reason.empty() ? "" : " (" + reason + ")"));
                }
                for (const HeldLine& line : item.lines) {
                    forget_file(run, line.kind, line.day);
                    run.held.erase(key_of(line));
                }
                ++run.tally.down;
                forget(run, d.href);
            } else {
                // Changed here, deleted there: the change wins and goes up again as new.
                for (const HeldLine& line : item.lines) run.held.erase(key_of(line));
                if (d.local == LocalState::changed)
                    say(run,
                        describe(item) + ": deleted on the server, changed here: put up again");
                forget(run, d.href);
            }
            continue;
        }
        // Changed on the server.
        const std::string& server_text = texts[d.href].second;
        SyncItem updated = item;
        updated.etag = texts[d.href].first;
        updated.ical = server_text;
        updated.text_loaded = true;
        if (d.local == LocalState::changed && lines_show(run, server_text, d.now)) {
            updated.lines = d.now;  // both made the same change
            record(run, updated);
            continue;
        }
        if (d.local == LocalState::changed) {
            // Both changed: the page keeps its lines, which go up as a new event; the
            // server's version is placed beside them.
            for (const HeldLine& line : item.lines) run.held.erase(key_of(line));
            ++run.tally.conflicts;
            say(run, describe(item) + ": changed on both sides, kept both");
            std::vector<HeldLine> placed;
            if (place_all(run, server_text, placed, true)) {
                updated.lines = placed;
                record(run, updated);
                ++run.tally.down;
            }
            continue;
        }
        if (d.local == LocalState::unchanged && !options.dry_run) {
            std::string reason;
            if (!blank_lines(item.lines, reason)) {
                // The user changed a line meanwhile: left as the user has it.
                say(run, describe(item) + ": changed here meanwhile, the server's change waits");
                continue;
            }
            for (const HeldLine& line : item.lines) {
                forget_file(run, line.kind, line.day);
                run.held.erase(key_of(line));
            }
        }
        // Unchanged here (now blanked by us) or blanked here: the server's change wins.
        std::vector<HeldLine> placed;
        if (place_all(run, server_text, placed, true)) {
            updated.lines = placed;
            record(run, updated);
            ++run.tally.down;
        } else {
            run.server_complete = false;
        }
    }

    // Events new to the status.
    Progress progress{monotonic_ms(), false};
    std::size_t looked_at = 0;
    // Placed together, so that each file is read and saved once for all its new events.
    std::vector<SyncItem> fresh_items;
    std::vector<PlacedEvent> batch;
    std::vector<std::size_t> owner;  // the fresh item each event of the batch is of
    for (const auto& [href, text] : texts) {
        show_progress(progress, "events looked at", ++looked_at, texts.size());
        if (run.items.count(href) > 0) continue;
        SyncItem item;
        item.href = href;
        item.etag = text.first;
        item.ical = text.second;
        item.text_loaded = true;
        const EventTraits traits = event_traits(text.second);
        item.uid = traits.uid;
        std::vector<HeldLine> lines;
        if (traits.has_event && link_existing(run, text.second, lines)) {
            for (const HeldLine& line : lines) run.held.insert(key_of(line));
            item.lines = lines;
        } else if (traits.has_event) {
            std::vector<PlacedEvent> placed;
            if (!placed_events(text.second, options.from, options.to, placed)) {
                fail(run, href + ": the server's text does not read as iCalendar");
                run.server_complete = false;
                continue;
            }
            for (PlacedEvent& event : placed) {
                if (options.dry_run) {
                    say(run, "would place " + event.day + " \"" +
                                 summary_of_line(
                                     event.timed ? event.text
                                                 : (event.notes.empty() ? "" : event.notes[0])) +
                                 "\"");
                    continue;
                }
                batch.push_back(std::move(event));
                owner.push_back(fresh_items.size());
            }
        }
        fresh_items.push_back(std::move(item));
    }
    std::vector<std::vector<HeldLine>> taken;
    std::vector<std::string> not_placed;
    place_events(batch, taken, not_placed);
    std::vector<bool> complete(fresh_items.size(), true);
    std::vector<bool> placed_now(fresh_items.size(), false);
    for (const std::size_t n : owner) placed_now[n] = true;
    for (std::size_t n = 0; n < batch.size(); ++n) {
        SyncItem& item = fresh_items[owner[n]];
        if (taken[n].empty()) {
            complete[owner[n]] = false;
            fail(run, batch[n].day + " \"" +
                          summary_of_line(batch[n].timed
                                              ? batch[n].text
                                              : (batch[n].notes.empty() ? "" : batch[n].notes[0])) +
                          "\": " + not_placed[n]);
            continue;
        }
        for (const HeldLine& line : taken[n]) {
            forget_file(run, line.kind, line.day);
            run.held.insert(key_of(line));
            item.lines.push_back(line);
        }
    }
    for (std::size_t n = 0; n < fresh_items.size(); ++n) {
        // One that did not fit stays on the server, not in the status: tried again.
        if (!complete[n]) {
            run.server_complete = false;
            continue;
        }
        if (placed_now[n] && !fresh_items[n].lines.empty()) ++run.tally.down;
        record(run, fresh_items[n]);
        run.items[fresh_items[n].href] = fresh_items[n];
    }

    end_progress(progress);
    // Lines new to the status go up.
    if (run.may_write) {
        const NewLines fresh = new_lines(run);
        std::vector<SyncItem> created;
        for (const HeldLine& line : fresh.timed) put_up_new(run, {line}, true, created);
        for (const auto& [day, lines] : fresh.notes) put_up_new(run, lines, false, created);
    }

    if (!options.dry_run && status != nullptr && run.server_complete) {
        if (!new_token.empty()) store_value(*status, "sync-token", new_token);
        if (!server_same) {
            // What the collection says now, so that a run with nothing to do asks once.
            DavResource after;
            if (read_collection(session, setup.url, after).status == 207) {
                if (run.tally.up == 0 && !after.sync_token.empty() && new_token.empty())
                    store_value(*status, "sync-token", after.sync_token);
                if (!after.ctag.empty()) store_value(*status, "ctag", after.ctag);
                if (run.tally.up > 0 && !after.sync_token.empty()) {
                    // Our own PUTs moved the token: follow them, checking that they are all.
                    Multistatus ours;
                    const HttpAnswer again = sync_collection(
                        session, setup.url, new_token.empty() ? after.sync_token : new_token, ours);
                    bool only_ours = again.status == 207 && !ours.truncated;
                    if (only_ours) {
                        std::map<std::string, SyncItem> now_items;
                        load_items(*status, now_items);
                        for (const DavResource& r : ours.resources) {
                            const std::string href = path_of(dav_resolve(setup.url, r.href));
                            auto known = now_items.find(href);
                            if (r.status == 404) {
                                only_ours = only_ours && known == now_items.end();
                            } else if (!r.is_collection && href != path_of(setup.url)) {
                                only_ours = only_ours && known != now_items.end() &&
                                            known->second.etag == strong_etag(r.etag);
                            }
                        }
                    }
                    if (only_ours && !ours.sync_token.empty())
                        store_value(*status, "sync-token", ours.sync_token);
                }
            }
        }
    }
    return true;
}
