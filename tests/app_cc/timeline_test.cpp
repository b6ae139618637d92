#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_cc/input/log_parser.h"
#include "planted_bursts_log.h"
#include "app_cc/report/timeline.h"
#include "test_util.h"

namespace orvenlix {
namespace {

TEST(Timeline, ReadsMinutes) {
    const std::pair<std::string, std::string> good[] = {
        {"2026-09-21 02:11:05", "2026-09-21 02:11"},         {"2026-09-21T02:11", "2026-09-21 02:11"},
        {"2024-02-29 23:59:59.5+08:00", "2024-02-29 23:59"}, {"1969-12-31 23:59", "1969-12-31 23:59"},
        {"2000-03-01 00:00Z", "2000-03-01 00:00"},
    };
    for (const auto& [in, want] : good) {
        std::int64_t m = 0;
        ASSERT_TRUE(timeline_minute(in, m)) << in;
        EXPECT_EQ(minute_text(m), want) << in;
    }
    for (std::string bad :
         {"", "2026-09-21", "2026-09-21 2:11:05", "2026-13-01 00:00", "2025-02-29 00:00", "2026-09-21 24:00",
          "2026-09-21 23:60", "21/09/2026 02:11", "2026-09-21 02:119", "２０２６-09-21 02:11"}) {
        std::int64_t m = 0;
        EXPECT_FALSE(timeline_minute(bad, m)) << bad;
    }
}

std::string planted_log() { return test::planted_bursts_log(); }

TEST(Timeline, FindsThePlantedBursts) {
    const ParsedLog parsed = parse_log_text(planted_log());
    Timeline whole, first, second;
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        const auto& r = parsed.records[i];
        whole.add(r.time(), r.type(), r.ip());
        (i < parsed.records.size() / 3 ? first : second).add(r.time(), r.type(), r.ip());
    }
    first.merge(second);
    Timeline copied = first;  // copies keep every count
    std::vector<std::string_view> names;
    for (const auto& r : parsed.records) names.push_back(r.ip());
    for (const Timeline* t : {&whole, &copied}) {
        const TimelineSummary s = t->summary({}, names);
        EXPECT_EQ(s.unreadable, 1);
        EXPECT_EQ(s.records, 60 * 2 + 5 * 48 + 38);
        EXPECT_EQ(s.types, (std::vector<std::string>{"ua", "iplist", "challenge"}));
        EXPECT_EQ(s.minutes.size(), 60u);
        EXPECT_EQ(s.median, 2.0);
        EXPECT_EQ(s.threshold, 10);
        EXPECT_EQ(s.peak, 50);
        EXPECT_EQ(s.peak_minute, "2026-09-21 10:20");
        ASSERT_EQ(s.windows.size(), 2u);
        const AttackWindow& a = s.windows[0];
        EXPECT_EQ(a.start, "2026-09-21 10:20");
        EXPECT_EQ(a.end, "2026-09-21 10:24");
        EXPECT_EQ(a.minutes, 5);
        EXPECT_EQ(a.total, 250);
        ASSERT_GE(a.top_sources.size(), 2u);
        EXPECT_EQ(a.top_sources[0], (std::pair<std::string, std::int64_t>{"6.6.6.6", 150}));
        EXPECT_EQ(a.top_sources[1], (std::pair<std::string, std::int64_t>{"7.7.7.7", 90}));
        const AttackWindow& b = s.windows[1];
        EXPECT_EQ(b.start, "2026-09-21 10:40");
        EXPECT_EQ(b.end, "2026-09-21 10:40");
        EXPECT_EQ(b.peak, 40);
        EXPECT_EQ(b.top_sources[0].first, "8.8.8.8");
        EXPECT_EQ(s.minutes[22].by_type, (std::vector<std::int64_t>{1, 1, 48}));
    }
    // Without names the sources show by their hash.
    char unnamed[24];
    std::snprintf(unnamed, sizeof unnamed, "#%016llx", static_cast<unsigned long long>(source_hash("8.8.8.8")));
    EXPECT_EQ(whole.summary().windows[1].top_sources[0].first, unnamed);
}

// Timelines counted on three threads, their counts taken into one after each piece of a
// log, give the summary that merging their whole timelines in order gives: the same types in
// the same order (new types come in every piece, in each part in another order, more than
// the columns shown and more than a minute keeps in place, with equal totals at the columns'
// cut), counts, windows and top sources. The parts count on after each taking.
TEST(Timeline, CountsTakenAfterEachPieceAreTheWholeMerge) {
    const ParsedLog parsed = parse_log_text(planted_log());
    const std::size_t n = parsed.records.size();
    std::vector<std::string_view> names;
    for (const auto& r : parsed.records) names.push_back(r.ip());
    const std::size_t pieces = 5;
    // New types per piece: up to 25 (more than the 16 looked for in turn), and up to 60, so
    // that types past the 16 are put in another order and then found again.
    for (const std::size_t step : {5u, 12u}) {
        SCOPED_TRACE(step);
        std::mt19937 rng(11);
        Timeline parts[3], whole[3], taken;
        const std::vector<Timeline*> part_list{&parts[0], &parts[1], &parts[2]};
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            const std::size_t types = step * (piece + 1);
            for (std::size_t i = piece * n / pieces; i < (piece + 1) * n / pieces; ++i) {
                const auto& r = parsed.records[i];
                const std::size_t k = (i * 7 + rng() % 2) % types;
                const std::string type = "k" + std::to_string(k);
                // (a type new in this piece is counted by one part only, by all of them later)
                const std::size_t p = k + step >= types ? k % 3 : rng() % 3;
                parts[p].add(r.time(), type, r.ip());
                whole[p].add(r.time(), type, r.ip());
            }
            taken.take_counts(part_list);
            Timeline merged;
            for (const Timeline& w : whole) merged.merge(w);
            const std::string want = test::summary_text(merged.summary({}, names));
            ASSERT_EQ(test::summary_text(taken.summary({}, names)), want) << "after piece " << piece;
            ASSERT_EQ(test::summary_text(Timeline(taken).summary({}, names)), want) << "a copy, after piece " << piece;
            for (const Timeline& p : parts) EXPECT_EQ(p.summary().records, 0) << "after piece " << piece;
        }
        if (step == 5) {
            EXPECT_EQ(taken.summary().other_types, 25u - TIMELINE_TYPE_COLUMNS);
        }
        EXPECT_GT(taken.summary().other_types + TIMELINE_TYPE_COLUMNS, 16u * (step / 5));
        EXPECT_EQ(taken.summary().windows.size(), 2u);
    }
}

// A type past the 16 looked for in turn, after the merged timeline put its types in another
// order, is still found: its later records add to its one column.
TEST(Timeline, ATypeTakenAfterTheTypesWereReorderedIsFoundAgain) {
    Timeline a, b, taken;
    const std::vector<Timeline*> parts{&a, &b};
    const char* const time = "2026-09-20 10:00:00";
    for (int i = 0; i < 20; ++i) b.add(time, "x" + std::to_string(i), "1.1.1.1");
    taken.take_counts(parts);
    a.add(time, "x19", "1.1.1.1");  // (the first part now names x19 first: the order changes)
    a.add(time, "y0", "1.1.1.1");
    taken.take_counts(parts);
    for (int k = 0; k < 100; ++k) a.add(time, "x18", "1.1.1.1");
    taken.take_counts(parts);
    const TimelineSummary s = taken.summary();
    EXPECT_EQ(s.other_types, 21u - TIMELINE_TYPE_COLUMNS);
    const auto x18 = std::find(s.types.begin(), s.types.end(), "x18");
    ASSERT_NE(x18, s.types.end());
    EXPECT_EQ(s.minutes.front().by_type[static_cast<std::size_t>(x18 - s.types.begin())], 101);
}

// Names handed in on demand: only the windows' candidates are asked for, none without a
// window, and the first name given for a hash wins, as with a list of names.
TEST(Timeline, NamesAskedOnlyForTheCandidates) {
    const ParsedLog parsed = parse_log_text(planted_log());
    Timeline t, quiet;
    for (const auto& r : parsed.records) t.add(r.time(), r.type(), r.ip());
    quiet.add("2026-09-21 10:00:00", "ua", "1.1.1.1");
    std::vector<std::string_view> names;
    for (const auto& r : parsed.records) names.push_back(r.ip());
    std::size_t asked = 0, calls = 0;
    const Timeline::SourceNames namer = [&](std::unordered_map<std::uint64_t, std::string>& wanted) {
        ++calls;
        asked += wanted.size();
        for (std::string_view name : names)
            if (auto f = wanted.find(source_hash(name)); f != wanted.end() && f->second.empty()) f->second = name;
    };
    EXPECT_EQ(test::summary_text(t.summary_named_by({}, namer)), test::summary_text(t.summary({}, names)));
    EXPECT_EQ(calls, 1u);
    EXPECT_GT(asked, 0u);
    EXPECT_LT(asked, 20u);  // (the log has more sources than that)
    EXPECT_EQ(quiet.summary_named_by({}, namer).windows.size(), 0u);
    EXPECT_EQ(calls, 1u);
}

TEST(Timeline, TopSourcesTiesAtTheCutGoByName) {
    Timeline t;
    for (int minute = 0; minute < 20; ++minute)
        t.add("2026-09-21 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute), "ua", "9.9.9.9");
    for (const char* ip : {"5.5.5.5", "3.3.3.3", "4.4.4.4", "1.1.1.1", "2.2.2.2", "6.6.6.6"})
        for (int i = 0; i < 4; ++i) t.add("2026-09-21 10:05:30", "ua", ip);
    TimelineOptions o;
    o.top_sources = 3;
    const auto s = t.summary(o, {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5", "6.6.6.6", "9.9.9.9"});
    ASSERT_EQ(s.windows.size(), 1u);
    EXPECT_EQ(s.windows[0].top_sources,
              (std::vector<std::pair<std::string, std::int64_t>>{{"1.1.1.1", 4}, {"2.2.2.2", 4}, {"3.3.3.3", 4}}));
}

// A minute of many sources, each coming back at random through the minute (so that the
// sources counted so far are merged with later ones many times), counts every source as a
// plain count does, read whole or merged from two halves.
TEST(Timeline, BusyMinuteCountsEverySource) {
    std::vector<std::string> ips;
    std::map<std::string, std::int64_t> want;
    std::mt19937 rng(7);
    for (int i = 0; i < 6000; ++i) {
        const unsigned n = rng() % 700;
        ips.push_back("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250));
        ++want[ips.back()];
    }
    Timeline whole, first, second;
    for (int minute = 0; minute < 20; ++minute)
        for (Timeline* t : {&whole, &first})
            t->add("2026-09-21 09:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute), "ua", "9.9.9.9");
    for (std::size_t i = 0; i < ips.size(); ++i) {
        whole.add("2026-09-21 10:00:30", "ua", ips[i]);
        (i < 2500 ? first : second).add("2026-09-21 10:00:30", "ua", ips[i]);
    }
    first.merge(second);
    std::vector<std::pair<std::string, std::int64_t>> ranked(want.begin(), want.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string_view> names(ips.begin(), ips.end());
    TimelineOptions o;
    o.top_sources = ranked.size();
    for (const Timeline* t : {&whole, &first}) {
        const TimelineSummary s = t->summary(o, names);
        ASSERT_EQ(s.windows.size(), 1u);
        EXPECT_EQ(s.windows[0].total, 6000);
        EXPECT_EQ(s.windows[0].top_sources, ranked);
    }
}

TEST(Timeline, QuietLogHasNoWindowAndCsvFillsGaps) {
    Timeline t;
    t.add("2026-09-21 23:59:10", "ua", "1.1.1.1");
    t.add("2026-09-22 00:02:00", "", "1.1.1.1");
    t.add("2026-09-22 00:02:30", "a,\"b\"", "");
    const TimelineSummary s = t.summary();
    EXPECT_TRUE(s.windows.empty());
    EXPECT_EQ(timeline_csv_text(s),
              "\xEF\xBB\xBF"
              "minute,total,ua,?,\"a,\"\"b\"\"\"\r\n"
              "2026-09-21 23:59,1,1,0,0\r\n"
              "2026-09-22 00:00,0,0,0,0\r\n"
              "2026-09-22 00:01,0,0,0,0\r\n"
              "2026-09-22 00:02,2,0,1,1\r\n");
    EXPECT_EQ(Timeline().summary().peak_minute, "");
}

TEST(Timeline, StrayFarDateDoesNotFillYears) {
    Timeline t;
    t.add("1970-01-01 00:00", "ua", "1.1.1.1");
    t.add("2026-09-21 10:00", "ua", "1.1.1.1");
    const TimelineSummary s = t.summary();
    EXPECT_EQ(s.minutes.size(), 2u);
    // Beyond ten years of hours, only the hours with records, and the header says so.
    EXPECT_EQ(timeline_csv_text(s),
              "\xEF\xBB\xBF"
              "hour (hours with records only),total,ua\r\n"
              "1970-01-01 00:00,1,1\r\n"
              "2026-09-21 10:00,1,1\r\n");
    EXPECT_NE(timeline_csv_note(s).find("one row per hour that has records"), std::string::npos);
}

// A year between the first and the last record and a thousand types: the summary holds the
// minutes with records and nine columns, the CSV one row per hour.
TEST(Timeline, YearSpanOfManyTypesIsBounded) {
    Timeline t, second;
    for (int i = 0; i < 1000; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        const std::string type = "t" + std::to_string(i);
        (i % 2 ? second : t).add(time, type, "1.1.1.1");
        if (i < 8)  // eight types with more records than the rest
            for (int k = 0; k < 3; ++k) t.add(time, type, "1.1.1.1");
    }
    t.add("2025-12-31 23:59:00", "t999", "1.1.1.1");
    t.merge(second);
    TimelineSummary s = t.summary();
    ASSERT_EQ(s.types.size(), TIMELINE_TYPE_COLUMNS + 1);
    EXPECT_EQ(s.types.front(), "t0");
    EXPECT_EQ(s.types.back(), OTHER_TYPES);
    EXPECT_EQ(s.other_types, 992u);
    EXPECT_EQ(s.records, 1000 + 24 + 1);
    std::int64_t other = 0;
    for (const auto& m : s.minutes) other += m.by_type.back();
    EXPECT_EQ(other, 993);
    EXPECT_LE(s.minutes.size(), 1000u);
    // Ordered like a report that saw t7 first: 其他 stays last.
    CountMap order;
    order.add("t7", 1);
    order_types_like(s, order);
    EXPECT_EQ(s.types.front(), "t7");
    EXPECT_EQ(s.types.back(), OTHER_TYPES);
    const std::string csv = timeline_csv_text(s);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "\xEF\xBB\xBF"
              "hour,total,t7,t0,t1,t2,t3,t4,t5,t6,其他（另 992 种类型）");
    const auto rows = std::count(csv.begin(), csv.end(), '\n') - 1;
    EXPECT_EQ(rows, 365 * 24);
    EXPECT_NE(csv.find("\r\n2025-12-31 23:00,1,0,0,0,0,0,0,0,0,1\r\n"), std::string::npos)
        << csv.substr(csv.size() - 200);
    const std::string note = timeline_csv_note(s);
    EXPECT_NE(note.find("365 days, more than the 31 written minute by minute: one row per hour"), std::string::npos);
    EXPECT_NE(note.find("992 types"), std::string::npos);
}

// Workers' timelines merge in any order; a type tied for the last column gets it by the log's
// order when that is given (a report's by_type), whatever the order the timelines merged in.
TEST(Timeline, TiedTypesAtTheLastColumnGoByTheLogsOrder) {
    // The log: seven busy types, then "early", "late" and "later" once each; the second
    // worker read the last two.
    const std::vector<std::string> busy = {"t0", "t1", "t2", "t3", "t4", "t5", "t6"};
    Timeline a, b;
    for (const std::string& type : busy)
        for (int k = 0; k < 3; ++k) a.add("2026-09-20 10:00:00", type, "1.1.1.1");
    a.add("2026-09-20 10:01:00", "early", "1.1.1.2");
    b.add("2026-09-20 10:02:00", "late", "1.1.1.3");
    b.add("2026-09-20 10:02:00", "later", "1.1.1.3");
    CountMap order;
    for (const std::string& type : busy) order.add(type, 3);
    order.add("early", 1);
    order.add("late", 1);
    order.add("later", 1);
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        Timeline merged = swapped ? b : a;
        merged.merge(swapped ? a : b);
        TimelineSummary s = merged.summary({}, {}, &order);
        order_types_like(s, order);
        ASSERT_EQ(s.types.size(), TIMELINE_TYPE_COLUMNS + 1);
        EXPECT_EQ(s.types[7], "early");
        EXPECT_EQ(s.other_types, 2u);
        EXPECT_EQ(timeline_csv_text(s).substr(0, 80).find("late"), std::string::npos);
    }
}

// Hot minutes fewer than three quiet minutes apart make one window, counted whole.
TEST(Timeline, WindowsMergeAcrossShortGaps) {
    Timeline t;
    auto burst = [&](const char* minute, int n, const char* ip) {
        for (int i = 0; i < n; ++i) t.add(std::string("2026-09-21 10:") + minute + ":00", "ua", ip);
    };
    burst("00", 20, "1.1.1.1");
    burst("01", 3, "2.2.2.2");  // below the threshold, inside the window
    burst("02", 20, "1.1.1.1");
    burst("05", 20, "3.3.3.3");  // two quiet minutes before it
    burst("09", 30, "4.4.4.4");  // three: a window of its own
    burst("59", 1, "5.5.5.5");
    const TimelineSummary s = t.summary({}, {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"});
    EXPECT_EQ(s.threshold, 10);
    ASSERT_EQ(s.windows.size(), 2u);
    EXPECT_EQ(s.windows[0].start, "2026-09-21 10:00");
    EXPECT_EQ(s.windows[0].end, "2026-09-21 10:05");
    EXPECT_EQ(s.windows[0].minutes, 6);
    EXPECT_EQ(s.windows[0].total, 63);
    EXPECT_EQ(s.windows[0].top_sources.front(), (std::pair<std::string, std::int64_t>{"1.1.1.1", 40}));
    EXPECT_EQ(s.windows[1].start, "2026-09-21 10:09");
    EXPECT_EQ(s.windows[1].minutes, 1);
    EXPECT_EQ(s.windows[1].peak, 30);
    TimelineOptions apart;
    apart.merge_gap = 1;
    EXPECT_EQ(t.summary(apart).windows.size(), 4u);
}

}  // namespace
}  // namespace orvenlix
