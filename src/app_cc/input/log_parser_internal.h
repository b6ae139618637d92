// The parser's inner pieces (log_parser.h), shared with the record views and the records
// pass of the core and with the parser's checks. Not part of the core's interface.
// Threads: any; parse_log_text_cut uses one helper thread for the length of the call when
// it splits. Nothing throws beyond allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app_cc/input/log_record.h"

namespace orvenlix::detail {

// The URL's first path segment without the leading "/" as a view into `url` (empty for
// "/"): the piece _url_first_seg puts behind its "/".
std::string_view url_first_seg_view(std::string_view url) noexcept;
// The same a byte at a time (url_first_seg_view looks for the segment's end 16 bytes a step
// where SSE2 is there; its checks compare the two).
std::string_view url_first_seg_view_bytewise(std::string_view url) noexcept;

// parse_log_text with the text split for two threads at the first line that starts after
// byte `cut` (cut >= text.size(): one thread). parse_log_text splits big texts in the
// middle; this lets the caller pick the place (or keep to one thread).
ParsedLog parse_log_text_cut(std::string text, std::size_t cut);

}  // namespace orvenlix::detail
