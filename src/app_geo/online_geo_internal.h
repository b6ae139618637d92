// Test seam of the online client: the parser of one batch answer, for the unit tests and
// the fuzz harness. Not part of the client's interface. Any thread.
// Throws GeoError: ONLINE_UNPARSABLE for a body that is not JSON or nested deeper than
// JSON_MAX_DEPTH, another message for JSON that is not an array or object of objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_geo/geo_types.h"

namespace orvenlix::detail {

// Turns a response body into records, filed under each item's "query" or else the asked
// address at the same position. A member that is not text counts as absent.
GeoMap parse_batch_answer(std::string_view body, const std::vector<std::string>& ips);

}  // namespace orvenlix::detail
