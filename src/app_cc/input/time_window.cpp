/*
 * Parses the log's local date-times and the --since/--until bounds into seconds counted as if UTC,
 * and judges a record's time against the half-open window. read_date and the clock readers check
 * every field's digits and range before days_from_civil turns the date into a day count, so only
 * real dates and times give a number. Record times may carry a leap second and a fraction or zone
 * after the time, but bounds accept neither. The window keeps two optional bounds and reads a
 * record's time only when check is called.
 */
#include "app_cc/input/time_window.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orvenlix {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // Counts the year from March so the leap day falls at its end. For 1970-01-01, y becomes 1969,
    // era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits starting at `at`; false when the text is too short or any of
// those bytes is not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) noexcept {
    out = 0;
    if (s.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}

bool valid_date(unsigned y, unsigned m, unsigned d) noexcept {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "YYYY-MM-DD" at the start of s.
bool read_date(std::string_view s, std::int64_t& days) noexcept {
    unsigned y, m, d;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
        !digits(s, 8, 2, d) || !valid_date(y, m, d))
        return false;
    days = days_from_civil(y, m, d);
    return true;
}

// "HH:MM[:SS]" from s[at]; `end` is where it stops.
bool read_clock(std::string_view s, std::size_t at, std::int64_t& secs, std::size_t& end) noexcept {
    unsigned h, mi, sec = 0;
    // Hours and minutes must be two digits each and in range; the seconds stay optional, and
    // unlike a log time a bound rejects :60.
    if (s.size() < at + 5 || s[at + 2] != ':' || !digits(s, at, 2, h) || !digits(s, at + 3, 2, mi) || h > 23 || mi > 59)
        return false;
    end = at + 5;
    if (s.size() > end && s[end] == ':') {
        if (!digits(s, end + 1, 2, sec) || sec > 59) return false;
        end += 3;
    }
    secs = h * 3600 + mi * 60 + sec;
    return true;
}

}  // namespace

bool read_log_time_tail(std::string_view tail, int& second) noexcept {
    second = 0;
    std::size_t end = 0;
    // Seconds are optional; without them `second` stays 0 and the check below looks at the first
    // byte of the tail.
    if (!tail.empty() && tail[0] == ':') {
        unsigned sec;
        if (!digits(tail, 1, 2, sec) || sec > 60) return false;
        second = static_cast<int>(std::min(sec, 59u));  // a leap second (:60) is read as :59
        end = 3;
    }
    // Only the one byte right after the time is checked; whatever follows it, such as the rest of
    // a fraction or a zone, is never read.
    if (end < tail.size()) {
        const char c = tail[end];
        if (c != '.' && c != ',' && c != ' ' && c != '+' && c != '-' && c != 'Z') return false;
    }
    return true;
}

bool read_log_time(std::string_view text, std::int64_t& seconds) noexcept {
    std::int64_t days;
    unsigned h, mi;
    int sec;
    // The layout is fixed: separator at 10, hours at 11, minutes at 14, so the tail starts at 16.
    if (!read_date(text, days) || text.size() < 16 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
        !digits(text, 11, 2, h) || !digits(text, 14, 2, mi) || h > 23 || mi > 59 ||
        !read_log_time_tail(text.substr(16), sec))
        return false;
    seconds = days * 86400 + h * 3600 + mi * 60 + sec;
    return true;
}

std::int64_t parse_time_bound(std::string_view text) {
    std::int64_t days, secs = 0;
    std::size_t end = 10;
    // Either the date alone (midnight) or a date, a separator and a clock that ends exactly at the
    // text's end; any trailing text fails. For example "1970-01-02 00:00:30" gives 86400+30 =
    // 86430.
    const bool ok = read_date(text, days) &&
                    (text.size() == 10 ||
                     ((text[10] == ' ' || text[10] == 'T') && read_clock(text, 11, secs, end) && end == text.size()));
    if (!ok)
        throw std::invalid_argument("not a local date or date-time (YYYY-MM-DD[THH:MM[:SS]]): " + std::string(text));
    return days * 86400 + secs;
}

TimeWindow::TimeWindow(std::optional<std::int64_t> since, std::optional<std::int64_t> until)
    : since_(since), until_(until) {
    // Equal bounds are rejected too, because [since, until) would then hold no second.
    if (since_ && until_ && *since_ >= *until_)
        throw std::invalid_argument("the time window is empty (since >= until)");
}

TimeWindow TimeWindow::from_texts(std::string_view since, std::string_view until) {
    std::optional<std::int64_t> s, u;
    if (!since.empty()) s = parse_time_bound(since);
    if (!until.empty()) u = parse_time_bound(until);
    return TimeWindow(s, u);
}

TimeCheck TimeWindow::check(std::string_view record_time) const noexcept {
    // An unbounded window never parses the time, so unreadable records also count as inside.
    if (!bounded()) return TimeCheck::inside;
    std::int64_t t;
    if (!read_log_time(record_time, t)) return TimeCheck::unreadable;
    // since is inclusive and until exclusive.
    if (since_ && t < *since_) return TimeCheck::outside;
    if (until_ && t >= *until_) return TimeCheck::outside;
    return TimeCheck::inside;
}

}  // namespace orvenlix
