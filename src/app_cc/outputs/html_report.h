// The report as one self-contained HTML page: the overview cards and conclusion, every chart
// (inline SVG) and table of the desktop's eight tabs with the same figures, orders, texts
// and colours (the unbounded tables capped, the cap stated), the IP table sortable by each
// column and filterable by text with a little inline script, and optionally the block-list summary and the attack timeline.
// No external resource of any kind: a Content-Security-Policy forbids every fetch. Every
// text from the log is escaped (html_escape: control characters as visible escapes, bytes
// that are not UTF-8 as U+FFFD). Table cells do not wrap; long texts are cut, whole on
// hover. Printed (A4), long tables show their first 50 rows and say how many more there are.
// Pure functions over their arguments; any thread. write_html_report throws what
// write_replacing throws (std::system_error); nothing else throws beyond allocation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app_cc/rules/allowlist.h"
#include "app_cc/report/analysis_report.h"
#include "app_cc/outputs/blocklist.h"
#include "app_cc/report/timeline.h"

namespace orvenlix {

inline constexpr std::size_t HTML_TABLE_ROWS = 5000;

struct HtmlReportOptions {
    std::vector<std::string> inputs;  // the analysed logs, shown in the heading
    std::string generated;            // when it was made, as the caller words it ("" leaves it out)
    // Rows of each unbounded table (IP details, block types, review list): the first ones by
    // count, with the cap stated on the page.
    std::size_t table_rows = HTML_TABLE_ROWS;
    const Allowlist* allow = nullptr;           // marks allowlisted sources in the IP table
    const Blocklist* blocklist = nullptr;       // adds the block-list summary
    std::string blocklist_format;               // its format key
    std::string blocklist_path;                 // where it was written
    const TimelineSummary* timeline = nullptr;  // adds the timeline
    int refresh_seconds = 0;                    // > 0: the page reloads itself this often
};

std::string html_report_text(const AnalysisReport& report, const HtmlReportOptions& options);
void write_html_report(const AnalysisReport& report, const HtmlReportOptions& options,
                       const std::filesystem::path& path);

}  // namespace orvenlix
