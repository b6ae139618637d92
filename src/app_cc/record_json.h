// One analysed record as one line of JSON (NDJSON, for log platforms): an object with the
// keys time, action, type, ip, reason, url, ua, method, target, verdict, scope, country,
// province, city, isp (texts) and nat_risk (boolean), in this order, ended by LF. Always
// valid JSON: invalid UTF-8 is replaced by U+FFFD, control characters are escaped.
// Pure functions; any thread. Allocation failures only.
#pragma once

#include <string>

#include "log_record.h"

namespace orvenlix {

// Appends the record's line (with its LF) to `out`.
void append_record_json(std::string& out, const LogRecord& record);

}  // namespace orvenlix
