/*
 * Checks the decision table that turns a pending request, the page's state and the server's state
 * into one action. A list of cases pins the exact action for chosen combinations, and a loop over
 * three pending states and seven states on each side checks what no combination may do. The last
 * test goes through plan_sync, which plans a list of items and holds back a plan that would empty
 * one side, unless it is forced.
 */
#include "sync_plan.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using enum SideState;
using enum PlanAction;
// Short names for the pending states, to match the unqualified names that the two using enum lines
// bring in.
constexpr PendingState none = PendingState::none;
constexpr PendingState put = PendingState::put;
constexpr PendingState del = PendingState::del;

struct Case {
    // The same two sides can need another action when a request is open. Page unchanged and server
    // changed is place_down with none but merge with put; with the server gone, blank_here becomes
    // put_new.
    PendingState pending;
    SideState page, server;
    PlanAction expected;
    const char* why;
};

// clang-format off
constexpr Case cases[] = {
    {none, unchanged,  unchanged,  nothing,      "nothing changed"},
    {none, unchanged,  changed,    place_down,   "the phone's edit comes down"},
    {none, unchanged,  gone,       blank_here,   "deleted on the phone"},
    {none, changed,    unchanged,  put_change,   "the page's edit goes up"},
    {none, changed,    changed,    merge,        "both edited"},
    {none, changed,    gone,       put_new,      "deleted there, edited here: up again"},
    {none, gone,       unchanged,  delete_there, "blanked on the page"},
    {none, gone,       changed,    place_down,   "blanked here, edited there: the edit wins"},
    {none, gone,       gone,       forget,       "gone on both"},
    {none, fresh,      absent,     put_new,      "a typed line"},
    {none, absent,     fresh,      place_new,    "a phone event"},
    {none, unreadable, unchanged,  wait,         "a file not read whole deletes nothing"},
    {none, unreadable, gone,       wait,         "... nor blanks over it"},
    {none, lost,       unchanged,  restore,      "a removed file is written again"},
    {none, lost,       changed,    restore,      "... with the phone's edit"},
    {none, lost,       gone,       forget,       "... unless the phone deleted it too"},
    {none, unchanged,  unreadable, wait,         "a server text not had changes nothing"},
    {none, gone,       unreadable, wait,         "... and deletes nothing there"},
    {put,  changed,    unchanged,  put_change,   "a PUT the server never took: sent again"},
    {put,  changed,    changed,    merge,        "a PUT whose answer was lost: recorded, or both kept"},
    {put,  unchanged,  changed,    merge,        "a PUT settled by another text: both kept"},
    {put,  changed,    gone,       put_new,      "a pending change never read as a deletion"},
    {put,  unchanged,  gone,       put_new,      "... nor a pending PUT whose line went back"},
    {put,  fresh,      absent,     put_new,      "a new line whose PUT never arrived goes up again"},
    {put,  absent,     fresh,      place_new,    "a new line whose PUT arrived is linked, not doubled"},
    {del,  gone,       unchanged,  delete_there, "a DELETE that failed is sent again"},
    {del,  gone,       gone,       forget,       "a DELETE whose answer was lost is done"},
    {del,  gone,       changed,    place_down,   "a DELETE refused for a newer edit: the edit wins"},
};
// clang-format on

TEST(SyncPlan, EachCombinationHasItsAction) {
    // Names are compared instead of enum values, so a failure prints words. The std::string makes
    // it a comparison of letters, even if the names are plain C strings.
    for (const Case& c : cases)
        EXPECT_EQ(plan_action_name(plan_one(c.pending, c.page, c.server)),
                  std::string(plan_action_name(c.expected)))
            << c.why;
}

// Whatever else holds, a side that could not be read never costs the other side an item.
TEST(SyncPlan, NothingUnreadOrPendingIsEverTakenAsADeletion) {
    // 3 times 7 times 7 gives 147 combinations, including ones that the table above leaves out.
    constexpr std::array sides{unchanged, changed, fresh, gone, unreadable, lost, absent};
    constexpr std::array pendings{none, put, del};
    for (const PendingState p : pendings)
        for (const SideState page : sides)
            for (const SideState server : sides) {
                const PlanAction a = plan_one(p, page, server);
                // Deleting on the server needs a page that was read and a server text that is
                // known. A lost file is not a blanked line, and a fresh event has not been on the
                // page yet.
                if (page == unreadable || page == lost || server == unreadable || server == fresh) {
                    EXPECT_NE(a, delete_there) << int(p) << " " << int(page) << " " << int(server);
                }
                // Blanking the page would destroy an edit or a typed line here, or act on a server
                // state that nobody has read.
                if (server == unreadable || page == unreadable || page == changed ||
                    page == fresh) {
                    EXPECT_NE(a, blank_here) << int(p) << " " << int(page) << " " << int(server);
                }
                // A PUT without an answer may or may not have arrived, so an item missing on one
                // side proves nothing. A line that is gone from the page is outside this check.
                if (p == put && page != gone) {
                    EXPECT_TRUE(a != blank_here && a != delete_there)
                        << "a pending PUT read as a deletion: " << int(page) << " " << int(server);
                }
            }
}

TEST(SyncPlan, OneSideEmptiedAtOnceIsRefusedUnlessForced) {
    // Both items are blanked on the page, so carrying this out would empty the server's side.
    const std::vector<PlanItem> all_blanked{{"/a", none, gone, unchanged, true},
                                            {"/b", none, gone, unchanged, true}};
    Plan plan = plan_sync(all_blanked, false);
    EXPECT_TRUE(plan.refused_deleting);
    // A refused plan still has its steps, but each is turned into wait, so nothing is deleted and
    // a later run can decide again.
    for (const PlannedStep& s : plan.steps) EXPECT_EQ(s.action, wait);
    plan = plan_sync(all_blanked, true);
    EXPECT_FALSE(plan.refused_deleting);
    for (const PlannedStep& s : plan.steps) EXPECT_EQ(s.action, delete_there);

    // The mirror case: everything is gone on the server, and it is the page that would be emptied.
    // It has a flag of its own.
    const std::vector<PlanItem> all_deleted{{"/a", none, unchanged, gone, true},
                                            {"/b", none, unchanged, gone, true}};
    plan = plan_sync(all_deleted, false);
    EXPECT_TRUE(plan.refused_blanking);
    EXPECT_EQ(plan.steps[0].action, wait);

    // One item of two is still there on both sides, so the deletion is an ordinary one and goes
    // ahead without force.
    const std::vector<PlanItem> one_of_two{{"/a", none, gone, unchanged, true},
                                           {"/b", none, unchanged, unchanged, true}};
    plan = plan_sync(one_of_two, false);
    EXPECT_FALSE(plan.refused_deleting);
    EXPECT_EQ(plan.steps[0].action, delete_there);
}

}  // namespace
