// The JSON export's writer of one per-IP row, shared with the writer that rewrites a
// followed log's JSON from its changed rows (spliced_json.h): one writer, so both files are
// the same bytes. Any thread; allocation failures only.
#pragma once

#include <string>
#include <string_view>

#include "app_cc/report/analysis_report.h"

namespace orvenlix::detail {

// Appends the row of source `ip` as a member of ip_stats, as the JSON export writes it:
// the separator before it ("\n    " for the first row, ",\n    " for the others), then
// `"ip": {…}` indented two levels in.
void ip_row(std::string& out, std::string_view ip, const IpSummary& s, bool first);

}  // namespace orvenlix::detail
