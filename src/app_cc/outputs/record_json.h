// One analysed record as one line of JSON (NDJSON, for log platforms): an object with the
// keys time, action, type, ip, reason, url, ua, method, target, verdict, scope, country,
// province, city, isp (texts), nat_risk (boolean) and source (text: which firewall's log the
// record came from), in this order, ended by LF. Always
// valid JSON: invalid UTF-8 is replaced by U+FFFD, control characters are escaped.
// Pure functions; any thread. Allocation failures only.
#pragma once

#include <string>
#include <string_view>

#include "app_cc/input/log_record.h"

namespace orvenlix {

// Appends the record's line (with its LF) to `out`; `source` names the firewall.
void append_record_json(std::string& out, const LogRecord& record, std::string_view source);

}  // namespace orvenlix
