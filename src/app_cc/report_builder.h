// The last stage of a streaming run: merges the per-thread tallies in input order,
// locates the distinct sources (when a locator is given), settles every source's verdict
// from its counts by record class and builds the report.
// The calling thread only (progress runs on it). Throws what the locator or the progress
// callback throws.
#pragma once

#include <vector>

#include "analysis_report.h"
#include "geo_types.h"
#include "tally.h"

namespace orvenlix {

// `tallies` are emptied on the way (their memory is given back as soon as it is merged).
// with_ip_stats false leaves ip_stats, review_ips and nat_risk_ips empty (and
// flood_counts, which such tallies do not record).
AnalysisReport build_report(std::vector<Tally>& tallies, GeoLocator* geo, const ProgressCallback& progress,
                            bool with_ip_stats = true);

}  // namespace orvenlix
