// The last stage of a streaming run (and of the record API's records): merges the tallies in
// input order, locates the distinct sources (when a locator is given), settles every
// source's verdict from its counts by record class and builds the report.
// The calling thread (progress runs on it); for many sources some stages run in parts on
// helper threads (as many as the run's workers) that live only for the call; the report is
// the same whatever their number. Throws what the locator or the progress
// callback throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_geo/geo_types.h"
#include "app_cc/engine/key_index.h"
#include "app_cc/engine/row_carry.h"
#include "app_cc/engine/tally.h"

namespace orvenlix {

// What the run settled for one source IP (for a later pass over the records, which can
// judge each record from it with judge_class).
struct SourceState {
    std::int64_t count = 0;
    Scope scope = Scope::unknown;
    std::shared_ptr<const GeoInfo> geo;  // null: nothing known
};
// Keyed by the source's text with the seeded hash: texts of the log cannot be made to collide.
using SourceStates = std::unordered_map<std::string, SourceState, KeyedTextHash, std::equal_to<>>;

// `tallies` are emptied on the way (their memory is given back as soon as it is merged).
// with_ip_stats false leaves ip_stats, review_ips, nat_risk_ips, net16 and net24 empty
// (and flood_counts, which such tallies do not record). With `states`, it receives every
// non-empty source's state. `threads`: how many threads the stages may use (0 counts as 1).
AnalysisReport build_report(std::vector<Tally>& tallies, GeoLocator* geo, const ProgressCallback& progress,
                            bool with_ip_stats = true, SourceStates* states = nullptr, unsigned threads = 1);
// The same report, reading `tallies` and leaving them as they are (a report of an analysis
// whose counting goes on): no copy of the counts is made, only the merged state. With
// `carry`, the rows it kept of the last report whose sources got no records since are taken
// over, not made again (the report is the same).
AnalysisReport build_report_kept(const std::vector<Tally>& tallies, GeoLocator* geo, const ProgressCallback& progress,
                                 bool with_ip_stats = true, SourceStates* states = nullptr, unsigned threads = 1,
                                 RowCarry* carry = nullptr);

// The location step of a run over `records` records: asks `geo` once for the distinct
// sources `ips` in text order (source "offline"), reporting (0, records, "查询 IP 归属地…")
// and then each of the service's reports as (done, records, "查询归属地：" + its text).
// Returns the answers in the order of `ips`. Shared by the streaming engine and the record
// API. Throws what the locator throws, and std::logic_error for a locator that answers
// another number of addresses than it was asked.
std::shared_ptr<const GeoAnswers> locate_run_sources(GeoLocator& geo, std::vector<std::string> ips,
                                                     std::int64_t records, const ProgressCallback& progress);

}  // namespace orvenlix
