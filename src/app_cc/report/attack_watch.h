// AttackWatch: tells, from one look at the timeline of a log that grows to the next, which
// attack windows opened and which closed since the last look. A window is closed once the
// log has gone past its last hot minute by the merge gap (no later minute can join it), or
// when it is no longer one. Each window opens and closes once. look_steps: how often a
// followed log is looked at.
// Threads: one thread at a time (look_steps: any thread). Throws: allocation failures only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app_cc/report/timeline.h"

namespace orvenlix {

struct AttackEvent {
    AttackWindow window;
    std::int64_t threshold = 0;
    bool opened = false;  // false: closed
};

// How often a followed log is looked at (read, and its attack windows said): about every
// LOOK_STEP, a whole number of times per interval (at least once; `interval` > 0). Returns
// the time between two looks and the looks per interval, at whose last the outputs made
// from the report are renewed.
inline constexpr std::chrono::milliseconds LOOK_STEP{250};
std::pair<std::chrono::nanoseconds, std::int64_t> look_steps(std::chrono::nanoseconds interval);

class AttackWatch {
public:
    // The windows opened and closed since the last look, in the timeline's order (the
    // closings of windows that vanished last), given the timeline of everything read.
    std::vector<AttackEvent> look(const TimelineSummary& t, const TimelineOptions& options = {});

private:
    std::map<std::int64_t, std::pair<AttackWindow, std::int64_t>> open_;  // by first minute
    std::set<std::int64_t> closed_;
};

}  // namespace orvenlix
