// One sync run of a folder with its collection: each side read against the status, a
// plan made of what they show (sync_plan.cpp holds the rules), and the plan carried
// out. The status changes only for what the server confirmed; a PUT or DELETE is kept
// as a pending step until a run sees what the server holds, so a run cut anywhere
// loses nothing and makes no twin.
#include "sync_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "caldav.h"
#include "files.h"
#include "sync_plan.h"
#include "text_trim.h"

namespace {

// One multiget asks for at most this many hrefs, so 250 changed events go out as requests of 100,
// 100 and 50.
constexpr std::size_t fetch_batch = 100;

std::string key_of(const HeldLine& line) {
    return line.day + (line.kind == LineKind::page ? "/p" : "/n") + std::to_string(line.line);
}

// Cuts an absolute URL down to its path, so that an href compares equal whether the server
// answered with a full URL or a bare path. The search for the slash starts 3 past "://", since
// those two slashes would otherwise be found first. A URL with a host and no path gives "/", and
// text without a scheme comes back as it is.
std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

// What the server holds of the hrefs a run asked for.
struct Fetched {
    std::map<std::string, std::pair<std::string, std::string>> texts;  // href: {etag, text}
    std::set<std::string> missing;                                     // answered 404
};

struct Run {
    const OpenFolder& calendar;  // the folder whose pages and months are synced
    const SyncSetup& setup;
    const SyncOptions& options;
    const ServerCalls& server;
    SyncStatus* status;  // nullptr on a dry run without a status
    SyncTally& tally;
    std::map<std::string, SyncItem> items;
    std::map<std::string, PendingStep> pending;  // by href
    std::map<std::string, FileLines> files;      // by "day/kind"
    std::set<std::string> held;                  // keys of lines some event holds
    std::set<std::string> sent;                  // hrefs a step was sent for in this run
    std::set<std::string> unplaced;              // events some occurrence of found no room
    bool quiet = false;                          // placing again what was named before
    bool may_write = true;
    bool server_complete = true;  // every server change was taken in: the token may move
};

void say(Run& run, const std::string& line) {
    run.tally.lines.push_back(line);
}

// Counts and reports a failure but does not end the run; each caller decides whether to go on.
void fail(Run& run, const std::string& line) {
    ++run.tally.failed;
    say(run, line);
}

// Without a status each value reads as empty, so such a dry run goes the way of a first run.
std::string status_value_or(Run& run, const char* key) {
    return run.status == nullptr ? std::string() : status_value(*run.status, key);
}

const FileLines& file_of(Run& run, LineKind kind, const std::string& day) {
    const std::string key = day + (kind == LineKind::page ? "/p" : "/n");
    auto found = run.files.find(key);
    if (found == run.files.end())
        found = run.files.emplace(key, read_file_lines(run.calendar, kind, day)).first;
    return found->second;
}

void forget_file(Run& run, LineKind kind, const std::string& day) {
    run.files.erase(day + (kind == LineKind::page ? "/p" : "/n"));
}

// The page side of an item against its lines in the status; now gets the lines as
// they stand.
SideState page_state(Run& run, const SyncItem& item, std::vector<HeldLine>& now) {
    now.clear();
    if (item.lines.empty()) return SideState::unchanged;
    bool all_same = true;
    bool all_blank = true;
    bool lost = false;
    for (const HeldLine& line : item.lines) {
        const FileLines& file = file_of(run, line.kind, line.day);
        if (!file.found) {
            lost = true;
            continue;
        }
        if (!file.whole) return SideState::unreadable;
        HeldLine current = line;
        current.text = file.texts[static_cast<std::size_t>(line.line)];
        if (current.text != line.text) all_same = false;
        if (!trimmed(current.text).empty()) all_blank = false;
        now.push_back(current);
    }
    if (lost) return SideState::lost;
    if (all_same) return SideState::unchanged;
    return all_blank ? SideState::gone : SideState::changed;
}

// An event as the report names it: its day and its whole text, every note line of it.
std::string placed_summary(const PlacedEvent& event) {
    std::string text = event.text;
    if (text.empty()) {
        text.clear();
        for (const std::string& note : event.notes) {
            text += text.empty() ? "" : " ";
            text += trimmed(note);
        }
    }
    return event.day + " \"" + utf8_of_cp437(text) + "\"";
}

std::string describe(const SyncItem& item);
void release(Run& run, const SyncItem& item);
bool record(Run& run, const SyncItem& item);
bool forget(Run& run, const std::string& href);

// Fetches hrefs with calendar-multiget, in batches. False on a failed request.
bool fetch(Run& run, const std::vector<std::string>& hrefs, Fetched& got) {
    for (std::size_t first = 0; first < hrefs.size(); first += fetch_batch) {
        std::vector<std::string> batch(
            hrefs.begin() + static_cast<long>(first),
            hrefs.begin() + static_cast<long>(std::min(hrefs.size(), first + fetch_batch)));
        Multistatus events;
        const HttpAnswer answer =
            run.server.fetch_events(run.server.context, run.setup.url, batch, events);
        if (answer.status != 207) {
            fail(run, describe_failure(answer, run.setup.url));
            return false;
        }
        for (const std::string& line : dav_refusal_lines(events, run.setup.url)) say(run, line);
        for (const DavResource& r : events.resources) {
            const std::string href = path_of(dav_resolve(run.setup.url, r.href));
            if (r.status == 200 && !r.calendar_data.empty())
                got.texts[href] = {strong_etag(r.etag), r.calendar_data};
            else if (r.status == 404)
                got.missing.insert(href);
        }
    }
    return true;
}

bool keep_pending(Run& run, const PendingStep& step) {
    if (run.status == nullptr) return true;
    if (store_pending(*run.status, step)) {
        run.pending[step.href] = step;
        run.sent.insert(step.href);
        return true;
    }
    fail(run, "the status could not be written: " + step.href);
    return false;
}

void settle_pending(Run& run, const std::string& href) {
    if (run.pending.erase(href) > 0 && run.status != nullptr && !run.options.dry_run)
        drop_pending(*run.status, href);
}

// Puts text at href (create: If-None-Match), then reads back what the server made of
// it. The status takes item only then; until then the step is pending, and the next
// run settles it by what the server holds.
bool send_put(Run& run, SyncItem& item, const std::string& text, bool create) {
    if (run.options.dry_run) {
        say(run, std::string(create ? "would put up " : "would change ") + describe(item));
        return true;
    }
    if (!keep_pending(run, {item.href, item.uid, "put", text, item.lines})) return false;
    const std::string url = dav_resolve(run.setup.url, item.href);
    const HttpAnswer answer =
        run.server.put_event(run.server.context, url, text, create ? std::string() : item.etag);
    if (answer.status < 200 || answer.status >= 300) {
        if (answer.status == 507)
            fail(run, "the server's quota is full, not sent: " + describe(item));
        else if (answer.status == 412)
            fail(run,
                 "changed on the server meanwhile, compared on the next run: " + describe(item));
        else
            fail(run, describe_failure(answer, url) + ", not sent: " + describe(item));
        return false;
    }
    Fetched got;
    if (!fetch(run, {item.href}, got)) return false;
    auto found = got.texts.find(item.href);
    if (found == got.texts.end()) {
        fail(run, url + ": not found after it was put up, compared on the next run");
        return false;
    }
    item.etag = found->second.first;
    item.ical = found->second.second;
    item.text_loaded = true;
    if (!record(run, item)) return false;
    settle_pending(run, item.href);
    return true;
}

bool send_delete(Run& run, const SyncItem& item) {
    if (run.options.dry_run) {
        say(run, "would delete on the server " + describe(item));
        return true;
    }
    if (!keep_pending(run, {item.href, item.uid, "delete", "", {}})) return false;
    const std::string url = dav_resolve(run.setup.url, item.href);
    const HttpAnswer answer = run.server.delete_event(run.server.context, url, item.etag);
    if ((answer.status >= 200 && answer.status < 300) || answer.status == 404) {
        if (!forget(run, item.href)) return false;
        settle_pending(run, item.href);
        return true;
    }
    if (answer.status == 412)
        fail(run, "changed on the server meanwhile, kept: " + describe(item));
    else
        fail(run,
             (answer.status == 0 ? url + ": " + answer.failure : describe_failure(answer, url)) +
                 ", not deleted: " + describe(item));
    return false;
}

// Places what the server holds for an event on the pages; lines gets every line it
// took, of a partial placement too: what stands on the pages is always recorded.
// False when some occurrence could not be placed (each named).
bool place_all(Run& run, const std::string& ical, std::vector<HeldLine>& lines, bool linked) {
    lines.clear();
    std::vector<PlacedEvent> placed;
    const EventTraits traits = event_traits(ical);
    // A linked event is followed wherever it goes; a new one only into the window.
    const bool wide = linked && !traits.recurring;
    if (!placed_events(ical, wide ? run.options.far_from : run.options.from,
                       wide ? run.options.far_to : run.options.to, placed)) {
        fail(run, "the server's text does not read as iCalendar: " + traits.uid);
        return false;
    }
    bool all = true;
    for (const PlacedEvent& event : placed) {
        if (run.options.dry_run) {
            say(run, "would place " + placed_summary(event));
            continue;
        }
        std::vector<HeldLine> taken;
        std::string why;
        if (!place_event(run.calendar, event, taken, why)) {
            if (!run.quiet) fail(run, placed_summary(event) + ": not placed: " + why);
            all = false;
            continue;
        }
        for (const HeldLine& line : taken) {
            forget_file(run, line.kind, line.day);
            run.held.insert(key_of(line));
            lines.push_back(line);
        }
    }
    return all;
}

// A new event for lines no event holds. A PUT of the same event a run before left
// pending, never seen on the server, is sent again under its own UID and href.
void put_up_new(Run& run, const std::vector<HeldLine>& lines, bool timed) {
    auto text_for = [&](const std::string& uid) {
        if (timed) return new_timed_event(uid, lines.front().day, view_of_line(lines.front()));
        std::vector<std::string> notes;
        for (const HeldLine& line : lines) notes.emplace_back(trimmed(line.text));
        return new_note_event(uid, lines.front().day, notes);
    };
    SyncItem item;
    for (const auto& [href, step] : run.pending) {
        if (step.action != "put" || run.items.count(href) > 0) continue;
        if (same_events(step.text, text_for(step.uid))) {
            item.uid = step.uid;
            item.href = href;
            break;
        }
    }
    if (item.uid.empty()) {
        // The same UID each run for the same lines, so that a PUT a server refused is
        // tried again as the same event, never as a twin under a new name.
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
    }
    item.lines = lines;
    const std::string text = text_for(item.uid);
    if (text.empty()) return;
    item.ical = text;
    item.text_loaded = true;
    if (send_put(run, item, text, true)) {
        ++run.tally.up;
        run.items[item.href] = item;
        for (const HeldLine& line : lines) run.held.insert(key_of(line));
    }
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
        // A block's event is all its note lines of that day, not the first alone.
        std::string text;
        for (const HeldLine& line : item.lines) {
            if (line.day != item.lines.front().day || line.kind != item.lines.front().kind)
                continue;
            const std::string shown = view_of_line(line).text;
            if (!shown.empty()) text += (text.empty() ? "" : " ") + shown;
            if (line.kind == LineKind::page) break;
        }
        what += "\"" + utf8_of_cp437(text) + "\"";
    } else {
        what += item.uid;
    }
    return what;
}

// Whether an event as the server now has it would stand on the pages as the lines do.
bool lines_show(Run& run, const std::string& ical, const std::vector<HeldLine>& lines) {
    std::vector<PlacedEvent> placed;
    if (!placed_events(ical, run.options.far_from, run.options.far_to, placed)) return false;
    // Each page line is one occurrence; an all-day one may stand on the page for want
    // of room in its block, its notes then nowhere else.
    std::vector<bool> used(placed.size(), false);
    std::vector<std::string> line_notes;
    for (const HeldLine& line : lines) {
        const LineView view = view_of_line(line);
        if (line.kind == LineKind::note) {
            line_notes.push_back(view.text);
            continue;
        }
        bool match = false;
        for (std::size_t n = 0; n < placed.size() && !match; ++n) {
            const PlacedEvent& p = placed[n];
            if (used[n] || p.day != line.day || p.timed != view.timed) continue;
            match = trimmed(p.text) == view.text &&
                    (!p.timed || (p.hour == view.hour && p.minute == view.minute &&
                                  (p.flag == 0) == (view.flag == 0)));
            used[n] = match;
        }
        if (!match) return false;
    }
    std::vector<std::string> notes;
    for (std::size_t n = 0; n < placed.size(); ++n) {
        if (placed[n].timed && !used[n]) return false;
        if (!used[n])
            for (const std::string& note : placed[n].notes) notes.emplace_back(trimmed(note));
    }
    return line_notes == notes;
}

// Reads an item's text from the status where the run has not needed it yet.
bool with_text(Run& run, SyncItem& item) {
    if (item.text_loaded) return true;
    if (run.status != nullptr && load_item_text(*run.status, item)) return true;
    fail(run, "the status could not be read: " + item.href);
    // The caller skips this item, so the token is held back and the server's change to it is
    // reported again next time.
    run.server_complete = false;
    return false;
}

// Writes nothing and still returns true on a dry run or without a status, so the callers take the
// same path either way.
bool record(Run& run, const SyncItem& item) {
    if (run.options.dry_run || run.status == nullptr) return true;
    if (store_item(*run.status, item)) return true;
    fail(run, "the status could not be written: " + item.href);
    return false;
}

// Drops the item from the status only. run.items and run.held keep their entries, and the caller
// clears them where the rest of the run depends on it.
bool forget(Run& run, const std::string& href) {
    if (run.options.dry_run || run.status == nullptr) return true;
    return drop_item(*run.status, href);
}

// Links a new server event to lines that show it already (a folder that imported the
// server's export): true when every occurrence found its line.
bool link_existing(Run& run, const std::string& ical, std::vector<HeldLine>& lines) {
    lines.clear();
    std::vector<PlacedEvent> placed;
    if (!placed_events(ical, run.options.from, run.options.to, placed) || placed.empty())
        return false;
    for (const PlacedEvent& event : placed) {
        const bool on_page = event.timed || event.page_line;
        const LineKind kind = on_page ? LineKind::page : LineKind::note;
        const FileLines& file = file_of(run, kind, event.day);
        if (!file.whole) return false;
        std::size_t wanted = on_page ? 1 : event.notes.size();
        std::size_t found = 0;
        const int first = on_page ? 4 : 1;
        const int last = on_page ? 24 : 3;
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
                                   : event.page_line
                                       ? !view.timed && view.text == trimmed(event.text)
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
            const HttpAnswer answer = run.server.sync_collection(
                run.server.context, run.setup.url, token, changes, [&](const DavResource& r) {
                    if (r.status != 404) return true;
                    const std::string gone = path_of(dav_resolve(run.setup.url, r.href));
                    return run.items.count(gone) > 0 || changed.count(gone) > 0 ||
                           run.pending.count(gone) > 0;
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
    const HttpAnswer answer = run.server.list_etags(run.server.context, run.setup.url, listing);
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

// The new lines of the window no event holds: timed page lines one event each, a
// block's note lines together.
struct NewLines {
    std::vector<HeldLine> timed;
    std::map<std::string, std::vector<HeldLine>> notes;  // by day
};

NewLines new_lines(Run& run) {
    NewLines out;
    std::vector<HeldLine> all;
    lines_in(run.calendar, run.options.from, run.options.to, all);
    for (const HeldLine& line : all) {
        if (run.held.count(key_of(line)) > 0) continue;
        const FileLines& file = file_of(run, line.kind, line.day);
        if (!file.whole) continue;
        if (line.kind == LineKind::note) {
            out.notes[line.day].push_back(line);
        } else if (!view_of_line(line).text.empty()) {
            out.timed.push_back(line);  // a line without a time goes up as export sends it
        }
    }
    return out;
}

// A changed item's lines as they now stand, sent up as a change of the server's text.
bool put_up_change(Run& run, SyncItem& item, const std::vector<HeldLine>& now) {
    std::string text;
    const HeldLine& was_line = item.lines.front();
    const HeldLine& now_line = now.front();
    if (was_line.kind == LineKind::page) {
        const LineView was = view_of_line(was_line);
        const LineView is = view_of_line(now_line);
        if (!is.timed && !was.timed)
            text = new_timed_event(item.uid, now_line.day, is);  // as export sends such a line
        else if (!is.timed)
            return false;  // a timed event made a line without a time: no one meaning
        else
            text = changed_event(item.ical, now_line.day, now_line.day != was_line.day, was, is);
    } else {
        // The later days of a note event only repeat its first day's notes.
        const std::string first_day = first_day_of(item);
        std::vector<std::string> notes;
        for (const HeldLine& line : now)
            if (line.day == first_day && !trimmed(line.text).empty())
                notes.emplace_back(trimmed(line.text));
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
    // The two lists are compared by index, which holds because local_state fills now in the order
    // of item.lines.
    for (std::size_t n = 0; n < item.lines.size() && n < now.size(); ++n) {
        const HeldLine& was = item.lines[n];
        const HeldLine& is = now[n];
        if (was.text == is.text) {
            changed.lines.push_back(was);
            continue;
        }
        // Only page lines can be changed one occurrence at a time. This and the next return come
        // before the PUT, so a series with one such line sends none of its changes.
        if (was.kind != LineKind::page) return false;
        const LineView was_view = view_of_line(was);
        const LineView now_view = view_of_line(is);
        const bool blanked = trimmed(is.text).empty();
        if (!blanked && !now_view.timed) return false;
        // The occurrence is named by the day it stood on, with its view before and after.
        changes.push_back({was.day, blanked, was_view, now_view});
        // A blanked occurrence leaves the item's lines, so the next run does not see it as blanked
        // again. With three occurrences, the second blanked and the third edited, two changes go
        // up and the first and third lines stay.
        if (!blanked) changed.lines.push_back(is);
    }
    const std::string text = changed_series(item.ical, changes);
    if (text.empty() || !send_put(run, changed, text, false)) return false;
    item = changed;
    ++run.tally.up;
    return true;
}

// What the run knows of one item of the status or of the server.
struct Gathered {
    std::string href;
    SideState page;
    SideState server;
    std::vector<HeldLine> now;  // its lines as the pages show them
};

// Marks the lines of an event nobody holds any more, so that they go up as new.
void release(Run& run, const SyncItem& item) {
    for (const HeldLine& line : item.lines) run.held.erase(key_of(line));
}

void not_sent(Run& run, const SyncItem& item) {
    // Said once an event, not on every run.
    const std::string key = "told " + item.href;
    if (!status_value_or(run, key.c_str()).empty()) return;
    say(run, describe(item) +
                 ": has attendees, was changed past its first day, is a series the page cannot "
                 "change that way, has a zone only guessed at, or the calendar is read-only: "
                 "the page's change is not sent");
    if (!run.options.dry_run && run.status != nullptr) store_value(*run.status, key.c_str(), "1");
}

// Whether the page's change of item may go up as a change of the server's text.
bool may_send(Run& run, const SyncItem& item, const Gathered& g, const EventTraits& traits) {
    // A note event over several days repeats its notes on each: only the first day's
    // lines speak for it, and an edit elsewhere has no one meaning to send.
    const std::string first_day = first_day_of(item);
    bool one_day = true;
    bool later_edited = false;
    bool first_day_kept = false;
    for (std::size_t n = 0; n < item.lines.size(); ++n) {
        const HeldLine& line = item.lines[n];
        one_day = one_day && line.day == first_day;
        if (n >= g.now.size()) continue;
        if (line.day != first_day && g.now[n].text != line.text) later_edited = true;
        if (line.day == first_day && !trimmed(g.now[n].text).empty()) first_day_kept = true;
    }
    const bool from_first_day = !one_day && g.page == SideState::changed &&
                                item.lines.front().kind == LineKind::note && !later_edited &&
                                first_day_kept;
    return run.may_write && !traits.scheduling && !traits.recurring && !traits.zone_guessed &&
           (one_day || from_first_day);
}

bool series_editable(Run& run, const EventTraits& traits) {
    return traits.recurring && run.may_write && !traits.scheduling && !traits.zone_guessed;
}

// Whether the page's change of item (an edit or a blanking) is still to go up as a
// change of that one event. A series takes it as an override or an EXDATE, sent here;
// what may not go up is said once as not sent. False when nothing more is to be done.
bool goes_up_as_itself(Run& run, SyncItem& item, const Gathered& g) {
    if (!with_text(run, item)) return false;
    const EventTraits traits = event_traits(item.ical);
    if (series_editable(run, traits)) {
        if (!put_up_series_change(run, item, g.now)) not_sent(run, item);
        return false;
    }
    if (!may_send(run, item, g, traits)) {
        not_sent(run, item);
        return false;
    }
    return true;
}

// Places the server's text (ETag, text) of item, the status's href, whose old lines are
// released, and records it as both sides' when the placing could be recorded.
void place_server_text(Run& run, const std::string& href, SyncItem& item,
                       const std::pair<std::string, std::string>& server) {
    SyncItem updated = item;
    updated.etag = server.first;
    updated.ical = server.second;
    updated.text_loaded = true;
    if (place_all(run, server.second, updated.lines, true))
        run.unplaced.erase(href);
    else
        run.unplaced.insert(href);
    if (record(run, updated)) {
        settle_pending(run, href);
        item = updated;
        ++run.tally.down;
    }
}

// The server's text of an item replaces what the pages show of it; blank_first when
// its old lines are still there to clear.
void bring_down(Run& run, SyncItem& item, const std::pair<std::string, std::string>& server,
                bool blank_first) {
    if (run.options.dry_run) {
        say(run, "would bring down " + describe(item));
        ++run.tally.down;
        return;
    }
    if (blank_first) {
        std::string reason;
        if (!blank_lines(run.calendar, item.lines, reason)) {
            // The user changed a line meanwhile: left as the user has it, seen next run.
            say(run, describe(item) + ": changed here meanwhile, the server's change waits");
            run.server_complete = false;
            return;
        }
        for (const HeldLine& line : item.lines) forget_file(run, line.kind, line.day);
    }
    release(run, item);
    place_server_text(run, item.href, item, server);
}

// Lets item go from the run and the status: its lines free for others, no link, no
// pending step. item is run.items[href], gone afterwards.
void drop_link(Run& run, const SyncItem& item, const std::string& href) {
    release(run, item);
    forget(run, href);
    settle_pending(run, href);
    run.items.erase(href);
}

void carry_out(Run& run, PlanAction action, Gathered& g, const Fetched& got) {
    SyncItem& item = run.items[g.href];
    const auto server = got.texts.find(g.href);
    switch (action) {
        case PlanAction::nothing:
            settle_pending(run, g.href);
            return;
        case PlanAction::wait:
            // Nothing is decided on what could not be read; the server's change, if
            // any, is asked for again next run.
            if (g.server != SideState::unchanged) run.server_complete = false;
            return;
        case PlanAction::put_change: {
            if (!goes_up_as_itself(run, item, g)) return;
            put_up_change(run, item, g.now);
            return;
        }
        case PlanAction::delete_there: {
            if (!goes_up_as_itself(run, item, g)) return;
            if (send_delete(run, item)) {
                ++run.tally.up;
                release(run, item);
                if (!run.options.dry_run) run.items.erase(g.href);
            }
            return;
        }
        case PlanAction::place_down:
            bring_down(run, item, server->second, g.page == SideState::unchanged);
            return;
        case PlanAction::restore:
            say(run, describe(item) + ": its file was not there: placed again from the server");
            if (server != got.texts.end()) {
                bring_down(run, item, server->second, false);
            } else if (with_text(run, item)) {
                bring_down(run, item, {item.etag, item.ical}, false);
            }
            return;
        case PlanAction::merge: {
            if (g.page == SideState::changed && lines_show(run, server->second.second, g.now)) {
                // Both made the same change, or the PUT a run before left pending arrived.
                SyncItem updated = item;
                updated.etag = server->second.first;
                updated.ical = server->second.second;
                updated.text_loaded = true;
                updated.lines = g.now;
                if (record(run, updated)) {
                    settle_pending(run, g.href);
                    item = updated;
                }
                return;
            }
            // Both changed: the page keeps its lines, which go up as a new event; the
            // server's version is placed beside them.
            ++run.tally.conflicts;
            say(run, describe(item) + ": changed on both sides, kept both");
            release(run, item);
            if (run.options.dry_run) return;
            place_server_text(run, g.href, item, server->second);
            return;
        }
        case PlanAction::blank_here: {
            if (run.options.dry_run) {
                say(run, "would blank " + describe(item));
                ++run.tally.blanked;
                return;
            }
            std::string reason;
            if (!blank_lines(run.calendar, item.lines, reason)) {
                say(run, describe(item) + ": deleted on the server, changed here: kept" +
                             (reason.empty() ? "" : " (" + reason + ")"));
            } else {
                say(run, "blanked " + describe(item) + ": deleted on the server");
                ++run.tally.blanked;
            }
            for (const HeldLine& line : item.lines) forget_file(run, line.kind, line.day);
            drop_link(run, item, g.href);
            return;
        }
        case PlanAction::put_new:
            // Changed here, deleted there: the change wins and goes up again as new.
            if (g.page == SideState::changed)
                say(run, describe(item) + ": deleted on the server, changed here: put up again");
            drop_link(run, item, g.href);
            return;
        case PlanAction::forget:
            drop_link(run, item, g.href);
            return;
        case PlanAction::place_new:
            return;  // all new events together, below: each file saved once for them all
    }
}

// New server events: linked to lines that show them already (a folder that imported
// the server's export, a PUT whose answer was lost), else placed, each file read and
// saved once for all of them. What was placed is recorded whole, a partial placement
// too, so that it is neither placed twice nor taken for new lines.
void place_new_events(Run& run, const std::vector<std::string>& hrefs, const Fetched& got) {
    std::vector<SyncItem> fresh_items;
    std::vector<PlacedEvent> batch;
    std::vector<std::size_t> owner;  // the fresh item each event of the batch is of
    std::size_t looked_at = 0;
    for (const std::string& href : hrefs) {
        if (run.options.progress != nullptr) run.options.progress(++looked_at, hrefs.size());
        const auto& text = got.texts.at(href);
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
            if (!placed_events(text.second, run.options.from, run.options.to, placed)) {
                fail(run, href + ": the server's text does not read as iCalendar");
                run.server_complete = false;
                continue;
            }
            for (PlacedEvent& event : placed) {
                if (run.options.dry_run) {
                    say(run, "would place " + placed_summary(event));
                    ++run.tally.down;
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
    place_events(run.calendar, batch, taken, not_placed);
    std::vector<bool> placed_now(fresh_items.size(), false);
    for (std::size_t n = 0; n < batch.size(); ++n) {
        SyncItem& item = fresh_items[owner[n]];
        if (taken[n].empty()) {
            fail(run, placed_summary(batch[n]) + ": not placed: " + not_placed[n]);
            run.unplaced.insert(item.href);
            continue;
        }
        placed_now[owner[n]] = true;
        for (const HeldLine& line : taken[n]) {
            forget_file(run, line.kind, line.day);
            run.held.insert(key_of(line));
            item.lines.push_back(line);
        }
    }
    if (run.options.dry_run) return;
    for (std::size_t n = 0; n < fresh_items.size(); ++n) {
        if (placed_now[n]) ++run.tally.down;
        if (record(run, fresh_items[n])) settle_pending(run, fresh_items[n].href);
        run.items[fresh_items[n].href] = fresh_items[n];
    }
}

// Events named once as finding no room are tried again, quietly, while neither side
// changed them: a line freed on their day takes them, and no request is made for it.
void place_again(Run& run, const std::set<std::string>& quiet_items) {
    const std::set<std::string> waiting = run.unplaced;
    for (const std::string& href : waiting) {
        auto found = run.items.find(href);
        if (found == run.items.end()) {
            run.unplaced.erase(href);
            continue;
        }
        if (quiet_items.count(href) == 0 || !with_text(run, found->second)) continue;
        SyncItem item = found->second;
        std::vector<HeldLine> lines;
        run.quiet = true;
        const bool all = place_all(run, item.ical, lines, false);
        run.quiet = false;
        std::set<std::string> had;
        for (const HeldLine& line : item.lines) had.insert(key_of(line));
        bool more = false;
        for (const HeldLine& line : lines)
            if (had.insert(key_of(line)).second) {
                item.lines.push_back(line);
                more = true;
            }
        if (more && record(run, item)) {
            say(run, "placed now that its day has room: " + describe(item));
            ++run.tally.down;
            found->second = item;
        }
        if (all) run.unplaced.erase(href);
    }
}

std::string joined(const std::set<std::string>& hrefs) {
    std::string out;
    for (const std::string& href : hrefs) out += href + "\n";
    return out;
}

// The copy of the folder before its first sync: made once, never overwritten. A later
// first sync (after --forget) makes a new one beside it.
bool copy_before_first_sync(Run& run, const std::string& copy_folder) {
    if (run.options.dry_run || copy_folder.empty() || run.status == nullptr) return true;
    if (!status_value_or(run, "copied").empty()) return true;  // a first sync cut short
    std::string target = copy_folder;
    struct stat info {};
    for (int n = 2; n < 1000 && stat(target.c_str(), &info) == 0; ++n)
        target = copy_folder + "." + std::to_string(n);
    std::string why;
    if (!copy_calendar_files(run.calendar, target, why)) {
        run.tally.stopped = "the copy before the first sync failed: " + why;
        return false;
    }
    if (!store_value(*run.status, "copied", target)) {
        run.tally.stopped = "the status could not be written";
        return false;
    }
    say(run, "the folder's files were copied to " + target + " first");
    return true;
}

// After our own PUTs the collection's token moved: it is followed when the changes
// since are all ours, so that the next run with nothing to do asks once.
void follow_token(Run& run, const std::string& new_token) {
    SyncStatus& status = *run.status;
    if (!new_token.empty()) store_value(status, "sync-token", new_token);
    DavResource after;
    if (run.server.read_collection(run.server.context, run.setup.url, after).status != 207) return;
    if (run.tally.up == 0 && !after.sync_token.empty() && new_token.empty())
        store_value(status, "sync-token", after.sync_token);
    if (!after.ctag.empty()) store_value(status, "ctag", after.ctag);
    if (run.tally.up == 0 || after.sync_token.empty()) return;
    Multistatus ours;
    const HttpAnswer again = run.server.sync_collection(
        run.server.context, run.setup.url, new_token.empty() ? after.sync_token : new_token, ours,
        [](const DavResource&) { return true; });
    bool only_ours = again.status == 207 && !ours.truncated;
    if (only_ours) {
        std::map<std::string, SyncItem> now_items;
        load_items(status, now_items);
        for (const DavResource& r : ours.resources) {
            const std::string href = path_of(dav_resolve(run.setup.url, r.href));
            auto known = now_items.find(href);
            if (r.status == 404) {
                only_ours = only_ours && known == now_items.end();
            } else if (!r.is_collection && href != path_of(run.setup.url)) {
                only_ours = only_ours && known != now_items.end() &&
                            known->second.etag == strong_etag(r.etag);
            }
        }
    }
    if (only_ours && !ours.sync_token.empty()) store_value(status, "sync-token", ours.sync_token);
}

}  // namespace

std::string describe_failure(const HttpAnswer& answer, const std::string& url) {
    return dav_failure_text(answer, url);
}

bool run_sync_engine(const OpenFolder& calendar, const SyncSetup& setup,
                     const std::string& status_path, const std::string& copy_folder,
                     const SyncOptions& options, const ServerCalls& server, SyncTally& tally) {
    SyncStatus* status = nullptr;
    std::string why;
    StatusOpening opening =
        open_status(status_path, !options.dry_run, options.dry_run, status, why);
    if (opening == StatusOpening::newer) {
        ++tally.failed;
        tally.stopped = status_path + ": " + why + "; not changed";
        tally.lines.push_back(tally.stopped);
        return false;
    }
    if (opening == StatusOpening::unreadable && !options.dry_run) {
        // Kept aside, never deleted; the run starts as a first sync, which deletes nothing.
        const std::string aside = status_path + ".unreadable";
        std::rename(status_path.c_str(), aside.c_str());
        tally.lines.push_back(status_path + ": " + why + "; kept as " + aside +
                              ", syncing as the first time");
        opening = open_status(status_path, true, false, status, why);
        if (opening != StatusOpening::opened) {
            tally.stopped = status_path + ": " + why;
            return false;
        }
    }
    Run run{calendar, setup, options, server, status, tally, {}, {}, {}, {}, {}, {}};
    struct Closer {
        SyncStatus* s;
        ~Closer() { close_status(s); }
    } closer{status};

    std::vector<PendingStep> pending;
    if (status != nullptr && (!load_items(*status, run.items) || !load_pending(*status, pending))) {
        tally.stopped = status_path + ": cannot be read";
        return false;
    }
    for (const PendingStep& step : pending) run.pending[step.href] = step;
    const std::string unplaced_before = status_value_or(run, "not placed");
    for (std::size_t at = 0; at < unplaced_before.size();) {
        const std::size_t end = unplaced_before.find('\n', at);
        if (end == std::string::npos) break;
        if (end > at) run.unplaced.insert(unplaced_before.substr(at, end - at));
        at = end + 1;
    }
    const bool first = run.items.empty() && status_value_or(run, "sync-token").empty() &&
                       status_value_or(run, "ctag").empty();

    DavResource collection;
    const HttpAnswer answer = server.read_collection(server.context, setup.url, collection);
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
    const bool server_same = !first && run.pending.empty() &&
                             ((!collection.sync_token.empty() &&
                               collection.sync_token == status_value_or(run, "sync-token")) ||
                              (collection.sync_token.empty() && !collection.ctag.empty() &&
                               collection.ctag == status_value_or(run, "ctag")));

    if (first && !copy_before_first_sync(run, copy_folder)) return false;

    for (auto& [href, item] : run.items)
        for (const HeldLine& line : item.lines) run.held.insert(key_of(line));

    // ---- The server side: what changed since the status, and the pending steps' hrefs.
    std::map<std::string, std::string> changed;
    std::set<std::string> deleted;
    std::string new_token;
    if (!server_same && !server_changes(run, collection, first, changed, deleted, new_token))
        return true;
    for (const auto& [href, step] : run.pending)
        if (deleted.count(href) == 0) changed.emplace(href, "");
    std::vector<std::string> wanted;
    for (const auto& [href, etag] : changed) wanted.push_back(href);
    Fetched got;
    if (!fetch(run, wanted, got)) return true;

    // A PUT left pending whose event the server holds arrived; only its answer was lost.
    // The status takes the lines it sent, whatever the page did with them since (that is
    // a change of the page, seen below), so that it is neither placed again nor doubled.
    std::vector<std::string> arrived;
    for (const auto& [href, step] : run.pending)
        if (step.action == "put" && got.texts.count(href) > 0) arrived.push_back(href);
    for (const std::string& href : arrived) {
        const PendingStep& step = run.pending[href];
        const auto& text = got.texts.at(href);
        const bool as_sent = same_events(text.second, step.text);
        auto known = run.items.find(href);
        if (!as_sent && known != run.items.end()) continue;  // the plan compares it
        SyncItem item;
        item.href = href;
        item.uid = step.uid;
        item.etag = text.first;
        // Changed on the server after it arrived: the text sent is what both last held.
        item.ical = as_sent ? text.second : step.text;
        item.text_loaded = true;
        item.lines = step.lines;
        if (options.dry_run || !record(run, item)) continue;
        if (known != run.items.end()) release(run, known->second);
        for (const HeldLine& line : item.lines) run.held.insert(key_of(line));
        run.items[href] = item;
        run.pending.erase(href);
    }

    // ---- Each item's state on both sides.
    std::vector<Gathered> gathered;
    for (auto& [href, item] : run.items) {
        Gathered g{href, SideState::unchanged, SideState::unchanged, {}};
        g.page = page_state(run, item, g.now);
        const auto text = got.texts.find(href);
        if (deleted.count(href) > 0 || got.missing.count(href) > 0) {
            g.server = SideState::gone;
        } else if (text != got.texts.end()) {
            if (!with_text(run, item)) {
                g.server = SideState::unreadable;
            } else if (!same_events(text->second.second, item.ical)) {
                g.server = SideState::changed;
            } else if (text->second.first != item.etag) {
                // Re-serialised or touched without a change of what the pages show.
                item.etag = text->second.first;
                item.ical = text->second.second;
                record(run, item);
            }
        } else if (changed.count(href) > 0) {
            g.server = SideState::unreadable;  // listed, but not had
        }
        gathered.push_back(std::move(g));
    }
    // A line blanked and a new one with its text elsewhere are the event moved.
    const NewLines candidates = new_lines(run);
    std::set<std::string> moved_to;
    for (Gathered& g : gathered) {
        const SyncItem& item = run.items[g.href];
        if (g.page != SideState::gone || g.server != SideState::unchanged ||
            item.lines.size() != 1 || item.lines.front().kind != LineKind::page)
            continue;
        const std::string text = view_of_line(item.lines.front()).text;
        for (const HeldLine& line : candidates.timed) {
            if (moved_to.count(key_of(line)) > 0 || view_of_line(line).text != text) continue;
            moved_to.insert(key_of(line));
            run.held.insert(key_of(line));
            g.page = SideState::changed;
            g.now = {line};
            break;
        }
    }
    std::vector<std::string> fresh_hrefs;
    for (const auto& [href, text] : got.texts)
        if (run.items.count(href) == 0) {
            fresh_hrefs.push_back(href);
            gathered.push_back({href, SideState::absent, SideState::fresh, {}});
        }

    // ---- The plan, then the steps.
    std::vector<PlanItem> plan_items;
    for (const Gathered& g : gathered) {
        const auto step = run.pending.find(g.href);
        const PendingState p = step == run.pending.end()      ? PendingState::none
                               : step->second.action == "put" ? PendingState::put
                                                              : PendingState::del;
        const auto item = run.items.find(g.href);
        plan_items.push_back(
            {g.href, p, g.page, g.server, item != run.items.end() && !item->second.lines.empty()});
    }
    const Plan plan = plan_sync(plan_items, options.force_delete);
    // A refused run leaves the token where it was, so that the next run sees it all again.
    if (plan.refused_blanking || plan.refused_deleting) run.server_complete = false;
    if (plan.refused_blanking)
        fail(run,
             "every linked event was deleted on the server: nothing blanked on the pages "
             "(--force-delete to do it)");
    if (plan.refused_deleting)
        fail(run,
             "every linked line was blanked: nothing deleted on the server "
             "(--force-delete to do it)");
    std::vector<std::string> to_place;
    for (std::size_t n = 0; n < plan.steps.size(); ++n) {
        if (plan.steps[n].action == PlanAction::place_new) {
            to_place.push_back(plan.steps[n].key);
            continue;
        }
        carry_out(run, plan.steps[n].action, gathered[n], got);
    }
    place_new_events(run, to_place, got);
    if (!options.dry_run) {
        std::set<std::string> quiet_items;
        for (const PlannedStep& step : plan.steps)
            if (step.action == PlanAction::nothing) quiet_items.insert(step.key);
        place_again(run, quiet_items);
        if (status != nullptr && joined(run.unplaced) != unplaced_before)
            store_value(*status, "not placed", joined(run.unplaced));
    }

    // ---- Lines new to the status go up, through the same table.
    if (run.may_write && !options.no_new_items) {
        const NewLines fresh = new_lines(run);
        const bool goes_up = plan_one(PendingState::none, SideState::fresh, SideState::absent) ==
                             PlanAction::put_new;
        for (const HeldLine& line : fresh.timed)
            if (goes_up) put_up_new(run, {line}, true);
        for (const auto& [day, lines] : fresh.notes)
            if (goes_up) put_up_new(run, lines, false);
    }
    // A pending new PUT whose lines are gone and whose event never arrived is done with.
    for (auto it = run.pending.begin(); it != run.pending.end();) {
        const bool orphan = it->second.action == "put" && run.items.count(it->first) == 0 &&
                            got.missing.count(it->first) > 0 && run.sent.count(it->first) == 0;
        const std::string href = it->first;
        ++it;
        if (orphan && !options.dry_run) settle_pending(run, href);
    }

    // A quiet server whose collection only our own steps changed: the token is followed
    // from where this run found it, so that the next run with nothing to do asks once.
    if (!options.dry_run && status != nullptr && run.server_complete &&
        (!server_same || run.tally.up > 0))
        follow_token(run, server_same ? collection.sync_token : new_token);
    return true;
}
