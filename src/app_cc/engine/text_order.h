// The order of a list of texts as text (byte by byte, as std::string's < orders them), for
// lists long enough that comparing whole strings at every step of a sort is the cost.
// Pure function; any thread. Throws std::bad_alloc only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvenlix {

// The positions of `texts` sorted by their texts; equal texts keep their list order.
// Sorts 16-byte prefixes held as two big-endian numbers and compares whole texts only where
// two prefixes are equal, so that addresses (at most 15 bytes as dotted IPv4) are ordered
// by numbers alone.
std::vector<std::uint32_t> text_order(const std::vector<std::string>& texts);

}  // namespace orvenlix
