// The block-log parser's building blocks, next to parse_log/sample_records (analysis.h):
// splitting a line into its seven fields, the hour of a time text and the first path
// segment of a URL, and parsing text already in memory.
// Pure functions; any thread (parsing a big text uses one helper thread for the length of
// the call). Throws: make_record and the parsers std::length_error for a line of more than
// 4 GiB; the others nothing beyond allocation.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app_cc/input/log_record.h"

namespace orvenlix {

// Removes trailing CR/LF, splits at every TAB and pads or cuts to exactly seven fields.
// The fields are views into `line`.
std::array<std::string_view, 7> _split_row(std::string_view line) noexcept;

// The hour 0..23 of the leftmost "(\d{1,2}):\d{2}" (any decimal digits; clamped to 23),
// or -1 when there is none.
int _extract_hour(std::string_view ts) noexcept;

// "/" followed by the first non-empty "/"-separated piece of the URL before its first "?",
// or "/".
std::string _url_first_seg(std::string_view url);

// Builds a record from a line's seven (untrimmed) fields. Throws std::length_error for
// a line of more than 4 GiB.
LogRecord make_record(const std::array<std::string_view, 7>& fields);

// Parses raw file bytes (any encoding errors replaced) as parse_log does.
ParsedLog parse_log_bytes(std::string_view bytes);
// Parses already decoded (valid UTF-8) text, taking ownership of it.
ParsedLog parse_log_text(std::string text);

}  // namespace orvenlix
