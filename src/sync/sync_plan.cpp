// The sync's rules, one row a combination. The first row that matches wins; "any"
// matches every state. Nothing on a side that could not be read is ever taken as a
// deletion, and a step left pending is settled by what the server holds now: the
// status still says what both sides held before it, so "the text before" is the
// server unchanged (sent again), and anything else there is a change of the server's
// (merge records it when the page shows the same, else keeps both). A PUT whose very
// text the server holds is taken into the status, with the lines it sent, before the
// plan is made: the rows then see only what the page did since.
#include "sync_plan.h"

#include <array>

namespace {

struct Row {
    PendingState pending;
    bool any_pending;
    SideState page;
    bool any_page;
    SideState server;
    bool any_server;
    PlanAction action;
};

constexpr PendingState P_ = PendingState::none;  // placeholder where any_pending is set
constexpr SideState S_ = SideState::unchanged;   // placeholder where any_* is set

using enum SideState;
using enum PlanAction;

constexpr Row row(PendingState p, SideState page, SideState server, PlanAction a) {
    return {p, false, page, false, server, false, a};
}
constexpr Row any_pending(SideState page, SideState server, PlanAction a) {
    return {P_, true, page, false, server, false, a};
}
constexpr Row any_page(SideState server, PlanAction a) {
    return {P_, true, S_, true, server, false, a};
}
constexpr Row any_server(SideState page, PlanAction a) {
    return {P_, true, page, false, S_, true, a};
}

constexpr PendingState put = PendingState::put;
constexpr PendingState del = PendingState::del;

// clang-format off
constexpr std::array rules{
    //         pending  page        server
    any_page(                       unreadable, wait),        // server text not had
    any_server(         unreadable,             wait),        // file not read whole
    any_pending(        lost,       unchanged,  restore),     // file lost: placed again
    any_pending(        lost,       changed,    restore),
    any_pending(        lost,       gone,       forget),
    any_pending(        absent,     fresh,      place_new),   // new on the server
    any_pending(        fresh,      absent,     put_new),     // new line (or a PUT that never arrived)
    row(       put,     changed,    changed,    merge),       // the text sent, or another: both kept
    row(       put,     unchanged,  changed,    merge),
    row(       put,     gone,       changed,    place_down),
    row(       put,     unchanged,  gone,       put_new),     // a pending PUT is never a deletion
    row(       del,     gone,       unchanged,  delete_there),// DELETE not seen done: sent again
    row(       del,     gone,       changed,    place_down),  // changed there meanwhile: it wins
    any_pending(        unchanged,  unchanged,  nothing),
    any_pending(        unchanged,  changed,    place_down),
    any_pending(        unchanged,  gone,       blank_here),
    any_pending(        changed,    unchanged,  put_change),  // after a pending PUT: the text before, sent again
    any_pending(        changed,    changed,    merge),
    any_pending(        changed,    gone,       put_new),     // deleted there, changed here: up again
    any_pending(        gone,       unchanged,  delete_there),
    any_pending(        gone,       changed,    place_down),
    any_pending(        gone,       gone,       forget),
};
// clang-format on

bool matches(const Row& r, PendingState pending, SideState page, SideState server) {
    return (r.any_pending || r.pending == pending) && (r.any_page || r.page == page) &&
           (r.any_server || r.server == server);
}

}  // namespace

PlanAction plan_one(PendingState pending, SideState page, SideState server) {
    for (const Row& r : rules)
        if (matches(r, pending, page, server)) return r.action;
    return PlanAction::wait;  // a combination no row names does nothing
}

Plan plan_sync(const std::vector<PlanItem>& items, bool force_delete) {
    Plan plan{{}, false, false};
    int linked = 0;
    int blanked_here = 0;
    int deleted_there = 0;
    for (const PlanItem& item : items) {
        const PlanAction action = plan_one(item.pending, item.page, item.server);
        if (item.linked) ++linked;
        if (item.linked && action == PlanAction::blank_here) ++blanked_here;
        if (item.linked && action == PlanAction::delete_there) ++deleted_there;
        plan.steps.push_back({item.key, action});
    }
    // One side emptied at once is far more often a lost folder or a wiped account
    // than a user's wish: neither is carried over without being asked.
    plan.refused_blanking = !force_delete && linked > 0 && blanked_here == linked;
    plan.refused_deleting = !force_delete && linked > 0 && deleted_there == linked;
    for (PlannedStep& step : plan.steps) {
        if ((plan.refused_blanking && step.action == PlanAction::blank_here) ||
            (plan.refused_deleting && step.action == PlanAction::delete_there))
            step.action = PlanAction::wait;
    }
    return plan;
}

const char* plan_action_name(PlanAction action) {
    switch (action) {
        case PlanAction::nothing:
            return "nothing";
        case PlanAction::put_new:
            return "put_new";
        case PlanAction::put_change:
            return "put_change";
        case PlanAction::delete_there:
            return "delete_there";
        case PlanAction::place_down:
            return "place_down";
        case PlanAction::blank_here:
            return "blank_here";
        case PlanAction::merge:
            return "merge";
        case PlanAction::restore:
            return "restore";
        case PlanAction::place_new:
            return "place_new";
        case PlanAction::forget:
            return "forget";
        case PlanAction::wait:
            return "wait";
    }
    return "?";
}
