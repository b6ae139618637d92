// The analysis core's entry points: parse a block log (or build the built-in sample) and
// run the analysis that annotates every record and aggregates the report.
// Threads: any one thread per call; no state is kept between calls. The report's stages
// may use a helper thread for the length of the call; callbacks run on the calling thread.
// Throws: parse_log the platform's file errors (std::system_error), InputError and
// std::length_error (a line of more than 4 GiB);
// analyze whatever the geolocation service or the progress callback throws; _aggregate
// std::invalid_argument for records not labelled as analyze labels them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app_cc/report/analysis_report.h"
#include "app_geo/geo_types.h"
#include "app_cc/input/log_record.h"

namespace orvenlix {

// Parses a block log file (ParsedLog: log_record.h), held whole in memory: gzip and zstd
// files are decompressed, invalid UTF-8 is replaced; every non-blank line gives a record.
// (The streaming engine, engine.h, reads logs of any size without holding them.)
ParsedLog parse_log(const std::filesystem::path& path);
// The ten records of SAMPLE_LOG (views into the constant) and no errors.
ParsedLog sample_records();

// Locates (when geo is given), annotates `records` in place and aggregates the report.
// `records` as parse_log and sample_records make them (no TAB in a column).
AnalysisReport analyze(std::vector<LogRecord>& records, GeoLocator* geo = nullptr,
                       const ProgressCallback& progress = {});

// region_scope under a guard: any failure of the rule gives Scope::unknown.
Scope _scope_from_info(const GeoInfo* info) noexcept;

// The report of records labelled as analyze labels them; ip_count holds the records per
// non-empty IP in first-seen order (as analyze builds it). The records are counted as the
// streaming engine counts a log's lines, by the same tally and report stages: a source's
// place (and so its scope) is the one its records carry, and the methods, targets and
// verdicts are those the rules give each record's columns from that place and the source's
// count, which are the labels analyze wrote: a record labelled otherwise (by hand, or not
// at all) is refused with std::invalid_argument, never counted under other labels.
AnalysisReport _aggregate(const std::vector<LogRecord>& records, const CountMap& ip_count);

}  // namespace orvenlix
