/*
 * Turns successive snapshots of a growing log's timeline into open and close events. look keys
 * windows by their first minute and reports one opening per window when first seen and one closing
 * once the log passes it by merge_gap or the window drops out of the timeline. Windows in closed_
 * are skipped for good. look_steps splits a polling interval into whole looks of about LOOK_STEP.
 */
#include "app_cc/report/attack_watch.h"

#include <algorithm>
#include <cassert>

namespace orvenlix {

std::vector<AttackEvent> AttackWatch::look(const TimelineSummary& t, const TimelineOptions& options) {
    std::vector<AttackEvent> events;
    const std::int64_t latest = t.minutes.empty() ? 0 : t.minutes.back().index;
    std::set<std::int64_t> present;
    for (const AttackWindow& w : t.windows) {
        present.insert(w.first);
        if (closed_.contains(w.first)) continue;
        if (!open_.contains(w.first)) events.push_back({w, t.threshold, true});
        open_[w.first] = {w, t.threshold};
        // A window closes once the latest minute read reaches its last minute plus merge_gap: last
        // minute 100 with a gap of 3 closes at minute 103.
        if (latest >= w.last + options.merge_gap) {
            events.push_back({w, t.threshold, false});
            open_.erase(w.first);
            closed_.insert(w.first);
        }
    }
    // Open windows missing from this timeline are no longer windows, so they close with the values
    // last seen, after the timeline's own events.
    for (auto it = open_.begin(); it != open_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        events.push_back({it->second.first, it->second.second, false});
        closed_.insert(it->first);
        it = open_.erase(it);
    }
    return events;
}

std::pair<std::chrono::nanoseconds, std::int64_t> look_steps(std::chrono::nanoseconds interval) {
    assert(interval.count() > 0);
    // Rounds to the nearest whole count: a 1000 ms interval gives 4 looks of 250 ms, and 100 ms
    // gives (100+125)/250 = 0, raised to 1 look of 100 ms.
    const std::int64_t looks = std::max<std::int64_t>(1, (interval + LOOK_STEP / 2) / LOOK_STEP);
    return {interval / looks, looks};
}

}  // namespace orvenlix
