// The JSON export of a growing analysis, written again from what changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app_cc/engine/engine.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/spliced_json.h"
#include "genlog.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using test::read_file;
using test::TempDir;

std::string generated(std::uint64_t lines, std::uint64_t seed) {
    std::string text;
    tools::generate_log(lines, seed, [&](std::string_view s) { text.append(s); });
    return text;
}

// The end of the n-th line of `text` (n from 1), or its size.
std::size_t after_lines(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n && at < text.size(); ++i) at = text.find('\n', at) + 1;
    return at;
}

// Each write of a growing log's report is the bytes export_json writes for it, and only the
// rows whose count changed are made again (more rows than are made at a time, rows that
// overtake others, a step with no new line, a step with many); the report is given back
// as it was.
TEST(SplicedJson, EachWriteIsTheExportOfItsReport) {
    const std::string text = generated(60000, 5);
    TempDir dir;
    const auto path = dir / "live.json";
    EngineOptions o;
    o.threads = 2;
    EngineSession session({"live"}, o);
    SplicedJson json;
    std::map<std::string, std::int64_t> before;
    std::size_t fed = 0;
    for (std::size_t lines : {30000, 30001, 30001, 31000, 60000}) {
        const std::size_t cut = after_lines(text, lines);
        session.feed_lines(std::string_view(text).substr(fed, cut - fed), 0);
        fed = cut;
        EngineResult snap = session.snapshot();
        attach_inputs(snap.report, snap.inputs, false);
        const std::string want = report_json_text(snap.report);
        json.write(snap.report, path, true, ReplacingFile::Sync::deferred);
        ASSERT_TRUE(read_file(path) == want) << lines << " lines";
        EXPECT_TRUE(report_json_text(snap.report) == want) << lines << " lines";

        const std::map<std::string, std::int64_t> now = test::row_counts(snap.report.ip_stats);
        std::int64_t changed = 0;
        for (const auto& [ip, n] : now) changed += before.contains(ip) && before.at(ip) == n ? 0 : 1;
        EXPECT_EQ(json.rows_made(), changed) << lines << " lines";
        EXPECT_EQ(json.rows_copied(), static_cast<std::int64_t>(now.size()) - changed) << lines << " lines";
        before = now;
    }
    ASSERT_GT(before.size(), 4096u);
}

// Row keys and texts that hold what separates rows in the file (quotes, line breaks, braces
// at a row's indentation) are escaped, so rows are found where they are; an empty table and
// a table that fills after it.
TEST(SplicedJson, TextsThatLookLikeRowBoundaries) {
    const std::vector<std::string> texts = {
        "1.2.3.4", "a\",\n    \"b", "\n  }", "x\n    }\n  },\n  \"review_ips\": [", "{}", "\\\"", "",
    };
    const auto report_with = [&](std::int64_t bump) {
        AnalysisReport r;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            IpSummary s;
            s.count = static_cast<std::int64_t>(texts.size() - i) * 10 + (i == 2 ? bump : 0);
            s.types.add(texts[i], s.count);
            s.set_sample(texts[(i + 1) % texts.size()], texts[(i + 2) % texts.size()]);
            r.ip_stats.emplace_back(texts[i], std::move(s));
        }
        r.review_ips = texts;
        return r;
    };
    TempDir dir;
    const auto path = dir / "out.json";
    SplicedJson json;
    AnalysisReport empty;
    json.write(empty, path);
    EXPECT_EQ(read_file(path), report_json_text(empty));
    for (std::int64_t bump : {0, 0, 1, 25}) {  // (25: the row overtakes two others)
        AnalysisReport r = report_with(bump);
        if (bump == 25) std::swap(r.ip_stats[1], r.ip_stats[2]), std::swap(r.ip_stats[0], r.ip_stats[1]);
        json.write(r, path);
        ASSERT_TRUE(read_file(path) == report_json_text(r)) << bump;
    }
    EXPECT_EQ(json.rows_made(), 1);
}

// What happened to the file written last decides whether its rows are copied: its bytes
// stay ours when the path is given another file, but a file changed in place, another path
// or a failed write make every row anew. The file is right in every case.
TEST(SplicedJson, AFileChangedByOthersIsWrittenAnew) {
    const std::string text = generated(3000, 9);
    const AnalysisReport first = analyze_bytes(text.substr(0, after_lines(text, 2000)), "live").report;
    const struct {
        const char* what;
        void (*disturb)(const std::filesystem::path& path);
        bool other_path;
        bool copies;
    } cases[] = {
        {"nothing", [](const std::filesystem::path&) {}, false, true},
        {"the path given another file",
         [](const std::filesystem::path& p) {
             test::write_file(p.parent_path() / "other", "{}");
             std::filesystem::rename(p.parent_path() / "other", p);
         },
         false, true},
        {"a byte added in place", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << ' '; }, false,
         false},
        {"cut in place", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100); }, false, false},
        {"another path", [](const std::filesystem::path&) {}, true, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "live.json";
        SplicedJson json;
        AnalysisReport r = first;
        json.write(r, path);
        c.disturb(path);
        AnalysisReport next = analyze_bytes(text, "live").report;
        const auto target = c.other_path ? dir / "elsewhere.json" : path;
        json.write(next, target);
        EXPECT_TRUE(read_file(target) == report_json_text(next)) << c.what;
        EXPECT_EQ(json.rows_copied() > 0, c.copies) << c.what;
    }

    // A write that fails leaves the report whole; the next one makes every row.
    TempDir dir;
    SplicedJson json;
    AnalysisReport r = first;
    json.write(r, dir / "live.json");
    std::filesystem::remove(dir / "live.json");
    std::filesystem::create_directory(dir / "live.json");
    AnalysisReport next = analyze_bytes(text, "live").report;
    const std::string want = report_json_text(next);
    EXPECT_THROW(json.write(next, dir / "live.json"), std::system_error);
    EXPECT_TRUE(report_json_text(next) == want);
    std::filesystem::remove(dir / "live.json");
    json.write(next, dir / "live.json");
    EXPECT_TRUE(read_file(dir / "live.json") == want);
    EXPECT_EQ(json.rows_copied(), 0);
}

// A report that is not of one growing analysis: a row left out of one writing and back in
// the next with its count as before is made again, not copied from where it once stood;
// a key twice is written twice.
TEST(SplicedJson, ARowLeftOutAndBackIsMadeAgain) {
    const auto report_of = [](std::vector<std::pair<std::string, std::int64_t>> rows) {
        AnalysisReport r;
        for (const auto& [ip, n] : rows) {
            IpSummary s;
            s.count = n;
            s.set_sample("/" + ip, "r");
            r.ip_stats.emplace_back(ip, std::move(s));
        }
        return r;
    };
    TempDir dir;
    SplicedJson json;
    for (const auto& rows : std::vector<std::vector<std::pair<std::string, std::int64_t>>>{
             {{"1.1.1.1", 5}, {"2.2.2.2", 4}, {"3.3.3.3", 3}},
             {{"1.1.1.1", 5}, {"3.3.3.3", 3}},
             {{"1.1.1.1", 5}, {"2.2.2.2", 4}, {"3.3.3.3", 3}},
             {{"9.9.9.9", 7}, {"1.1.1.1", 5}, {"1.1.1.1", 5}, {"x", 1}},
         }) {
        AnalysisReport r = report_of(rows);
        json.write(r, dir / "out.json");
        EXPECT_EQ(read_file(dir / "out.json"), report_json_text(r)) << rows.size();
    }
}

// The text before and after the rows is passed on in pieces as it is made: megabytes of it
// on either side (the rows go where the empty table stands, whatever piece holds it).
TEST(SplicedJson, TextOfManyPiecesAroundTheRows) {
    AnalysisReport r;
    for (int i = 0; i < 60000; ++i) r.by_reason.add("reason with a long text number " + std::to_string(i), i + 1);
    for (int i = 0; i < 120000; ++i) r.flood_counts.push_back(std::to_string(1000000 + i));
    for (int i = 0; i < 3; ++i) {
        IpSummary s;
        s.count = 3 - i;
        r.ip_stats.emplace_back("10.0.0." + std::to_string(i), std::move(s));
    }
    const std::string want = report_json_text(r);
    ASSERT_GT(want.find("ip_stats"), std::size_t{2} << 20);
    ASSERT_GT(want.size() - want.find("ip_stats"), std::size_t{1} << 20);
    TempDir dir;
    SplicedJson json;
    for (int i = 0; i < 2; ++i) {
        json.write(r, dir / "out.json");
        EXPECT_TRUE(read_file(dir / "out.json") == want) << i;
    }
    EXPECT_EQ(json.rows_copied(), 3);
}

}  // namespace
}  // namespace orvenlix
