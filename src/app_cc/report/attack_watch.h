// AttackWatch: tells, from one look at the timeline of a log that grows to the next, which
// attack windows opened and which closed since the last look. A window is closed once the
// log has gone past its last hot minute by the merge gap (no later minute can join it), or
// when it is no longer one. Each window opens and closes once.
// Threads: one thread at a time. Throws: allocation failures only.
#pragma once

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
