// The first and last date of the records counted: a record's date is the first ten code
// points of its time text, and dates compare as bytes (the report's date_min / date_max).
// A value type; one thread per instance. Allocation failures only.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "app_cc/rules/text_utils.h"

namespace orvenlix {

class DateSpan {
public:
    // Counts a record's (trimmed) time text; an empty one has no date.
    void add(std::string_view time) {
        if (time.empty()) return;
        // Most records fall on the day of the one before: its first ten bytes, when they
        // were ten ASCII code points, settle it at once.
        if (last_day_.size() == 10 && time.size() >= 10 && std::memcmp(time.data(), last_day_.data(), 10) == 0) return;
        const std::string_view d = time.size() <= 10 ? time : cut_code_points(time, 10);
        last_day_.assign(d);
        add_date(d);
    }
    // Counts the dates of `other` too.
    void merge(const DateSpan& other) {
        if (other.first_.empty()) return;
        add_date(other.first_);
        add_date(other.last_);
    }
    // Empty when no record had a date (a date is never empty).
    const std::string& first() const noexcept { return first_; }
    const std::string& last() const noexcept { return last_; }

private:
    void add_date(std::string_view d) {
        if (first_.empty()) {
            first_ = last_ = d;
        } else if (d < first_) {
            first_ = d;
        } else if (d > last_) {
            last_ = d;
        }
    }
    std::string first_, last_;
    std::string last_day_;  // the date of the last time text that was looked at
};

}  // namespace orvenlix
