// The streaming engine: the same report as a plain reference for any threads and block
// sizes (as the record API's, counted by the same tally and stages), its inputs
// (compressed, standard input, rotated sets, damaged archives), long lines, invalid UTF-8
// and the hash tables' spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <cstring>

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "app_cc/report/analysis.h"
#include "app_cc/engine/engine.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/spliced_json.h"
#include "genlog.h"
#include "log_inputs.h"
#include "reference_report.h"
#include "app_cc/engine/key_index.h"
#include "app_cc/engine/chunked_text.h"
#include "app_cc/engine/paged_vector.h"
#include "app_cc/input/line_blocks.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/rules/rules.h"
#include "planted_bursts_log.h"
#include "test_util.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/rules/text_utils_internal.h"
#include "app_cc/report/timeline.h"
#include "app_cc/input/time_window.h"

namespace orvenlix {
namespace {

using test::read_file;
using test::TempDir;
using test::varied_log;
using test::write_file;
using testing::damaged_archives;
using testing::gzip;
using testing::reference_report;
using testing::with_stdin;
using testing::zstd;

class TableGeo : public GeoLocator {
public:
    GeoMap answers;
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        const ProgressCallback& progress = options.progress;
        GeoMap out;
        std::int64_t done = 0;
        for (auto& ip : ips) {
            auto it = answers.find(ip);
            if (it != answers.end()) out[ip] = it->second;
            if (progress) progress(++done, static_cast<std::int64_t>(ips.size()), ip);
        }
        return out;
    }
};

GeoInfo place(std::string country, std::string province, std::string isp, std::string code) {
    GeoInfo g;
    g.country = std::move(country);
    g.province = std::move(province);
    g.city = "城";
    g.isp = std::move(isp);
    g.country_code = std::move(code);
    return g;
}

TableGeo& test_geo() {
    static TableGeo geo = [] {
        TableGeo g;
        g.answers["1.1.0.1"] = place("中国", "广东", "中国移动", "CN");
        g.answers["2.3.0.1"] = place("美国", "", "", "US");
        g.answers["3.7.0.1"] = place("中国", "香港", "", "HK");
        return g;
    }();
    return geo;
}

std::string generated(std::uint64_t lines, std::uint64_t seed) {
    std::string text;
    tools::generate_log(lines, seed, [&](std::string_view s) { text.append(s); });
    return text;
}

// What the tests compare of a report: its JSON and the crawler each row's User-Agents name
// (which the JSON leaves out).
std::string compared(const AnalysisReport& r) {
    std::string s = report_json_text(r);
    for (const auto& [ip, row] : r.ip_stats) s += "\n" + ip + " " + std::string(crawler_term(row.crawler).key);
    return s;
}

// The reference's report of a log's bytes, with the test locator's places or none.
std::string reference_json(const std::string& text, bool located) {
    return report_json_text(reference_report(decode_utf8(text), located ? &test_geo().answers : nullptr));
}

// Texts whose line ends, blank lines, encodings and IP-less records test the cutting into
// blocks and the first-seen orders.
std::vector<std::pair<std::string, std::string>> texts() {
    std::string bad = varied_log(400);
    for (std::size_t i = 7; i < bad.size(); i += 97) bad[i] = static_cast<char>(0xFF);
    std::vector<std::pair<std::string, std::string>> all = {
        {"varied", varied_log(3000)},
        {"sample", std::string(SAMPLE_LOG)},
        {"line ends",
         "a\tBLOCK\tua\t1.1.0.1\tx\t/\t-\r\n\r\n  \t \r b\tBLOCK\tiplist\t2.3.0.1\ty\t/.env\r"
         "c\tBLOCK\tchallenge\t\tchallenge_flood count=7\t/x\n\n\xE3\x80\x80\nlast\tPASS"},
        {"invalid UTF-8", bad},
        // Valid lines (some not ASCII) before the first ill-formed byte of the block, then
        // CR LF ends and a sequence cut short by the end of the text.
        {"late invalid UTF-8", varied_log(500) + "t\tBLOCK\tua\t1.1.0.1\tx\t/\xE4\xB8\t-\r\n" + varied_log(50) +
                                   "t\tBLOCK\tiplist\t2.3.0.1\ty\t/a\r\nt\tBLOCK\tua\t\xF0\x9F\x98"},
        {"generated", generated(20000, 3)},
        {"address forms",
         "t\tBLOCK\tua\t01.2.3.4\tx\t/\t-\nt\tBLOCK\tua\t1.2.3.4\tx\t/\t-\n"
         "t\tBLOCK\tua\t::1\tempty_or_short_ua\t/\t-\nt\tBLOCK\tua\t1.2.3.4.5\tx\t/\t-\n"
         "t\tBLOCK\tua\t255.255.255.255\tx\t/\t-\nt\tBLOCK\tua\t256.1.1.1\tx\t/\t-\n"
         "t\tBLOCK\tiplist\t1.2.3.4\tx\t/\t-\nt\tBLOCK\tua\t0.0.0.0\tx\t/\t-\n"},
        {"empty", ""},
    };
    // Empty types and reasons show as "?", together with a "?" of the log's own.
    all.emplace_back("empty and ? keys",
                     "t\tBLOCK\tua\t1.1.0.1\t?\t/\t-\nt\tBLOCK\t\t1.1.0.1\t\t/\t-\nt\tBLOCK\t?\t2.3.0.1\tx\t/\t-\n"
                     "t\tBLOCK\tua\t2.3.0.1\t\t/a\t-\nt\tBLOCK\t\t3.7.0.1\t?\t/b\t-\nt\tBLOCK\t?\t3.7.0.1\t\t/b\t-\n");
    // One source's records of 40 types, each type on three targets: 120 cells.
    const char* const urls[] = {"/", "/.env", "/login"};
    std::string cells;
    for (int i = 0; i < 360; ++i)
        cells += "t\tBLOCK\tt" + std::to_string(i * 7 % 40) + "\t1.1.0.1\tr" + std::to_string(i % 3) + "\t" +
                 urls[i % 3] + "\t-\n";
    all.emplace_back("a source of many cells", cells);
    // Crawlers named by User-Agents: a source naming two keeps the first in the table's order.
    all.emplace_back("crawler claims",
                     "t\tBLOCK\tua\t1.1.0.1\tx\t/\tMozilla/5.0 (compatible; Baiduspider/2.0)\n"
                     "t\tBLOCK\tua\t1.1.0.1\tx\t/\tMozilla/5.0 (compatible; Googlebot/2.1)\n"
                     "t\tBLOCK\tua\t2.3.0.1\tx\t/a\tYandexBot/3.0\nt\tBLOCK\tua\t\tx\t/\tbingbot\n"
                     "t\tBLOCK\tua\t3.7.0.1\tx\t/\t-\n");
    return all;
}

// The one path, fed a log's lines by the engine (any threads, any blocks) or its parsed
// records by the record API, gives the report the plain reference gives.
TEST(Engine, SameReportAsTheReferenceForAnyThreadsAndBlocksAndFromRecords) {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (auto& [name, text] : texts()) {
        for (GeoLocator* geo : {static_cast<GeoLocator*>(nullptr), static_cast<GeoLocator*>(&test_geo())}) {
            const std::string want = compared(reference_report(decode_utf8(text), geo ? &test_geo().answers : nullptr));
            ParsedLog parsed = parse_log_bytes(text);
            ASSERT_TRUE(compared(analyze(parsed.records, geo)) == want) << name << " records";
            // (gzip: the reading thread counts too, when there are several)
            const std::string packed = gzip(text, 2);
            for (unsigned threads : {1u, 2u, n})
                for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20})
                    for (std::string_view bytes : {std::string_view(text), std::string_view(packed)}) {
                        EngineOptions o;
                        o.threads = threads;
                        o.block_bytes = block;
                        EngineResult r = analyze_bytes(bytes, name, geo, {}, o);
                        ASSERT_TRUE(compared(r.report) == want) << name << " threads " << threads << " block " << block
                                                                << (bytes.data() == packed.data() ? " gzip" : "");
                        ASSERT_EQ(r.inputs.size(), 1u);
                        EXPECT_TRUE(r.inputs[0].errors.empty());
                    }
        }
    }
}

// A log of more sources than the report's stages cut into parts for: the report and the
// per-IP table are the same for one thread and for several (parts of unequal size, more
// parts than tallies' halves), with and without a locator.
TEST(Engine, ReportStagesInPartsGiveOneReportForAnyThreads) {
    std::string text;
    for (int i = 0; i < 40000; ++i) {
        const int s = i % 20011;  // each source twice, with another kind the second time
        const std::string ip = s % 97 == 0   ? ""
                               : s % 13 == 0 ? "2001:db8::" + std::to_string(s)
                                             : "10." + std::to_string(s / 250) + "." + std::to_string(s % 250) + ".1";
        const bool flood = (i + s) % 3 == 0;
        text += "2026-09-21 0" + std::to_string(i % 10) + ":00:00\tBLOCK\t" + (flood ? "challenge" : "ua") + "\t" + ip +
                "\t" + (flood ? "challenge_flood count=" + std::to_string(s % 40) : "ua_blacklist:nmap") + "\t/p" +
                std::to_string(s % 31) + "\tMozilla/5.0\n";
    }
    TempDir dir;
    for (GeoLocator* geo : {static_cast<GeoLocator*>(nullptr), static_cast<GeoLocator*>(&test_geo())}) {
        std::string want_json, want_rows;
        for (unsigned threads : {1u, 2u, 3u, 7u}) {
            EngineOptions o;
            o.threads = threads;
            o.block_bytes = 1 << 16;
            const EngineResult r = analyze_bytes(text, "many", geo, {}, o);
            ASSERT_GT(r.report.unique_ips, 16384);
            export_ip_csv(r.report, dir / "ips.csv");
            std::string rows = read_file(dir / "ips.csv");
            for (const std::string& ip : r.report.review_ips) rows += "review " + ip + "\n";
            for (const std::string& ip : r.report.nat_risk_ips) rows += "nat " + ip + "\n";
            if (threads == 1) {
                want_json = report_json_text(r.report);
                want_rows = std::move(rows);
                continue;
            }
            EXPECT_TRUE(report_json_text(r.report) == want_json) << "threads " << threads << " geo " << !!geo;
            EXPECT_TRUE(rows == want_rows) << "threads " << threads << " geo " << !!geo;
        }
    }
}

// The starts of a text's lines after the first, the second, about half and all of them.
std::vector<std::size_t> line_cuts(const std::string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ends.push_back(i + 1);
    std::vector<std::size_t> cuts;
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, ends.size() / 2})
        if (k < ends.size() && (cuts.empty() || ends[k] > cuts.back())) cuts.push_back(ends[k]);
    if (cuts.empty() || cuts.back() < text.size()) cuts.push_back(text.size());
    return cuts;
}

// The timeline's minutes and windows (its type columns' order may differ between runs of
// several threads).
std::string timeline_text(const EngineResult& r) {
    const TimelineSummary t = r.timeline.summary();
    std::string s;
    for (const TimelineMinute& m : t.minutes) s += m.minute + " " + std::to_string(m.total) + "\n";
    for (const AttackWindow& w : t.windows) s += w.start + "-" + w.end + " " + std::to_string(w.total) + "\n";
    return s;
}

// A session fed a log in pieces gives, asked after each piece, the result of a run over the
// lines fed so far, and goes on as if it had not been asked.
TEST(EngineSession, EachSnapshotIsTheRunOverWhatWasFed) {
    for (auto& [name, text] : texts()) {
        for (unsigned threads : {1u, 3u}) {
            EngineOptions o;
            o.threads = threads;
            o.block_bytes = 256;
            o.timeline = true;
            EngineSession session({name}, o);
            std::size_t done = 0;
            for (std::size_t cut : line_cuts(text)) {
                session.feed_lines(std::string_view(text).substr(done, cut - done), 0);
                done = cut;
                const EngineResult got = session.snapshot(&test_geo());
                const EngineResult want = analyze_bytes(text.substr(0, done), name, &test_geo(), {}, o);
                ASSERT_TRUE(report_json_text(got.report) == report_json_text(want.report))
                    << name << " threads " << threads << " after " << done << " bytes";
                EXPECT_EQ(timeline_text(got), timeline_text(want)) << name;
                EXPECT_EQ(got.inputs[0].lines, want.inputs[0].lines) << name;
            }
            const EngineResult end = session.finish(&test_geo());
            EXPECT_TRUE(report_json_text(end.report) ==
                        report_json_text(analyze_bytes(text, name, &test_geo(), {}, o).report))
                << name;
        }
    }
}

// Several inputs, a compressed one among them, and a line too long fed in its place: the
// inputs' lines and errors are numbered per input as a run over the files numbers them.
TEST(EngineSession, InputsAndTooLongLinesAreNumberedAsARun) {
    EngineSession session({"old.gz", "live"}, EngineOptions{});
    const std::string old = "2026-09-21 10:00:00\tBLOCK\tua\t1.1.1.1\tr\t/\tx\n";
    const std::string zipped = gzip(old + old, 1);
    InputSource src("old.gz", zipped);
    session.feed_input(src, 0);
    session.feed_lines(old, 1);
    session.feed_too_long(1);
    session.feed_lines(old + old, 1);
    const EngineResult r = session.snapshot();
    ASSERT_EQ(r.inputs.size(), 2u);
    EXPECT_EQ(r.inputs[0].lines, 2);
    EXPECT_EQ(r.inputs[1].lines, 4);
    EXPECT_EQ(r.inputs[1].errors, std::vector<std::int64_t>{2});
    EXPECT_EQ(r.report.total, 5);
}

// A line of the log at 2026-09-21 10:MM:SS (`time` replaces the whole time when given).
std::string log_line(const std::string& time, const std::string& type, const std::string& ip, const std::string& reason,
                     const std::string& url = "/x") {
    return time + "\tBLOCK\t" + type + "\t" + ip + "\t" + reason + "\t" + url + "\tua\n";
}

// The report of a session that goes on is read from its live counts: after each step of a
// growing log it is the report of a run over the lines so far, whatever changed between two
// looks (a source judged again, new sources, the order of the per-IP table, records outside
// the time window), and looking changes nothing for the next look. Its JSON rewritten from
// the rows that changed is the run's JSON too, and so is the report that carries over the
// rows of sources without new records (those rows are the last report's own).
TEST(EngineSession, SnapshotsFollowTheChangesOfAGrowingLog) {
    const std::string empty_ua = "empty_or_short_ua", flood = "challenge_flood count=9";
    const struct {
        const char* what;
        std::string lines;
        std::vector<std::string> review;  // the review list after the step (no window)
    } steps[] = {
        {"a source under review, a carrier NAT exit",
         log_line("2026-09-21 10:00:01", "ua", "5.5.5.5", empty_ua) +
             log_line("2026-09-21 10:00:02", "ua", "5.5.5.5", empty_ua) +
             log_line("2026-09-21 10:00:03", "challenge", "6.6.6.6", flood) +
             log_line("2026-09-21 10:00:04", "iplist", "1.1.0.1", "in_blacklist"),
         {"5.5.5.5"}},
        {"the source judged again leaves the review list; a new source",
         log_line("2026-09-21 10:01:00", "ua", "5.5.5.5", empty_ua) +
             log_line("2026-09-21 10:01:01", "ua", "7.7.7.7", "ua_blacklist:curl") +
             log_line("2026-09-21 10:01:02", "ua", "2.3.0.1", empty_ua),
         {"2.3.0.1"}},
        {"a source overtakes the others; records outside the window and without a time",
         log_line("2026-09-21 10:02:00", "challenge", "6.6.6.6", "challenge_flood count=12") +
             log_line("2026-09-21 10:02:01", "challenge", "6.6.6.6", flood) +
             log_line("2026-09-21 10:02:02", "challenge", "6.6.6.6", flood) +
             log_line("2026-09-22 10:00:00", "iplist", "8.8.8.8", "in_blacklist") +
             log_line("not a time", "ua", "9.9.9.9", empty_ua),
         {"2.3.0.1", "9.9.9.9"}},
        {"no source, an IPv6 source, a url that is not UTF-8",
         log_line("2026-09-21 10:03:00", "ua", "", empty_ua) +
             log_line("2026-09-21 10:03:01", "ua", "2001:db8::1", empty_ua, "/\xff\xfe") +
             log_line("2026-09-21 10:03:02", "ua", "2.3.0.1", empty_ua) +
             log_line("2026-09-21 10:03:03", "ua", "2.3.0.1", empty_ua),
         {"9.9.9.9", "2001:db8::1"}},
    };
    const TimeWindow window = TimeWindow::from_texts("2026-09-21T10:00", "2026-09-21T11:00");
    for (const TimeWindow* w : {static_cast<const TimeWindow*>(nullptr), &window})
        for (unsigned threads : {1u, 3u})
            for (GeoLocator* geo : {static_cast<GeoLocator*>(nullptr), static_cast<GeoLocator*>(&test_geo())}) {
                EngineOptions o;
                o.threads = threads;
                o.block_bytes = 128;
                o.window = w;
                o.timeline = true;
                EngineSession session({"live"}, o);
                std::string fed;
                TempDir dir;
                SplicedJson rewritten;  // the follower's JSON, rewritten from the rows that changed
                IpRows carried;         // the rows of the last report that carries rows over
                for (const auto& step : steps) {
                    session.feed_lines(step.lines, 0);
                    fed += step.lines;
                    EngineResult got = session.snapshot(geo);
                    const EngineResult want = analyze_bytes(fed, "live", geo, {}, o);
                    std::ostringstream where;
                    where << step.what << (w ? ", window" : "") << ", threads " << threads << (geo ? ", located" : "");
                    ASSERT_TRUE(report_json_text(got.report) == report_json_text(want.report)) << where.str();
                    rewritten.write(got.report, dir / "live.json");
                    EXPECT_TRUE(read_file(dir / "live.json") == report_json_text(want.report)) << where.str();
                    // (the rows handed back are marked in a field no output shows: a row carried
                    // over keeps the mark, a row made again has none)
                    for (auto& [ip, row] : carried) row.crawler = Crawler::sogou;
                    const std::map<std::string, std::int64_t> kept_counts = test::row_counts(carried);
                    EngineResult reused = session.snapshot_reusing(std::move(carried), geo);
                    ASSERT_TRUE(report_json_text(reused.report) == report_json_text(want.report))
                        << where.str() << ", rows carried over";
                    std::size_t same = 0;
                    for (const auto& [ip, row] : reused.report.ip_stats) {
                        const bool kept = kept_counts.contains(ip) && kept_counts.at(ip) == row.count;
                        EXPECT_EQ(row.crawler == Crawler::sogou, kept) << where.str() << ": " << ip;
                        same += kept ? 1 : 0;
                    }
                    if (&step != &steps[0]) {
                        EXPECT_GT(same, 0u) << where.str();
                    }
                    // (the follower's timeline: read in place, its columns settled by the report)
                    TimelineSummary live = session.timeline_summary({}, &reused.report.by_type);
                    order_types_like(live, reused.report.by_type);
                    EXPECT_EQ(test::summary_text(live), test::summary_text(timeline_of_run(want))) << where.str();
                    carried = std::move(reused.report.ip_stats);
                    EXPECT_EQ(got.outside_window, want.outside_window) << where.str();
                    EXPECT_EQ(got.unreadable_time, want.unreadable_time) << where.str();
                    EXPECT_EQ(timeline_text(got), timeline_text(want)) << where.str();
                    if (!w && !geo) {
                        EXPECT_EQ(got.report.review_ips, step.review) << where.str();
                    }
                }
                EXPECT_TRUE(report_json_text(session.finish(geo).report) ==
                            report_json_text(analyze_bytes(fed, "live", geo, {}, o).report));
            }
}

// Rows carried over from one report to the next, over more sources than are made in one
// part, whatever is handed back: the rows as given, none, the rows in another order, a row
// changed since (then made again). A source overtaking the others, new sources, a step
// without lines.
TEST(EngineSession, CarriedRowsWhateverIsHandedBack) {
    const auto line = [](std::uint32_t n, const char* type, const char* reason) {
        return log_line(
            "2026-09-21 10:00:0" + std::to_string(n % 10), type,
            "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255),
            reason, "/u" + std::to_string(n));
    };
    std::string many, some, burst;
    for (std::uint32_t n = 0; n < 20000; ++n) many += line(n, n % 3 ? "ua" : "challenge", "empty_or_short_ua");
    for (std::uint32_t n = 19990; n < 20010; ++n) some += line(n, "iplist", "in_blacklist");
    for (int i = 0; i < 40; ++i) burst += line(7, "challenge", "challenge_flood count=9");
    const std::string steps[] = {many, some, burst, ""};
    const std::function<void(IpRows&)> hand_backs[] = {
        [](IpRows&) {},
        [](IpRows& rows) { rows.clear(); },
        [](IpRows& rows) { std::reverse(rows.begin(), rows.end()); },
        [](IpRows& rows) {
            rows[1].second.count += 1;
            rows[2].first = "192.0.2.1";
        },
    };
    for (unsigned threads : {1u, 3u})
        for (std::size_t h = 0; h < std::size(hand_backs); ++h) {
            EngineOptions o;
            o.threads = threads;
            o.block_bytes = 4096;
            EngineSession session({"live"}, o);
            std::string fed;
            IpRows carried;
            for (const std::string& step : steps) {
                session.feed_lines(step, 0);
                fed += step;
                EngineResult got = session.snapshot_reusing(std::move(carried), &test_geo());
                const EngineResult want = analyze_bytes(fed, "live", &test_geo(), {}, o);
                ASSERT_TRUE(report_json_text(got.report) == report_json_text(want.report))
                    << "threads " << threads << ", hand-back " << h << ", at " << fed.size();
                ASSERT_EQ(got.report.ip_stats.size(), want.report.ip_stats.size());
                for (std::size_t i = 0; i < want.report.ip_stats.size(); ++i)
                    ASSERT_EQ(got.report.ip_stats[i].second.crawler, want.report.ip_stats[i].second.crawler);
                carried = std::move(got.report.ip_stats);
                hand_backs[h](carried);
            }
        }
}

// The windows an alert reads from the live timeline are those of the result's timeline,
// their top sources named alike, after each piece of a log with planted bursts; the whole
// live timeline is that of a run over the lines so far.
TEST(EngineSession, LiveTimelineNamesTheWindowsAsTheResultDoes) {
    const std::string log = test::planted_bursts_log();
    for (unsigned threads : {1u, 3u}) {
        EngineOptions o;
        o.threads = threads;
        o.block_bytes = 512;
        o.timeline = true;
        EngineSession session({"live"}, o);
        std::size_t done = 0, windows = 0;
        for (std::size_t cut : {log.size() / 3, log.size() / 2, log.size()}) {
            cut = log.find('\n', cut - 1) + 1;
            session.feed_lines(std::string_view(log).substr(done, cut - done), 0);
            done = cut;
            TimelineSummary live = session.timeline_summary();
            const TimelineSummary want = timeline_of_run(session.snapshot());
            const EngineResult run = analyze_bytes(log.substr(0, done), "live", nullptr, {}, o);
            order_types_like(live, run.report.by_type);
            EXPECT_EQ(test::summary_text(live), test::summary_text(timeline_of_run(run)))
                << "threads " << threads << " at " << done;
            ASSERT_EQ(live.windows.size(), want.windows.size()) << "threads " << threads << " at " << done;
            for (std::size_t i = 0; i < want.windows.size(); ++i) {
                EXPECT_EQ(live.windows[i].start, want.windows[i].start);
                EXPECT_EQ(live.windows[i].end, want.windows[i].end);
                EXPECT_EQ(live.windows[i].total, want.windows[i].total);
                EXPECT_EQ(live.windows[i].top_sources, want.windows[i].top_sources) << "threads " << threads;
            }
            windows = want.windows.size();
        }
        EXPECT_GE(windows, 2u);  // (the planted bursts were found)
    }
}

// The engine counts a record's source by the address it read (canonical IPv4 by its value,
// any other text by the text); the records' timeline by the text: both count the same
// sources and name a window's top sources alike, none by its hash.
TEST(Engine, TimelineCountsSourcesAsTheRecordsTimelineDoes) {
    std::string log = test::planted_bursts_log();
    const char* sources[] = {"2001:db8::1", "010.0.0.1", "10.0.0.1", "6.6.6.6"};
    for (int i = 0; i < 60; ++i)
        log += "2026-09-21 10:50:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\tBLOCK\tua\t" +
               sources[i % 4] + (i % 8 < 4 ? "" : " ") + "\tr\t/\tx\n";
    const ParsedLog parsed = parse_log_text(log);
    for (unsigned threads : {1u, 3u}) {
        EngineOptions o;
        o.threads = threads;
        o.block_bytes = 512;
        o.timeline = true;
        const EngineResult run = analyze_bytes(log, "t", nullptr, {}, o);
        const TimelineSummary got = timeline_of_run(run);
        std::vector<std::string_view> names;
        for (const auto& entry : run.report.ip_stats) names.push_back(entry.first);
        const TimelineSummary want = timeline_of_records(parsed.records, names);
        ASSERT_EQ(got.windows.size(), 3u) << "threads " << threads;
        ASSERT_EQ(want.windows.size(), 3u);
        for (std::size_t i = 0; i < want.windows.size(); ++i) {
            EXPECT_EQ(got.windows[i].total, want.windows[i].total);
            EXPECT_EQ(got.windows[i].top_sources, want.windows[i].top_sources) << "threads " << threads;
            for (const auto& [name, count] : got.windows[i].top_sources) EXPECT_NE(name.front(), '#') << name;
        }
        // "010.0.0.1" is not "10.0.0.1": each of the four sources has its 15 records.
        ASSERT_GE(got.windows[2].top_sources.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.windows[2].top_sources[i].second, 15);
    }
}

TEST(Engine, ABigPerIpTableBuiltOnTwoThreadsIsTheSame) {
    // Enough distinct sources for the per-IP table to be built in two halves.
    const std::string text = generated(180000, 9);
    EngineResult r = analyze_bytes(text, "big");
    ASSERT_GE(r.report.ip_stats.size(), 16384u);
    EXPECT_TRUE(report_json_text(r.report) == reference_json(text, false));
}

// The parts of a full report that a summary leaves out (they grow with the distinct IPs).
void without_growing_parts(AnalysisReport& full) {
    full.ip_stats.clear();
    full.review_ips.clear();
    full.nat_risk_ips.clear();
    full.flood_counts.clear();
    full.net16 = {};
    full.net24 = {};
}

TEST(Engine, ASummaryReportIsTheFullOneWithoutItsGrowingParts) {
    const std::string text = generated(20000, 5);
    EngineOptions o;
    o.full_report = false;
    AnalysisReport lean = analyze_bytes(text, "t", &test_geo(), {}, o).report;
    AnalysisReport full = analyze_bytes(text, "t", &test_geo()).report;
    EXPECT_TRUE(lean.ip_stats.empty() && lean.review_ips.empty() && lean.nat_risk_ips.empty() &&
                lean.flood_counts.empty() && lean.net16.empty() && lean.net24.empty());
    EXPECT_FALSE(full.ip_stats.empty() || full.review_ips.empty() || full.flood_counts.empty() || full.net24.empty());
    without_growing_parts(full);
    EXPECT_TRUE(report_json_text(lean) == report_json_text(full));
}

TEST(Engine, ASummaryJudgesSourcesOfManyTypesAsTheFullReport) {
    // A summary counts a source's records by rule class only, the full report by type too:
    // sources with thousands of types of every class get the same verdicts either way.
    const std::string_view classed[] = {"iplist\tx", "ua\tua_blacklist:nmap", "ua\tempty_or_short_ua",
                                        "challenge\tchallenge_flood count=3", "challenge\tother"};
    const std::string_view ips[] = {"1.1.0.1", "2.3.0.1", "3.7.0.1", "9.9.9.9", "::1", ""};
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        const std::string kind = i % 4 == 0 ? std::string(classed[i / 4 % 5]) : "type" + std::to_string(i) + "\tsame";
        text += "t\tBLOCK\t" + kind.substr(0, kind.find('\t')) + "\t" + std::string(ips[i % 6]) +
                kind.substr(kind.find('\t')) + "\t/" + (i % 3 ? "login" : ".env") + "\t-\n";
    }
    for (unsigned threads : {1u, 3u}) {
        EngineOptions o;
        o.threads = threads;
        o.block_bytes = 4096;
        AnalysisReport full = analyze_bytes(text, "t", &test_geo(), {}, o).report;
        o.full_report = false;
        AnalysisReport lean = analyze_bytes(text, "t", &test_geo(), {}, o).report;
        EXPECT_EQ(full.by_type.size(), 4503u);
        EXPECT_GE(full.by_verdict.size(), 2u);
        without_growing_parts(full);
        EXPECT_TRUE(report_json_text(lean) == report_json_text(full)) << threads;
    }
}

TEST(Engine, TheSourcesFinalStateJudgesRecordsAsTheRun) {
    // A later pass over the records can settle each record's verdict from the kept state.
    const std::string text = varied_log(3000);
    EngineOptions o;
    o.keep_sources = true;
    EngineResult r = analyze_bytes(text, "t", &test_geo(), {}, o);
    ParsedLog parsed = parse_log_bytes(text);
    analyze(parsed.records, &test_geo());
    std::size_t checked = 0;
    for (const LogRecord& rec : parsed.records) {
        if (rec.ip().empty()) continue;
        const SourceState& st = r.sources.at(std::string(rec.ip()));
        const std::string_view isp = place_text(true, st.geo.get(), &GeoInfo::isp);
        const JudgementId j = judge_class(rule_class(rec.type(), rec.reason()), st.scope, isp, st.count);
        ASSERT_EQ(j.verdict, rec._verdict);
        ASSERT_EQ(j.nat_risk, rec._nat_risk);
        ASSERT_EQ(st.scope, rec._scope);
        ++checked;
    }
    EXPECT_EQ(r.sources.size(), static_cast<std::size_t>(r.report.unique_ips));
    EXPECT_GT(checked, 2000u);
}

TEST(Engine, RowsShareTheirPlaceAndSampleTexts) {
    // A report may hold millions of rows: a row points at its place and its samples, it
    // holds no copy.
    struct OnePlace : GeoLocator {
        GeoMap query(const std::vector<std::string>&, const GeoQueryOptions&) override { return {}; }
        GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
            GeoAnswers a;
            a.places.push_back(place("中国", "广东", "", "CN"));
            for (const std::string& ip : ips) a.place_of.push_back(ip == "9.9.9.9" ? GeoAnswers::ABSENT : 0);
            return a;
        }
    } geo;
    std::string text;
    for (const char* ip : {"1.1.0.1", "1.1.0.2", "9.9.9.9"})
        text += std::string("2026-09-21 01:00:00\tBLOCK\tua\t") + ip + "\tua_blacklist:nmap\t/p\tnmap\n";
    for (unsigned threads : {1u, 2u}) {
        EngineOptions o;
        o.threads = threads;
        const AnalysisReport r = analyze_bytes(text, "t", &geo, {}, o).report;
        ASSERT_EQ(r.ip_stats.size(), 3u);
        const IpSummary& a = r.ip_stats[0].second;
        const IpSummary& b = r.ip_stats[1].second;
        const IpSummary& none = r.ip_stats[2].second;
        ASSERT_NE(a.place, nullptr);
        EXPECT_EQ(a.place.get(), b.place.get());
        EXPECT_EQ(std::tuple(a.country(), a.province(), a.isp()), std::tuple("中国", "广东", "未知"));
        EXPECT_EQ(none.place, nullptr);
        EXPECT_EQ(none.country(), "未知");
        EXPECT_EQ(a.sample_url(), "/p");
        EXPECT_EQ(a.sample_reason(), "ua_blacklist:nmap");
        if (threads == 1) {  // (one part: its rows' samples stand in one string)
            EXPECT_EQ(b.sample_url().data(), a.sample_reason().data() + a.sample_reason().size());
        }
    }
}

TEST(Engine, ProgressOnTheCallingThreadThroughEveryPhase) {
    const std::string text = varied_log(2000);
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> seen;
    EngineOptions o;
    o.block_bytes = 4096;
    analyze_bytes(
        text, "t", &test_geo(),
        [&](std::int64_t d, std::int64_t t, const std::string& s) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            seen.push_back(s);
            if (s == "读取日志…") {
                EXPECT_LE(d, t);
                EXPECT_EQ(t, static_cast<std::int64_t>(text.size()));
            }
        },
        o);
    ASSERT_GT(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "读取日志…");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "查询 IP 归属地…"), seen.end());
    EXPECT_NE(std::find_if(seen.begin(), seen.end(), [](auto& s) { return s.rfind("查询归属地：", 0) == 0; }),
              seen.end());
    EXPECT_EQ(seen.back(), "分析完成");

    // A callback that cancels while reading stops the run (and its workers).
    int calls = 0;
    EXPECT_THROW(analyze_bytes(
                     text, "t", nullptr,
                     [&](std::int64_t, std::int64_t, const std::string&) {
                         if (++calls == 3) throw Canceled();
                     },
                     o),
                 Canceled);

    // So it does while inflating, when the reading thread is one of the workers.
    TempDir dir;
    write_file(dir / "t.gz", gzip(text, 2));
    for (unsigned threads : {2u, 3u}) {
        o.threads = threads;
        calls = 0;
        EXPECT_THROW(analyze_inputs(
                         {(dir / "t.gz").string()}, nullptr,
                         [&](std::int64_t, std::int64_t, const std::string&) {
                             if (++calls == 3) throw Canceled();
                         },
                         o),
                     Canceled)
            << threads;
    }
}

TEST(Inputs, GzipAndZstdAreKnownByTheirMagicBytes) {
    TempDir dir;
    const std::string text = varied_log(5000);
    const std::string want = reference_json(text, false);
    write_file(dir / "plain.gz", text);  // the name says nothing
    write_file(dir / "a.log", gzip(text, 1));
    write_file(dir / "b.log", gzip(text, 3));
    write_file(dir / "c.txt", zstd(text, 1));
    write_file(dir / "d", zstd(text, 4));
    // A skippable frame first, as pzstd writes its files (each of the 16 magic numbers).
    for (unsigned m = 0; m < 16; ++m) {
        std::string skippable = {static_cast<char>(0x50 | m), 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
        write_file(dir / ("p" + std::to_string(m)), skippable + zstd(text, 1));
    }
    std::vector<std::string> names = {"plain.gz", "a.log", "b.log", "c.txt", "d"};
    for (unsigned m = 0; m < 16; ++m) names.push_back("p" + std::to_string(m));
    for (const std::string& name : names) {
        EngineOptions o;
        o.block_bytes = 4096;
        EngineResult r = analyze_inputs({(dir / name).string()}, nullptr, {}, o);
        EXPECT_TRUE(report_json_text(r.report) == want) << name;
        // The record API reads them too.
        ParsedLog p = parse_log(dir / name);
        EXPECT_EQ(p.records.size(), 5000u) << name;
    }
}

TEST(Inputs, DamagedOrTruncatedArchivesNameTheFileAndOffset) {
    TempDir dir;
    const std::string text = varied_log(20000);
    const auto cases = damaged_archives(text);
    for (auto& [name, bytes] : cases) {
        const std::string path = (dir / name).string();
        write_file(path, bytes);
        try {
            analyze_inputs({path});
            ADD_FAILURE() << name << " was read";
        } catch (const InputError& e) {
            EXPECT_EQ(e.name(), path);
            EXPECT_LE(e.offset(), bytes.size()) << name;
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(e.offset())), std::string::npos);
        }
    }
}

TEST(Inputs, StandardInputPlainAndCompressed) {
    TempDir dir;
    const std::string text = varied_log(3000);
    const std::string want = reference_json(text, false);
    write_file(dir / "in.log", text);
    write_file(dir / "in.zst", zstd(text, 2));
    for (const char* name : {"in.log", "in.zst"}) {
        with_stdin(dir / name, [&] {
            EngineResult r = analyze_inputs({"-"});
            EXPECT_TRUE(report_json_text(r.report) == want) << name;
            EXPECT_EQ(r.inputs[0].name, "-");
        });
    }
}

TEST(Inputs, SeveralFilesAreOneLogWithLinesNumberedPerFile) {
    TempDir dir;
    const std::string a = varied_log(1000), c = varied_log(700);
    const std::string b =
        "t\tBLOCK\tua\t9.9.9.9\tx\t/\t-\n" + std::string(5000, 'x') + "\n\nt\tBLOCK\tua\t9.9.9.8\tx\t/\t-\n";
    write_file(dir / "access.log", a);
    write_file(dir / "access.log.1", b);
    write_file(dir / "access.log.2.gz", gzip(c, 1));
    const std::vector<std::string> paths = {(dir / "access.log").string(), (dir / "access.log.1").string(),
                                            (dir / "access.log.2.gz").string()};
    EngineOptions o;
    o.block_bytes = 256;
    o.max_line_bytes = 1024;
    EngineResult r = analyze_inputs(paths, nullptr, {}, o);
    // The long line is no record: the whole equals the concatenation without it.
    const std::string b_kept = "t\tBLOCK\tua\t9.9.9.9\tx\t/\t-\n\n\nt\tBLOCK\tua\t9.9.9.8\tx\t/\t-\n";
    EXPECT_TRUE(report_json_text(r.report) == reference_json(a + b_kept + c, false));
    ASSERT_EQ(r.inputs.size(), 3u);
    EXPECT_TRUE(r.inputs[0].errors.empty());
    EXPECT_EQ(r.inputs[1].errors, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(r.inputs[1].lines, 4);
    EXPECT_EQ(r.inputs[2].lines, 700);

    AnalysisReport one = r.report, several = r.report;
    attach_inputs(several, r.inputs, true);
    EXPECT_EQ(*several.sources, paths);
    EXPECT_EQ(*several.error_places, (std::vector<std::string>{paths[1] + ":2"}));
    const std::string json = report_json_text(several);
    EXPECT_NE(json.find("\"_errors\": [\n    \"" + paths[1] + ":2\"\n  ]"), std::string::npos)
        << json.substr(json.size() - 300);
    EXPECT_NE(json.find("\"_source\": [\n    \"" + paths[0] + "\","), std::string::npos);
    attach_inputs(one, {r.inputs[1]}, true);
    EXPECT_EQ(*one.source, paths[1]);
    EXPECT_EQ(*one.errors, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(one.sources || one.error_places);
}

TEST(Engine, ATooLongLineIsAnErrorByItsNumber) {
    const std::string ok = "t\tBLOCK\tua\t1.2.3.4\tx\t/\t-";
    const std::string longline(3000, 'y');
    struct Case {
        std::string text;
        std::vector<std::int64_t> errors;
        std::int64_t total;
    };
    const std::vector<Case> cases = {
        {ok + "\n" + ok + "\n" + longline + "\n" + ok + "\n", {3}, 3},
        {ok + "\r\n" + longline + "\r\n" + ok + "\r\n", {2}, 2},
        {ok + "\r" + longline + "\r" + ok + "\r", {2}, 2},
        {longline + "\n" + longline, {1, 2}, 0},
        {ok + "\n" + longline, {2}, 1},
    };
    for (const Case& c : cases)
        for (unsigned threads : {1u, 2u}) {
            EngineOptions o;
            o.threads = threads;
            o.block_bytes = 64;
            o.max_line_bytes = 1024;
            EngineResult r = analyze_bytes(c.text, "t", nullptr, {}, o);
            EXPECT_EQ(r.inputs[0].errors, c.errors) << c.text.substr(0, 40);
            EXPECT_EQ(r.report.total, c.total);
        }
}

TEST(Engine, ALargeFileWithManyInvalidBytes) {
    // 9 MiB of lines in a legacy encoding (GBK bytes are invalid UTF-8).
    TempDir dir;
    std::string text;
    const std::string gbk = "\xD0\xC5\xB7\xC3\xB2\xE2\xCA\xD4";  // "信访测试" in GBK
    for (int i = 0; text.size() < (9u << 20); ++i)
        text += "2026-09-21 0" + std::to_string(i % 10) + ":00:00\tBLOCK\tua\t10.0." + std::to_string(i % 200) +
                ".1\tempty_or_short_ua\t/" + gbk + "/" + std::to_string(i) + "\t" + gbk + "\n";
    write_file(dir / "gbk.log", text);
    EngineResult r = analyze_inputs({(dir / "gbk.log").string()});
    ParsedLog p = parse_log(dir / "gbk.log");
    EXPECT_EQ(static_cast<std::size_t>(r.report.total), p.records.size());
    EXPECT_TRUE(report_json_text(r.report) == report_json_text(analyze(p.records)));
    EXPECT_NE(r.report.by_path_seg.entries()[0].first.find("\xEF\xBF\xBD"), std::string::npos);
}

// Every character that is not ASCII lowers to ASCII bytes only where lowers_into_ascii says
// so (checked against ICU for every Unicode scalar value).
TEST(CaseMapping, OnlyTwoCharactersLowerIntoAscii) {
    std::vector<char32_t> into_ascii;
    std::string one;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        one.clear();
        append_utf8(one, c);
        const std::string lower = to_lower_full(one);
        const bool ascii_made = std::any_of(lower.begin(), lower.end(), [](char b) { return (b & 0x80) == 0; });
        if (ascii_made) into_ascii.push_back(c);
        ASSERT_EQ(lowers_into_ascii(one), ascii_made) << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
    EXPECT_TRUE(lowers_into_ascii("/ap\xC4\xB0/x"));
    EXPECT_FALSE(lowers_into_ascii("/\xC4\xB1\xE2\x84\xAB/\xB0"));  // ı, Å sign; a lone byte
}

TEST(CaseMapping, InPiecesAgreesWithOneCall) {
    // Fields longer than ICU's int32 lengths are lowered in pieces; small pieces show that
    // the cuts change nothing.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "ΣΑΣ/İSTANBUL-" + std::to_string(i) + "ΌΣΟΣ.ΣΑΣ ΣΑΣ'Σ" + "信访ẞ";
    const std::string whole = to_lower_full(text);
    for (std::size_t piece : {std::size_t{64}, std::size_t{100}, std::size_t{1000}})
        EXPECT_TRUE(detail::to_lower_full_in_pieces(text, piece) == whole) << piece;
    // Without an ASCII byte to cut before, pieces end at a code point.
    std::string no_ascii;
    for (int i = 0; i < 200; ++i) no_ascii += "ΑΒΓ信";
    EXPECT_TRUE(detail::to_lower_full_in_pieces(no_ascii, 10) == to_lower_full(no_ascii));
}

TEST(PagedVector, GrowsByPagesKeepingElementsWhereTheyAre) {
    struct alignas(64) Line {
        std::uint64_t v = 7;
    };
    for (const std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 17u}) {
        PagedVector<Line, 2> v;  // (pages of 4)
        std::vector<const Line*> at;
        for (std::size_t i = 0; i < n; ++i) {
            Line& e = v.emplace_back();
            EXPECT_EQ(e.v, 7u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&e) % 64, 0u);
            e.v = i;
            at.push_back(&e);
        }
        ASSERT_EQ(v.size(), n);
        PagedVector<Line, 2> copy = v;
        std::size_t i = 0;
        for (const Line& e : v) {
            EXPECT_EQ(&e, at[i]) << n;  // never moved while growing
            EXPECT_EQ(e.v, i);
            EXPECT_EQ(copy[i].v, i);
            ++i;
        }
        EXPECT_EQ(i, n);
        if (n > 0) {
            copy[0].v = 99;
            EXPECT_EQ(v[0].v, 0u);
        }
        v.clear();
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(v.emplace_back().v, 7u);
        EXPECT_EQ(copy.size(), n);
    }
}

// Texts of every size up to past a chunk, appended in pairs: each reads back whole (never
// split between chunks), views taken early stay valid as more comes, and a copy goes on by
// itself.
TEST(ChunkedText, TextsStayWholeAndInPlaceAsItGrows) {
    ChunkedText t;
    std::vector<std::pair<std::string, std::string>> want;
    std::vector<std::uint64_t> at;
    std::vector<std::string_view> early;
    const std::size_t sizes[] = {0, 1, 7, 200, ChunkedText::CHUNK - 3, ChunkedText::CHUNK + 5, 64 * 1024, 3};
    for (std::size_t i = 0; i < 80; ++i) {
        const std::size_t n = sizes[i % std::size(sizes)];
        want.emplace_back(std::string(n, static_cast<char>('a' + i % 26)),
                          std::string(i % 5, static_cast<char>('0' + i % 10)));
        at.push_back(t.append(want.back().first, want.back().second));
        early.push_back(t.view(at.back(), n + want.back().second.size()));
    }
    ChunkedText copy = t;
    copy.append("after the copy", "");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& [a, b] = want[i];
        bytes += a.size() + b.size();
        ASSERT_EQ(t.view(at[i], a.size()), a) << i;
        ASSERT_EQ(t.view(at[i], a.size() + b.size()), a + b) << i;
        ASSERT_EQ(early[i].data(), t.view(at[i], 0).data()) << i;  // never moved
        ASSERT_EQ(copy.view(at[i], a.size() + b.size()), a + b) << i;
    }
    EXPECT_EQ(t.size(), bytes);
    EXPECT_EQ(copy.size(), bytes + 14);
}

TEST(KeyIndex, CraftedKeysStillSpread) {
    // Key families that defeat weak or unseeded hashes: numbers, keys that differ only far
    // into a long common prefix, and keys that differ only in their high bits.
    std::vector<std::function<std::string(int)>> families = {
        [](int i) { return std::to_string(i); },
        [](int i) { return std::string(100, 'a') + std::to_string(i); },
        [](int i) {
            std::string k(16, '\0');
            k[7] = static_cast<char>(i & 0xFF);
            k[15] = static_cast<char>((i >> 8) & 0xFF);
            k[3] = static_cast<char>((i >> 16) & 0xFF);
            return k;
        },
    };
    for (auto& family : families) {
        KeyIndex index;
        const int n = 200000;
        for (int i = 0; i < n; ++i) ASSERT_TRUE(index.insert(family(i)).second);
        EXPECT_EQ(index.size(), static_cast<std::size_t>(n));
        EXPECT_LT(index.longest_probe(), 100u);  // ~log n expected; a chain would be thousands
        for (int i = 0; i < n; i += 997) EXPECT_EQ(index.find(family(i)), static_cast<std::uint32_t>(i));
    }
}

TEST(Engine, ManyTypesOfOneReasonAndManySegments) {
    std::string text;
    const int n = 60000;
    for (int i = 0; i < n; ++i)
        text += "t\tBLOCK\ttype" + std::to_string(i) + "\t1.1.1.1\tsame\t/seg" + std::to_string(i) + "/x\t-\n";
    EngineResult r = analyze_bytes(text, "t");
    EXPECT_EQ(r.report.total, n);
    EXPECT_EQ(r.report.by_type.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.report.by_path_seg.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(r.report.ip_stats.size(), 1u);
    EXPECT_EQ(r.report.ip_stats[0].second.types.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.report.type_reason.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.report.by_type.entries()[12345].first, "type12345");
    // The record API has no chain to walk either.
    EXPECT_TRUE(report_json_text(r.report) == reference_json(text, false));
}

TEST(KeyIndex, KeysOfEveryLengthDifferingInAnyOneByteAreNotTheSame) {
    // Short keys are compared a word at a time: every byte must still count.
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string a(n, ' ');
        for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + (i * 7) % 26);
        const std::string same = a;  // (another copy)
        ASSERT_TRUE(detail::same_text(a, same)) << n;
        EXPECT_FALSE(detail::same_text(a, a + "a")) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string b = a;
            b[i] = static_cast<char>(b[i] ^ 0x80);
            ASSERT_FALSE(detail::same_text(a, b)) << n << " at " << i;
        }
    }
}

TEST(KeyIndex, RecentKeysNeverAnswerForAnotherKey) {
    // Many keys share the cache's few slots: a lookup finds its own id or nothing.
    KeyIndex index;
    RecentKeys recent;
    std::vector<std::string> keys;
    for (int i = 0; i < 500; ++i) keys.push_back("challenge\tcount=" + std::to_string(i % 250) + (i < 250 ? "" : "x"));
    keys.push_back("");
    for (const std::string& k : keys) {
        const std::uint32_t id = index.insert(k).first;
        recent.remember(index.keys()[id], id);
    }
    for (const std::string& k : keys) {
        const std::uint32_t id = recent.find(k);
        EXPECT_TRUE(id == RecentKeys::NONE || id == index.find(k)) << k;
        const std::size_t tab = k.find('\t');
        if (tab == std::string::npos) continue;
        EXPECT_EQ(recent.find_joined(std::string_view(k).substr(0, tab), '\t', std::string_view(k).substr(tab + 1)), id)
            << k;
    }
    EXPECT_EQ(recent.find(keys.back()), index.find(""));  // the last one remembered is there
}

TEST(KeyIndex, PairMapKeepsEachPairsValueThroughGrowth) {
    // Pairs that differ in x alone, in y alone (y up to just below the empty mark) and in
    // high bits only, added in rounds as the map grows; every value is the pair's own.
    PairMap<std::int64_t> map;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> want;
    std::mt19937_64 rng(11);
    const std::uint64_t ys[] = {0, 1, 255, std::uint64_t{1} << 63, ~std::uint64_t{0} - 1};
    for (int round = 0; round < 3; ++round)
        for (std::uint64_t i = 0; i < 20000; ++i) {
            const std::uint64_t x = i % 3 == 0 ? (i << 32) : i % 3 == 1 ? i : rng() % 5000;
            const std::uint64_t y = ys[(i + static_cast<std::uint64_t>(round)) % std::size(ys)];
            map(x, y) += static_cast<std::int64_t>(i) + 1;
            want[{x, y}] += static_cast<std::int64_t>(i) + 1;
            if (i % 4093 == 0) map.prefetch(x + 1, y);  // (a hint: changes nothing)
        }
    ASSERT_EQ(map.size(), want.size());
    std::size_t used = 0;
    for (const auto& slot : map.table()) {
        if (!slot.used()) continue;
        ++used;
        const auto it = want.find({slot.x, slot.y});
        ASSERT_NE(it, want.end()) << slot.x << " " << slot.y;
        EXPECT_EQ(slot.value, it->second) << slot.x << " " << slot.y;
    }
    EXPECT_EQ(used, want.size());
    EXPECT_LE(2 * map.size(), map.table().size());  // at most half full
}

TEST(ByteBuffer, KeepsItsBytesWhenItGrowsAndCuts) {
    ByteBuffer b;
    b.assign("\nabc");
    b.reserve(1 << 20);  // grows: the bytes stay
    EXPECT_EQ(b.view(), "\nabc");
    std::memcpy(b.data() + b.size(), "def", 3);
    b.resize_within(b.size() + 3);
    b.erase_front(1);
    EXPECT_EQ(b.view(), "abcdef");
    ByteBuffer other;
    other.swap(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(std::string_view(other), "abcdef");
    other.assign("");
    EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace orvenlix
