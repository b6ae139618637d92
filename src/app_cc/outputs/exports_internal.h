// The JSON export's writer of the per-IP rows, shared with the writer that rewrites a
// followed log's JSON from its changed rows (spliced_json.h): one writer, so both files are
// the same bytes. A writer is used by one thread at a time (any thread); allocation
// failures only.
#pragma once

#include <string>
#include <string_view>

#include "app_cc/outputs/text_buffer.h"
#include "app_cc/report/analysis_report.h"

namespace orvenlix::detail {

// `prefix` and the last text given as a JSON string: rows that share a place give the same
// view of the same text (a located place is shared, an unknown one is a constant), made
// once. The views must stay valid and unchanged while the memo is used.
class QuotedMemo {
public:
    explicit QuotedMemo(std::string_view prefix);
    // The prefix and `text` quoted; valid until the next call.
    std::string_view of(std::string_view text);

private:
    std::size_t prefix_;
    std::string_view last_{nullptr, 0};
    std::string quoted_;
};

// Writes rows of the per-IP table as members of ip_stats (two levels in: the report's
// object, then ip_stats), with the export's layout. It remembers the last place texts it
// quoted: the rows given to one writer must keep their places alive and unchanged while
// it is used (one writer per run of rows of one report).
class JsonRowWriter {
public:
    // The separators export_json puts before the first row and between two rows.
    static constexpr std::string_view FIRST = "\n    ", BETWEEN = ",\n    ";

    // Appends `before` (a separator, or nothing), then `"ip": {…}`.
    void row(TextBuffer& out, std::string_view ip, const IpSummary& s, std::string_view before = {});

private:
    QuotedMemo country_{",\n      \"country\": "}, province_{",\n      \"province\": "}, city_{",\n      \"city\": "},
        isp_{",\n      \"isp\": "};
};

}  // namespace orvenlix::detail
