// Test seam of the analysis run (analysis.h): analyze with the size from which the work is
// split over two threads chosen by the caller, so that a check can compare one thread with
// two on a small input. Not part of the core's interface.
// Threads and errors: as analyze.
#pragma once

#include <cstddef>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_geo/geo_types.h"
#include "app_cc/input/log_record.h"

namespace orvenlix::detail {

// analyze, with the work split over two threads only from `two_way_min` records on
// (analyze itself uses TWO_WAY_MIN_ITEMS, two_way.h); the results are the same either way.
// Progress is reported on the calling thread only.
AnalysisReport analyze_two_way_from(std::vector<LogRecord>& records, GeoLocator* geo, const ProgressCallback& progress,
                                    std::size_t two_way_min);

}  // namespace orvenlix::detail
