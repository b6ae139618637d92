// The analysis core's entry points: parse a block log (or build the built-in sample) and
// run the analysis that annotates every record and aggregates the report.
// Threads: any one thread per call; no state is kept between calls.
// Throws: parse_log the platform's file errors (std::system_error / std::ios_base::failure);
// analyze whatever the geolocation service or the progress callback throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "analysis_report.h"
#include "geo_types.h"
#include "log_record.h"

namespace orvenlix {

// Records of one log in file order, the numbers of the lines that failed to build, and
// whatever storage the records refer to.
struct ParsedLog;

ParsedLog parse_log(const std::filesystem::path& path);
ParsedLog sample_records();

// Locates (when geo is given), annotates `records` in place and aggregates the report.
AnalysisReport analyze(std::vector<LogRecord>& records, GeoLocator* geo = nullptr,
                       const ProgressCallback& progress = {});

}  // namespace orvenlix
