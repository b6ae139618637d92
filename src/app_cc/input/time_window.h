// Reading the log's local times, and the analysis window of --since/--until: a bound is an
// ISO 8601 date ("2026-09-21", midnight) or date-time ("2026-09-21T10:00", "2026-09-21
// 10:00:30"; "T" or a blank), local time as the log writes it, without a zone. `since` is
// inclusive, `until` exclusive. A record's time is judged inside, outside or unreadable.
// Pure functions and a value type; any thread. parse_time_bound and TimeWindow's
// constructor throw std::invalid_argument for a bad bound or an empty window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvenlix {

// Seconds since 1970-01-01 00:00:00 (as if UTC) of a log time "YYYY-MM-DD HH:MM[:SS]" ("T"
// may stand for the blank). After the minute or the seconds the text ends or goes on with a
// fraction, a blank or a zone, which are ignored (the log's times are local). A leap second
// (:60) is read as :59. False for anything else, impossible dates and times included.
bool read_log_time(std::string_view text, std::int64_t& seconds) noexcept;

// What may follow the minute of a log time (the part after "YYYY-MM-DD HH:MM"): nothing,
// ":SS", and then a fraction, a blank or a zone; `second` gets SS (0 without; a leap
// second, 60, reads as 59). For readers
// that reuse the minute of the previous, equal-prefixed time.
bool read_log_time_tail(std::string_view tail, int& second) noexcept;

// A bound of the window in the same seconds. Throws std::invalid_argument.
std::int64_t parse_time_bound(std::string_view text);

enum class TimeCheck : std::uint8_t { inside, outside, unreadable };

class TimeWindow {
public:
    // No bound: every record is inside, unreadable ones too.
    TimeWindow() = default;
    // Throws std::invalid_argument when since >= until.
    TimeWindow(std::optional<std::int64_t> since, std::optional<std::int64_t> until);
    // From the console's texts (either may be empty: no bound). Throws std::invalid_argument.
    static TimeWindow from_texts(std::string_view since, std::string_view until);

    bool bounded() const noexcept { return since_ || until_; }
    TimeCheck check(std::string_view record_time) const noexcept;

private:
    std::optional<std::int64_t> since_, until_;
};

}  // namespace orvenlix
