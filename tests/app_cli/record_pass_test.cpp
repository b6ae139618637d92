// The records file: a second pass over the logs gives the record-level analysis' lines
// for any block size, line ends, compressed inputs and time window; a log that changed in
// between is refused, lines appended to it are not read; standard input is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app_cc/report/analysis.h"
#include "cli_run.h"
#include "app_cc/engine/engine.h"
#include "genlog.h"
#include "app_geo/geo_service.h"
#include "log_inputs.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/outputs/record_json.h"
#include "app_cc/outputs/record_pass.h"
#include "test_files.h"
#include "app_cc/input/time_window.h"
#include "varied_log.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The lines the record-level analysis gives for `records` (the window's records only).
std::string record_level_lines(ParsedLog parsed, GeoLocator* geo, std::string_view source,
                               const TimeWindow& window = {}) {
    std::vector<LogRecord> kept;
    for (const LogRecord& r : parsed.records)
        if (!window.bounded() || window.check(r.time()) == TimeCheck::inside) kept.push_back(r);
    analyze(kept, geo);
    std::string out;
    for (const LogRecord& r : kept) append_record_json(out, r, source);
    return out;
}

std::string streamed_lines(std::string_view text, const EngineOptions& base, const std::filesystem::path& target) {
    EngineOptions o = base;
    o.keep_sources = true;
    const EngineResult run = analyze_bytes(text, "t", nullptr, {}, o);
    export_records(run, o, reopen_bytes(text, "t"), target, "t");
    return read_file(target);
}

TEST(RecordPass, SameLinesAsTheRecordAnalysisForAnyBlocksAndLineEnds) {
    std::string crlf, cr;
    for (char c : testing::varied_log(1500)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    std::string bad = testing::varied_log(800);
    for (std::size_t i = 7; i < bad.size(); i += 97) bad[i] = static_cast<char>(0xFF);
    const std::pair<const char*, std::string> texts[] = {
        {"varied", testing::varied_log(3000)},
        {"CR LF", crlf},
        {"CR", cr},
        {"invalid UTF-8", bad},
        {"line ends",
         "a\tBLOCK\tua\t1.1.0.1\tx\t/\t-\r\n\r\n  \t \r b\tBLOCK\tiplist\t2.3.0.1\ty\t/.env\r"
         "c\tBLOCK\tchallenge\t\tchallenge_flood count=7\t/x\n\n\xE3\x80\x80\nlast\tPASS"},
        {"empty", ""},
    };
    TempDir dir;
    for (const auto& [name, text] : texts) {
        const std::string want = record_level_lines(parse_log_bytes(text), nullptr, "t");
        for (std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
            EngineOptions o;
            o.block_bytes = block;
            o.threads = 2;
            EXPECT_TRUE(streamed_lines(text, o, dir / "r.ndjson") == want) << name << " block " << block;
        }
    }
}

// Lines appended after the run are not read; a log truncated or rewritten in between is
// refused and the earlier records file stays.
TEST(RecordPass, ALogThatChangedIsRefusedAppendedLinesAreNot) {
    TempDir dir;
    const std::string text = testing::varied_log(2000);
    const auto log = dir / "a.log";
    const auto out = dir / "r.ndjson";
    const std::string want = record_level_lines(parse_log_bytes(text), nullptr, "fw");
    EngineOptions o;
    o.keep_sources = true;
    o.block_bytes = 4096;

    write_file(log, text);
    EngineResult run = analyze_inputs({log.string()}, nullptr, {}, o);
    write_file(log, text + "2026-09-30 10:00:00\tBLOCK\tua\t9.9.9.9\tua_blacklist:nmap\t/\tnmap\n");
    export_records(run, o, reopen_files({log.string()}), out, "fw");
    EXPECT_TRUE(read_file(out) == want);

    // Rewritten in place with the same length: the lines in another order, another year.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    std::string reversed;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
    std::string other_year = text;
    for (std::size_t at; (at = other_year.find("2026-")) != std::string::npos;) other_year[at + 3] = '5';
    ASSERT_EQ(reversed.size(), text.size());
    ASSERT_NE(other_year, text);
    const std::string changed[] = {
        text.substr(0, text.size() / 2),                              // truncated
        "2026-09-30 10:00:00\tBLOCK\tua\t9.9.9.9\tx\t/\t-\n" + text,  // a new source first
        std::string(text).replace(text.find("iplist"), 6, "ua    "),  // another verdict
        reversed,
        other_year,
    };
    for (const std::string& now : changed) {
        write_file(log, now);
        EXPECT_THROW(export_records(run, o, reopen_files({log.string()}), out, "fw"), RecordsChanged);
        EXPECT_TRUE(read_file(out) == want);
    }
    EXPECT_THROW(reopen_files({log.string(), "-"}), std::invalid_argument);

    // A last line not ended when the run read it, ended and followed by more since.
    const std::string open_end = text.substr(0, text.size() - 1);
    write_file(log, open_end);
    run = analyze_inputs({log.string()}, nullptr, {}, o);
    write_file(log, text + "2026-09-30 10:00:00\tBLOCK\tua\t9.9.9.9\tua_blacklist:nmap\t/\tnmap\n");
    export_records(run, o, reopen_files({log.string()}), out, "fw");
    EXPECT_TRUE(read_file(out) == want);
}

using test::CliRun;
using test::run_console;

void write_gzip(const std::filesystem::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
}

// A generated log located through a synthetic database (places and carrier NAT exits
// occur): one valid JSON line per analysed record, the report's verdict counts, the
// record-level analysis' lines, the same bytes from a gzip copy, and within a time window.
TEST(CliRecords, GeneratedLogLocatedAsTheRecordAnalysis) {
    TempDir dir;
    std::string text;
    tools::generate_log(4000, 7, [&](std::string_view line) { text += line; });
    write_file(dir / "gen.log", text);
    write_gzip(dir / "gen.log.gz", text);
    std::filesystem::create_directories(dir / "data");
    xdb::testing::write_xdb(dir / "data" / "ip2region_v4.xdb", xdb::testing::synthetic_layout(false, 5000));
    const std::string data = (dir / "data").string();

    // A window over the middle third of the log.
    const ParsedLog parsed = parse_log_bytes(text);
    const std::string since(parsed.records[parsed.records.size() / 3].time().substr(0, 16));
    const std::string until(parsed.records[2 * parsed.records.size() / 3].time().substr(0, 16));
    const TimeWindow window = TimeWindow::from_texts(since, until);
    GeoService geo(dir / "data");
    const std::string want = record_level_lines(parse_log_bytes(text), &geo, "gen.log");
    const std::string want_window = record_level_lines(parse_log_bytes(text), &geo, "防火墙 \"2\"", window);

    // The firewall's name: the log's file name (also of a compressed log), or the option's.
    struct Case {
        const char* log;
        std::vector<std::string> extra;
        std::string want;
    };
    std::string want_gz = want;
    for (std::size_t at = 0; (at = want_gz.find("\"gen.log\"}", at)) != std::string::npos; at += 10)
        want_gz.replace(at, 9, "\"gen.log.gz\"");
    for (const Case& c :
         {Case{"gen.log", {}, want}, Case{"gen.log.gz", {}, want_gz},
          Case{"gen.log", {"--since", since, "--until", until, "--records-source", "防火墙 \"2\""}, want_window}}) {
        std::vector<std::string> args = {
            (dir / c.log).string(),     "--geo", "--data-dir", data, "--json", (dir / "r.json").string(), "--records",
            (dir / "r.ndjson").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun r = run_console(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string lines = read_file(dir / "r.ndjson");
        EXPECT_TRUE(lines == c.want) << c.log << " " << c.extra.size();

        const auto report = nlohmann::json::parse(read_file(dir / "r.json"));
        std::istringstream in(lines);
        std::map<std::string, std::int64_t> verdicts;
        std::int64_t n = 0, nat = 0, located = 0;
        for (std::string line; std::getline(in, line); ++n) {
            const auto j = nlohmann::json::parse(line);  // throws on anything but one valid object
            ASSERT_EQ(j.size(), 17u);
            ++verdicts[j["verdict"]];
            nat += j["nat_risk"].get<bool>();
            located += j["country"] != "未知";
        }
        EXPECT_EQ(n, report["total"].get<std::int64_t>());
        using Counts = std::map<std::string, std::int64_t>;
        EXPECT_EQ(verdicts, report["by_verdict"].get<Counts>());
        EXPECT_GT(nat, 0);
        EXPECT_GT(located, n / 2);
    }
    EXPECT_LT(want_window.size(), want.size() / 2);
}

TEST(CliRecords, StandardInputIsRefused) {
    TempDir dir;
    const CliRun r = run_console({"-", "--records", (dir / "r.ndjson").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.ndjson"));
}

TEST(CliRecords, SourceNameNeedsRecordsAndAName) {
    TempDir dir;
    const std::string records = (dir / "r.ndjson").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--records-source", "fw"},
          std::vector<std::string>{"--records", records, "--records-source"},
          std::vector<std::string>{"--records", records, "--records-source", ""}}) {
        const CliRun r = run_console(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(records));
    }
    const CliRun sample = run_console({"--records", records});
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_NE(read_file(records).find(",\"nat_risk\":false,\"source\":\"sample\"}\n"), std::string::npos);
}

}  // namespace
}  // namespace orvenlix
