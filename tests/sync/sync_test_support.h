// What the sync tests share: a folder of their own to run in, the event text a peer
// writes, the window a run covers, and the faults a request may meet on its way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caldav.h"
#include "sync_engine.h"

// The run dies on the spot, as when the machine goes down mid-request.
struct Killed {};

enum class Fault : uint8_t {
    none,
    status_500,
    status_412,
    status_507,
    cut_before,   // no answer, the request never reached the server
    answer_lost,  // the server did it, the answer never came
    kill_before,  // the run dies as it is about to send
    kill_after,   // the run dies once the server did it
};

const char* fault_name(Fault fault);

// Meets fault on the way of one request: apply is what the server does with it, run
// only when the request gets there.
template <class Apply>
HttpAnswer with_fault(Fault fault, Apply apply) {
    HttpAnswer answer{0, {}, {}, {}, {}};
    switch (fault) {
        case Fault::kill_before:
            throw Killed{};
        case Fault::cut_before:
            answer.failure = "connection cut";
            return answer;
        case Fault::status_500:
            answer.status = 500;
            return answer;
        case Fault::status_412:
            answer.status = 412;
            return answer;
        case Fault::status_507:
            answer.status = 507;
            return answer;
        default:
            break;
    }
    answer = apply();
    if (fault == Fault::kill_after) throw Killed{};
    if (fault == Fault::answer_lost) return HttpAnswer{0, {}, {}, {}, "answer lost"};
    return answer;
}

// A fresh folder from pattern (mkdtemp's) with cal/ and state/ in it, cal/ open as
// calendar and the process moved into it, with UTC, the state and the home inside the
// folder; leave() goes back and removes it all. Fails the test (fatally) when the
// folder cannot be made.
struct SyncSandbox {
    std::string dir, was_in;
    OpenFolder calendar{{}, -1};
    void enter(const char* pattern);
    void leave();
};

// One event as a peer writes it, starting and ending at start (a UTC date-time).
std::string event_text(const std::string& uid, const std::string& summary, const char* start,
                       const char* prodid = "-//phone//EN");

// The whole of a file, or nothing when it cannot be read.
std::string file_text(const std::string& path);

// March and April 2030 near, 2020 to 2040 far: the window the tests' runs cover.
SyncOptions march_april_2030();

// What the pages of March 2030 in calendar from day first to last hold, past each line's time,
// sorted: the folder's side of a sync, to hold against the other's summaries.
std::vector<std::string> march_page_texts(const OpenFolder& calendar, int first, int last);

// The SUMMARY of an event's text, "" when it has none.
std::string summary_of(const std::string& text);
