// The record stage of the streaming engine: one line of the block log as views into the
// line (no copy), with the derived hour and first path segment. This is the one place a
// record exists during a streaming run: a filter (e.g. a time window) or an observer
// (e.g. a timeline) sees a RecordView before it is counted.
// Pure functions; any thread. Nothing throws but v4_text (allocation).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_cc/input/field_scanner.h"

namespace orvenlix {

struct RecordView {
    std::string_view time, action, type, ip, reason, url, ua;  // trimmed columns
    std::string_view seg;                                      // first path segment of url without "/" (empty for "/")
    std::int8_t hour = -1;                                     // -1..23
    bool ascii = false;                                        // no byte of the line is 0x80 or above
    bool ip_is_v4 = false;                                     // ip is a dotted IPv4 text in its one canonical form ...
    std::uint32_t ip_v4 = 0;                                   // ... with this value
};

// Whether `s` is a dotted IPv4 text in its one canonical form (four numbers 0..255, no
// leading zeros), which its 32-bit value `out` gives back exactly.
bool canonical_v4(std::string_view s, std::uint32_t& out) noexcept;

// The dotted text of the IPv4 value `v` (the canonical form).
std::string v4_text(std::uint32_t v);

// Builds the record of a line (without its line end). False for a blank line, which is no
// record.
bool read_record(std::string_view line, RecordView& out) noexcept;
// The same for a line a FieldScanner has split.
bool read_record(const ScannedLine& line, RecordView& out) noexcept;

}  // namespace orvenlix
