// Test seam of the text helpers (text_utils.h): the piecewise case mapping that
// to_lower_full uses for texts over 256 MiB, with a piece size small enough to check.
// Not part of the core's interface. Any thread; throws std::runtime_error when ICU fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvenlix::detail {

// to_lower_full with pieces of at most `piece` bytes.
std::string to_lower_full_in_pieces(std::string_view s, std::size_t piece);

}  // namespace orvenlix::detail
