/*
 * Checks how time bounds are read from text and how a window built from two of them sorts log
 * timestamps. parse_time_bound turns a date or a minute-precision time into seconds;
 * TimeWindow::from_texts takes a since and an until text; check then reports each log time as
 * inside, outside or unreadable.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_cc/input/time_window.h"

namespace orvenlix {
namespace {

TEST(TimeWindow, ParsesBounds) {
    // Other bounds are offsets in seconds from this day: 10:00:30 is 10·3600 + 30 = 36030.
    const std::int64_t day = parse_time_bound("2026-09-21");
    const std::pair<std::string, std::int64_t> good[] = {
        {"2026-09-21T00:00", day},
        {"2026-09-21 10:00", day + 36000},
        {"2026-09-21T10:00:30", day + 36030},
        {"2026-09-22", day + 86400},
        {"2024-02-29", parse_time_bound("2024-03-01") - 86400},
    };
    for (const auto& [text, want] : good) EXPECT_EQ(parse_time_bound(text), want) << text;
    // A bound needs two-digit fields, a real calendar day, hours below 24 and no zone or trailing
    // text.
    for (std::string bad : {"", "2026-9-21", "2026-09-21T", "2026-09-21T10", "2026-09-21T10:00Z",
                            "2026-09-21T10:00+08:00", "2026-02-30", "2026-09-21T24:00", "21.09.2026", "2026-09-21x"})
        EXPECT_THROW(parse_time_bound(bad), std::invalid_argument) << bad;
    // The until bound must come strictly after since; equal or reversed bounds throw.
    EXPECT_THROW(TimeWindow::from_texts("2026-09-21", "2026-09-21"), std::invalid_argument);
    EXPECT_THROW(TimeWindow::from_texts("2026-09-22", "2026-09-21"), std::invalid_argument);
}

TEST(TimeWindow, SinceInclusiveUntilExclusiveAndUnreadable) {
    const TimeWindow w = TimeWindow::from_texts("2026-09-21T10:00", "2026-09-21T11:00");
    // Log times may carry seconds, fractions and a zone offset, but a bare date, which is a valid
    // bound, cannot be checked.
    const std::pair<std::string, TimeCheck> cases[] = {
        {"2026-09-21 09:59:59", TimeCheck::outside},    {"2026-09-21 10:00:00", TimeCheck::inside},
        {"2026-09-21 10:00", TimeCheck::inside},        {"2026-09-21T10:30:00.250+08:00", TimeCheck::inside},
        {"2026-09-21 10:59:59.999", TimeCheck::inside}, {"2026-09-21 11:00:00", TimeCheck::outside},
        {"2026-09-20 10:30:00", TimeCheck::outside},    {"", TimeCheck::unreadable},
        {"2026-09-21", TimeCheck::unreadable},          {"yesterday 10:30", TimeCheck::unreadable},
        {"2026-09-21 10:61:00", TimeCheck::unreadable}, {"2026-09-21 10:30:00junk", TimeCheck::unreadable},
        {"2026-09-21 10:59:60", TimeCheck::inside},  // a leap second: read as :59
        {"2026-09-21 10:59:61", TimeCheck::unreadable},
    };
    for (const auto& [time, want] : cases) EXPECT_EQ(w.check(time), want) << time;
    // Second 60 reads as the same value as second 59 of that minute.
    std::int64_t leap = 0, last = 0;
    ASSERT_TRUE(read_log_time("2016-12-31 23:59:60", leap));
    ASSERT_TRUE(read_log_time("2016-12-31 23:59:59", last));
    EXPECT_EQ(leap, last);

    // An empty until text leaves the window open at the end.
    const TimeWindow open_end = TimeWindow::from_texts("2026-09-21", "");
    EXPECT_EQ(open_end.check("2099-01-01 00:00:00"), TimeCheck::inside);
    EXPECT_EQ(open_end.check("2026-09-20 23:59:59"), TimeCheck::outside);
    EXPECT_EQ(TimeWindow().check("garbage"), TimeCheck::inside);  // no window: nothing is dropped
}

}  // namespace
}  // namespace orvenlix
