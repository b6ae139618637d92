// AttackWatch: each attack window of a growing log opens once and closes once — when the
// log went past it by the merge gap, or when it is no longer a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_cc/report/attack_watch.h"

namespace orvenlix {
namespace {

// A timeline whose last record is at minute `latest`, with windows over the given minutes.
TimelineSummary timeline(std::int64_t latest, const std::vector<std::pair<std::int64_t, std::int64_t>>& windows) {
    TimelineSummary t;
    t.threshold = 10;
    TimelineMinute m;
    m.index = latest;
    t.minutes.push_back(m);
    for (const auto& [first, last] : windows) {
        AttackWindow w;
        w.first = first;
        w.last = last;
        w.start = std::to_string(first);
        t.windows.push_back(w);
    }
    return t;
}

// The events of a look as "+FIRST" (opened) and "-FIRST" (closed).
std::string said(AttackWatch& watch, const TimelineSummary& t) {
    std::string s;
    for (const AttackEvent& e : watch.look(t)) s += (e.opened ? "+" : "-") + e.window.start + " ";
    return s;
}

TEST(AttackWatch, EachWindowOpensOnceAndClosesOnce) {
    struct Look {
        std::int64_t latest;
        std::vector<std::pair<std::int64_t, std::int64_t>> windows;
        std::string said;
    };
    const std::vector<Look> looks = {
        {100, {}, ""},
        {101, {{101, 101}}, "+101 "},  // opens
        {102, {{101, 102}}, ""},       // grows: nothing new
        {104, {{101, 102}}, ""},       // within the merge gap: still open
        {105, {{101, 102}}, "-101 "},  // past it by the gap: closed
        {106, {{101, 102}}, ""},       // closed once
        {110, {{101, 102}, {110, 110}}, "+110 "},
        {111, {{101, 102}}, "-110 "},  // no longer a window (the threshold rose)
        {120, {{101, 102}, {120, 120}}, "+120 "},
        {120, {{101, 102}, {120, 120}, {118, 118}}, "+118 "},
    };
    AttackWatch watch;
    for (const Look& l : looks) EXPECT_EQ(said(watch, timeline(l.latest, l.windows)), l.said) << "at " << l.latest;
}

TEST(AttackWatch, AWindowOpenAndClosedInOneLookSaysBoth) {
    AttackWatch watch;
    EXPECT_EQ(said(watch, timeline(200, {{101, 102}})), "+101 -101 ");
}

// How often a followed log is looked at: about every LOOK_STEP, a whole number of times an
// interval, at least once.
TEST(AttackWatch, LookSteps) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds interval, step;
        std::int64_t looks;
    } cases[] = {
        {milliseconds(100), milliseconds(100), 1},   {milliseconds(300), milliseconds(300), 1},
        {milliseconds(400), milliseconds(200), 2},   {milliseconds(1000), milliseconds(250), 4},
        {milliseconds(5000), milliseconds(250), 20}, {milliseconds(86400000), milliseconds(250), 345600},
    };
    for (const auto& c : cases) {
        const auto [step, looks] = look_steps(c.interval);
        EXPECT_EQ(step, c.step) << c.interval.count();
        EXPECT_EQ(looks, c.looks) << c.interval.count();
    }
}

}  // namespace
}  // namespace orvenlix
