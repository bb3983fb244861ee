// What one sync run does, decided before anything is done: a pure function of what
// the status holds, what each side shows now, and the steps a run before left
// pending. No server, no folder: the rules are one table in sync_plan.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One side of one item, against what the status says both sides last held.
enum class SideState : uint8_t {
    unchanged,
    changed,
    fresh,       // not in the status: a new page line, a new server event
    gone,        // blanked in a file read whole; listed as deleted by the server
    unreadable,  // a file not read whole; a server text that could not be had
    lost,        // the page's file is not there at all
    absent,      // neither in the status nor on this side
};

// A PUT or DELETE a run before started and did not see confirmed.
enum class PendingState : uint8_t { none, put, del };

enum class PlanAction : uint8_t {
    nothing,
    put_new,       // create on the server: a new line, or one whose event was deleted there
    put_change,    // the page's change goes up as a change of the server's text
    delete_there,  // the page blanked it: DELETE on the server
    place_down,    // the server's text replaces the page's lines
    blank_here,    // deleted on the server: the page's lines are blanked
    merge,         // both changed: recorded when they show the same, else both kept
    restore,       // the page's file was lost: the server's text placed again
    place_new,     // a new server event: linked to lines showing it, else placed
    forget,        // gone on both sides: dropped from the status
    wait,          // something could not be read: nothing done, nothing deleted
};

struct PlanItem {
    std::string key;  // the href, or a new line's key
    PendingState pending;
    SideState page;
    SideState server;
    bool linked;  // the status holds lines of it on the pages
};

struct PlannedStep {
    std::string key;
    PlanAction action;
};

// The steps for items, in their order. A run that would delete every linked item of
// one side, without force_delete, deletes none of them there (said by refused_*).
struct Plan {
    std::vector<PlannedStep> steps;
    bool refused_blanking;  // every linked event deleted on the server: none blanked
    bool refused_deleting;  // every linked line blanked: none deleted on the server
};
Plan plan_sync(const std::vector<PlanItem>& items, bool force_delete);

// The table's action for one combination, before the whole-run guard.
PlanAction plan_one(PendingState pending, SideState page, SideState server);

const char* plan_action_name(PlanAction action);
