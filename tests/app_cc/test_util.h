// Helpers of the analysis core's tests (what the console's tests share with them lives in
// tests/support).
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/input/log_parser.h"
#include "app_cc/report/analysis_report.h"
#include "app_cc/report/timeline.h"
#include "test_files.h"
#include "varied_log.h"

namespace orvenlix::test {

// Parses lines joined by LF (the records point into the returned ParsedLog).
inline ParsedLog parse_lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (auto& l : lines) text += l + "\n";
    return parse_log_text(std::move(text));
}

// Scratch files and generated logs: the shared ones of tests/support.
using ::orvenlix::testing::read_file;
using ::orvenlix::testing::TempDir;
using ::orvenlix::testing::varied_log;
using ::orvenlix::testing::write_file;

// Everything a summary says, as one text.
inline std::string summary_text(const TimelineSummary& s) {
    std::string t = "records " + std::to_string(s.records) + " unreadable " + std::to_string(s.unreadable) +
                    " median " + std::to_string(s.median) + " threshold " + std::to_string(s.threshold) + " peak " +
                    s.peak_minute + " " + std::to_string(s.peak) + " other " + std::to_string(s.other_types) + "\n";
    for (const std::string& type : s.types) t += type + ",";
    t += "\n";
    for (const TimelineMinute& m : s.minutes) {
        t += m.minute + " " + std::to_string(m.index) + " " + std::to_string(m.total) + ":";
        for (std::int64_t n : m.by_type) t += " " + std::to_string(n);
        t += "\n";
    }
    for (const AttackWindow& w : s.windows) {
        t += w.start + "-" + w.end + " " + std::to_string(w.total) + " " + w.peak_minute + " " + std::to_string(w.peak);
        for (const auto& [name, n] : w.top_sources) t += " " + name + "=" + std::to_string(n);
        t += "\n";
    }
    return t;
}

// Each per-IP row's count, by its source.
inline std::map<std::string, std::int64_t> row_counts(const std::vector<std::pair<std::string, IpSummary>>& rows) {
    std::map<std::string, std::int64_t> m;
    for (const auto& [ip, row] : rows) m[ip] = row.count;
    return m;
}

}  // namespace orvenlix::test
