// Guards for JSON read from outside (the metadata file, the settings file, the online
// service's answers): a nesting limit checked before the parser sees the text, so a
// deeply nested document is refused instead of exhausting the stack.
// Any thread. Nothing here throws.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvenlix {

// Deepest nesting any JSON document of this program needs (the answers nest 2 levels).
inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// True when no array or object of `text` is nested deeper than `max_depth` levels.
// Brackets inside strings do not count. The text need not be valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH) noexcept;

}  // namespace orvenlix
