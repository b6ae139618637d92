// The records of two firewalls in a real ClickHouse server of the test's own: their logs
// analysed by the console (located through a synthetic database, with planted attack
// windows), the records loaded into one table and into two shards under a Distributed
// table, and the answers of clickhouse/fleet_queries.sql compared with the reports' figures
// (JSON export, timeline CSV, block list, attack windows). Skipped where ClickHouse is not
// installed (scripts/install-deps installs it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "cli_run.h"
#include "clickhouse_server.h"
#include "genlog.h"
#include "app_cc/input/log_parser.h"
#include "planted_bursts_log.h"
#include "test_files.h"
#include "app_cc/report/timeline.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using testing::read_file;
using testing::write_file;
using Json = nlohmann::json;
using Counts = std::map<std::string, std::int64_t>;

const std::filesystem::path CLICKHOUSE_DIR = ORVENLIX_CLICKHOUSE_DIR;

// The queries of fleet_queries.sql by name, in file order: each starts at its "-- name:"
// line and ends at its ";".
std::vector<std::pair<std::string, std::string>> fleet_queries() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(read_file(CLICKHOUSE_DIR / "fleet_queries.sql"));
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test; 9 is the length of "-- name: ", so the rest of the
        // line is the query's name, and lines before the first name are dropped.
        if (line.rfind("-- name: ", 0) == 0)
            out.emplace_back(line.substr(9), "");
        else if (!out.empty())
            out.back().second += line + "\n";
    }
    for (auto& [name, text] : out) {
        // Everything from the last ";" on, the ";" included, is cut, so trailing comments after a
        // query do not reach the server.
        const std::size_t end = text.find_last_of(';');
        EXPECT_NE(end, std::string::npos) << name;
        text.resize(end);
    }
    return out;
}

// The statements of a file of several, cut at the ";" that ends a line; comments alone are
// no statement.
std::vector<std::string> statements(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    bool code = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines accumulate with their newlines; code turns true once any non-empty line not
        // starting with "--" has been seen.
        current += line + "\n";
        code |= !line.empty() && line.rfind("--", 0) != 0;
        if (!line.empty() && line.back() == ';') {
            // Cutting 2 characters drops the ";" and its newline: "SELECT 1;\n" becomes "SELECT
            // 1"; a group of comment lines only is discarded, and text after the last ";" is never
            // returned.
            if (code) out.push_back(current.substr(0, current.size() - 2));
            current.clear();
            code = false;
        }
    }
    return out;
}

// One firewall: its log, what the console wrote of it, and the attack windows of its
// timeline.
struct Firewall {
    std::string file, source;
    std::string log;
    // The console's JSON export of this firewall's log.
    Json report;
    std::map<std::string, std::map<std::string, std::int64_t>> minutes;  // minute -> "total" and each type
    std::vector<std::string> blocklist;
    std::vector<AttackWindow> windows;
    std::int64_t threshold = 0;  // a hot minute's least count
    // The records export in NDJSON, loaded as-is by INSERT ... FORMAT JSONEachRow.
    std::string records;
};

// dir is declared first, so it is destroyed last, after the server.
struct Fleet {
    testing::TempDir dir;
    testing::ClickHouseServer server;
    Firewall a, b;
    std::vector<std::pair<std::string, std::string>> queries;

    // Rows of a statement's answer in `database`; a failure is reported with the statement.
    std::vector<Json> rows(const std::string& database, const std::string& statement) {
        // JSONEachRow gives one JSON object per line; when the query fails no line is parsed, so
        // callers see an empty answer besides the failure.
        const auto answer = server.query(statement + "\nFORMAT JSONEachRow", database);
        EXPECT_TRUE(answer.ok) << database << ": " << answer.body << "\n" << statement;
        std::vector<Json> out;
        std::istringstream in(answer.body);
        for (std::string line; std::getline(in, line);)
            if (answer.ok && !line.empty()) out.push_back(Json::parse(line));
        return out;
    }
    // The first query with that name answers; an unknown name fails the test and returns no rows.
    std::vector<Json> ask(const std::string& database, const std::string& name) {
        for (const auto& [n, text] : queries)
            if (n == name) return rows(database, text);
        ADD_FAILURE() << "no query " << name;
        return {};
    }
    // data is sent as the request's body, as INSERT ... FORMAT needs; a failed ASSERT here returns
    // from run only, and the caller carries on.
    void run(const std::string& statement, const std::string& database = "default", const std::string& data = {}) {
        const auto answer = server.query(statement, database, data);
        ASSERT_TRUE(answer.ok) << answer.body << "\n" << statement;
    }
};

// Writes the firewall's log, runs the console with --geo and all four exports, and reads each
// export back into f; the attack windows are then recomputed in-process from the same log.
void analyse(Firewall& f, const std::filesystem::path& dir, const std::vector<std::string>& extra) {
    // Each export is named after the log, e.g. "waf-a.log.json".
    const auto path = [&](const char* ext) { return (dir / (f.file + ext)).string(); };
    write_file(dir / f.file, f.log);
    std::vector<std::string> args = {(dir / f.file).string(),
                                     "--geo",
                                     "--data-dir",
                                     (dir / "data").string(),
                                     "--json",
                                     path(".json"),
                                     "--timeline",
                                     path(".csv"),
                                     "--blocklist",
                                     path(".blocklist"),
                                     "--records",
                                     path(".ndjson")};
    // extra arguments go after the standard ones, as --records-source does for firewall b.
    args.insert(args.end(), extra.begin(), extra.end());
    const test::CliRun r = test::run_console(args);
    ASSERT_EQ(r.status, 0) << r.err;
    f.report = Json::parse(read_file(path(".json")));
    f.records = read_file(path(".ndjson"));

    std::istringstream csv(read_file(path(".csv")));
    std::string header;
    std::getline(csv, header);  // BOM, "minute,total,TYPE..."
    std::vector<std::string> columns;
    // The header starts with a 3-byte byte-order mark and ends with a CR, so substr(3, size - 4)
    // keeps only the column names.
    std::istringstream hs(header.substr(3, header.size() - 4));
    for (std::string c; std::getline(hs, c, ',');) columns.push_back(c);
    for (std::string line; std::getline(csv, line);) {
        // The timeline uses CRLF line ends, and getline leaves the CR in the line.
        line.pop_back();  // CR
        std::istringstream ls(line);
        std::string minute, cell;
        std::getline(ls, minute, ',');
        // Column index 0 is the minute, so c starts at 1 for "total"; zero cells are left out, so
        // minutes holds only nonzero counts.
        for (std::size_t c = 1; std::getline(ls, cell, ','); ++c)
            if (cell != "0") f.minutes[minute][columns.at(c)] = std::stoll(cell);
    }

    std::istringstream list(read_file(path(".blocklist")));
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#') f.blocklist.push_back(line);

    std::vector<std::string_view> names;
    for (const auto& [ip, summary] : f.report["ip_stats"].items()) names.push_back(ip);
    // The timeline is rebuilt from the parsed log over the report's addresses, giving the windows
    // and threshold that the attack_windows query must reproduce.
    TimelineSummary timeline = timeline_of_records(parse_log_bytes(f.log).records, names);
    f.windows = std::move(timeline.windows);
    f.threshold = timeline.threshold;
}

class ClickHouseFleet : public ::testing::Test {
protected:
    // Without clickhouse-server, fleet stays null and SetUp skips every test; the setup cannot
    // skip tests itself.
    static void SetUpTestSuite() {
        const auto program = testing::find_clickhouse_server();
        if (!program) return;
        fleet = std::make_unique<Fleet>();
        Fleet& f = *fleet;
        f.queries = fleet_queries();
        std::filesystem::create_directories(f.dir / "data");
        // The synthetic database that the --geo runs of analyse look up.
        xdb::testing::write_xdb(f.dir / "data" / "ip2region_v4.xdb", xdb::testing::synthetic_layout(false, 5000));
        f.a.file = "waf-a.log";
        f.a.source = "waf-a.log";  // the file name, by default
        tools::generate_log(6000, 7, [&](std::string_view line) { f.a.log += line; });
        f.a.log += test::planted_bursts_log();
        f.b.file = "b.log";
        f.b.source = "waf-b";
        // Hot minutes 3 minutes apart share a window, 4 or more apart do not.
        for (const char* minute : {"05:00", "05:03", "05:10", "05:14"})
            for (int i = 0; i < 60; ++i)
                f.b.log += "2026-09-21 " + std::string(minute) + ":" + std::to_string(10 + i % 50) +
                           "\tBLOCK\tchallenge\t5.5.5." + std::to_string(i % 7) + "\tchallenge_flood count=99\t/\t-\n";
        // Busier: 5 x its median minute is above the least rate of a hot minute.
        tools::generate_log(20000, 8, [&](std::string_view line) { f.b.log += line; });
        // Confirmed attackers a block list leaves out (reserved ranges, IPv4-mapped, not an
        // address) or lists (just outside a range; IPv6 written long).
        for (const char* ip :
             {"10.1.2.3", "192.168.0.7", "100.64.1.1", "100.128.0.1", "203.0.114.1", "fe80::1", "::ffff:10.0.0.1",
              "::ffff:8.8.4.4", "2001:db8::5", "198.51.100.7", "not-an-ip", "2400:cb00::0:1"})
            for (const char* minute : {"01", "02", "03"})
                for (const char* second : {"00", "20", "40"})
                    f.b.log += "2026-09-21 03:" + std::string(minute) + ":" + second + "\tBLOCK\tua\t" + ip +
                               "\tua_blacklist:nmap\t/.env\tnmap\n";
        // a gets no --records-source, so its records carry the default source, which is stored in
        // f.a.source.
        analyse(f.a, f.dir.path(), {});
        // b's records are labelled "waf-b" through --records-source, unlike its file name "b.log".
        analyse(f.b, f.dir.path(), {"--records-source", f.b.source});

        // The two shards of two_shards.xml, on this server's port.
        const std::string xml = read_file(CLICKHOUSE_DIR / "two_shards.xml");
        const std::size_t from = xml.find("<remote_servers>"), to = xml.find("</remote_servers>");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
        // 17 is the length of "</remote_servers>", so the cut keeps the closing tag.
        std::string shards = xml.substr(from, to + 17 - from);
        // "<port>9000</port>" is also 17 characters; each one is replaced by the placeholder given
        // to start, and the loop ends because the replacement no longer contains 9000.
        for (std::size_t at; (at = shards.find("<port>9000</port>")) != std::string::npos;)
            shards.replace(at, 17, "<port>{TCP_PORT}</port>");
        f.server.start(*program, shards);
        ASSERT_TRUE(f.server.running());

        // One table with both firewalls; each firewall in a shard of its own, the shards
        // under fleet.cc_block; and a view of each firewall over the Distributed table.
        const std::string table = read_file(CLICKHOUSE_DIR / "cc_block.sql");
        const std::string insert = "INSERT INTO cc_block FORMAT JSONEachRow";
        // pick_a and pick_b get no table of their own, only the views created below.
        for (const char* db : {"fleet_one", "shard_1", "shard_2", "pick_a", "pick_b"})
            f.run("CREATE DATABASE " + std::string(db));
        for (const char* db : {"fleet_one", "shard_1", "shard_2"}) f.run(table, db);
        // fleet_one holds both firewalls' records in one table, while each shard holds one
        // firewall's.
        f.run(insert, "fleet_one", f.a.records);
        f.run(insert, "fleet_one", f.b.records);
        f.run(insert, "shard_1", f.a.records);
        f.run(insert, "shard_2", f.b.records);
        // two_shards.sql runs in the default database after the shards are filled.
        for (const std::string& s : statements(read_file(CLICKHOUSE_DIR / "two_shards.sql"))) f.run(s);
        // Each view keeps one firewall's rows of the Distributed table, selected by its source
        // label, with minute named besides *.
        for (const auto& [db, fw] : {std::pair{"pick_a", &f.a}, std::pair{"pick_b", &f.b}})
            f.run("CREATE VIEW " + std::string(db) +
                  ".cc_block AS SELECT *, minute FROM fleet.cc_block WHERE source = '" + fw->source + "'");
    }
    static void TearDownTestSuite() { fleet.reset(); }  // kills the server

    // The skip is repeated in each test because SetUpTestSuite can only leave fleet null.
    void SetUp() override {
        if (!testing::find_clickhouse_server())
            GTEST_SKIP() << "clickhouse-server is not installed (scripts/install-deps installs it): "
                            "the records are not tried in ClickHouse";
        ASSERT_TRUE(fleet && fleet->server.running());
    }

    static std::unique_ptr<Fleet> fleet;
};

// The suite's shared fleet, created once in SetUpTestSuite.
std::unique_ptr<Fleet> ClickHouseFleet::fleet;

// Key -> records of a by_* query.
Counts counts_of(const std::vector<Json>& rows) {
    Counts out;
    for (const Json& r : rows) out[r["key"].get<std::string>()] = r["records"].get<std::int64_t>();
    return out;
}

// x is taken by value and returned with y's counts added; a key only in y is added with its count.
Counts sum(Counts x, const Counts& y) {
    for (const auto& [k, v] : y) x[k] += v;
    return x;
}

// The report's per-source entry as the top_sources query gives it.
struct Source {
    std::int64_t records = 0;
    bool confirmed = false, review = false, nat = false;
    std::string scope, country, province, isp;
    std::int64_t firewalls = 0;

    // Confirmed outranks review; a source that is neither gets the third verdict.
    std::string verdict() const { return confirmed ? "确认攻击" : review ? "疑似误判-需复核" : "高度可疑"; }
};

std::map<std::string, Source> sources_of(const Json& report) {
    std::map<std::string, Source> out;
    for (const auto& [ip, s] : report["ip_stats"].items()) {
        Source& x = out[ip];
        x.records = s["count"].get<std::int64_t>();
        x.confirmed = s["verdict"] == "确认攻击";
        x.review = s["verdict"] == "疑似误判-需复核";
        x.nat = s["nat_risk"].get<bool>();
        x.scope = s["scope"];
        x.country = s["country"];
        x.province = s["province"];
        x.isp = s["isp"];
        // Within one report each source is seen by one firewall; the merged fleet sets 2 for
        // addresses seen by both.
        x.firewalls = 1;
    }
    return out;
}

// The first 100 sources by records, equal counts in address-text order, as the query lists
// them.
std::vector<Json> top_rows(const std::map<std::string, Source>& sources) {
    std::vector<std::pair<std::string, Source>> v(sources.begin(), sources.end());
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& x, const auto& y) { return x.second.records > y.second.records; });
    if (v.size() > 100) v.resize(100);
    std::vector<Json> out;
    for (const auto& [ip, s] : v)
        out.push_back({{"ip", ip},
                       {"records", s.records},
                       {"verdict", s.verdict()},
                       {"nat_risk", s.nat ? 1 : 0},
                       {"scope", s.scope},
                       {"country", s.country},
                       {"province", s.province},
                       {"isp", s.isp},
                       {"firewalls", s.firewalls}});
    return out;
}

// minute ("YYYY-MM-DD HH:MM") -> total and each type, from the timeline query.
std::map<std::string, std::map<std::string, std::int64_t>> minutes_of(const std::vector<Json>& rows) {
    std::map<std::string, std::map<std::string, std::int64_t>> out;
    for (const Json& r : rows) {
        // The first 16 characters, "YYYY-MM-DD HH:MM", drop the seconds to match the CSV's minute
        // keys.
        auto& m = out[r["minute"].get<std::string>().substr(0, 16)];
        m["total"] = r["total"].get<std::int64_t>();
        // by_type is a list of [type, count] pairs.
        for (const Json& t : r["by_type"]) m[t[0].get<std::string>()] = t[1].get<std::int64_t>();
    }
    return out;
}

TEST_F(ClickHouseFleet, EachFirewallGetsItsReportsFigures) {
    Fleet& f = *fleet;
    for (const auto& [db, fw] : {std::pair{"pick_a", &f.a}, std::pair{"pick_b", &f.b}}) {
        SCOPED_TRACE(db);
        const Json& report = fw->report;
        const auto totals = f.ask(db, "totals");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0]["records"], report["total"]);
        EXPECT_EQ(totals[0]["unique_ips"], report["unique_ips"]);
        // Each view keeps one source, so exactly one firewall is counted.
        EXPECT_EQ(totals[0]["firewalls"], 1);
        const auto by_source = f.ask(db, "by_source");
        ASSERT_EQ(by_source.size(), 1u);
        EXPECT_EQ(by_source[0]["source"], fw->source);
        EXPECT_EQ(by_source[0]["confirmed"], report["by_verdict"]["确认攻击"]);

        for (const char* key : {"by_verdict", "by_method", "by_target", "by_scope", "by_country", "by_isp"})
            EXPECT_EQ(counts_of(f.ask(db, key)), report[key].get<Counts>()) << key;
        EXPECT_GT(report["by_country"].size(), 2u);  // the located places vary
        std::vector<std::int64_t> hours(24);
        // Hours with no records stay 0; at() throws on an hour outside 0 to 23.
        for (const Json& r : f.ask(db, "by_hour")) hours.at(r["hour"].get<std::size_t>()) = r["records"];
        EXPECT_EQ(hours, report["by_hour"].get<std::vector<std::int64_t>>());

        const auto top = f.ask(db, "top_sources");
        EXPECT_EQ(top, top_rows(sources_of(report)));
        EXPECT_EQ(minutes_of(f.ask(db, "timeline")), fw->minutes);

        std::vector<std::string> candidates;
        // The candidates are not sorted here, so the query must return them in address-text order
        // to equal the sorted block list.
        for (const Json& r : f.ask(db, "blocklist_candidates")) candidates.push_back(r["address"]);
        std::vector<std::string> listed = fw->blocklist;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(candidates, listed);
        EXPECT_FALSE(listed.empty());
    }
    const auto& b_listed = f.b.blocklist;
    for (const char* ip : {"100.128.0.1", "203.0.114.1", "8.8.4.4", "2400:cb00::1"})
        EXPECT_NE(std::find(b_listed.begin(), b_listed.end(), ip), b_listed.end()) << ip;
    // A private-range attacker is left out of the block list.
    EXPECT_EQ(std::find(b_listed.begin(), b_listed.end(), "10.1.2.3"), b_listed.end());
    // The NAT exits and reserved sources the block list leaves out are there to be left out.
    std::int64_t nat = 0;
    for (const Firewall* fw : {&f.a, &f.b}) nat += static_cast<std::int64_t>(fw->report["nat_risk_ips"].size());
    EXPECT_GT(nat, 0);
}

TEST_F(ClickHouseFleet, AttackWindowsByTheReportsRule) {
    Fleet& f = *fleet;
    ASSERT_FALSE(f.a.windows.empty());  // the planted bursts
    ASSERT_GE(f.b.windows.size(), 4u);  // the reserved sources' minutes, the planted ones
    // The hot minutes 05:00 and 05:03 are 3 minutes apart, so they form one window ending at
    // 05:03; 05:10 and 05:14 are 4 apart and stay separate.
    const auto merged = std::find_if(f.b.windows.begin(), f.b.windows.end(),
                                     [](const AttackWindow& w) { return w.start == "2026-09-21 05:00"; });
    ASSERT_NE(merged, f.b.windows.end());
    EXPECT_EQ(merged->end, "2026-09-21 05:03");
    EXPECT_GT(f.b.threshold, 10);
    for (const auto& [db, fw] : {std::pair{"pick_a", &f.a}, std::pair{"pick_b", &f.b}, std::pair{"fleet_one", &f.a}}) {
        SCOPED_TRACE(db);
        const auto rows = f.ask(db, "attack_windows");
        // In fleet_one, b's records fill a's quiet minutes, so the windows differ from a's and
        // only their presence is checked.
        if (std::string(db) == "fleet_one") {  // b's records fill a's quiet minutes: the rule is the same
            EXPECT_FALSE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), fw->windows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const AttackWindow& w = fw->windows[i];
            const Json& r = rows[i];
            // Windows are numbered from 1 in the order of the recomputed timeline.
            EXPECT_EQ(r["window"], i + 1);
            EXPECT_EQ(r["start"].get<std::string>().substr(0, 16), w.start);
            EXPECT_EQ(r["end"].get<std::string>().substr(0, 16), w.end);
            EXPECT_EQ(r["minutes"], w.minutes);
            EXPECT_EQ(r["total"], w.total);
            EXPECT_EQ(r["peak_minute"].get<std::string>().substr(0, 16), w.peak_minute);
            EXPECT_EQ(r["peak"], w.peak);
            EXPECT_EQ(r["threshold"], fw->threshold);
            Json tops = Json::array();
            // Each top source becomes an [address, count] pair, the shape of the query's column.
            for (const auto& [ip, n] : w.top_sources) tops.push_back({ip, n});
            EXPECT_EQ(r["top_sources"], tops) << w.start;
        }
    }
}

TEST_F(ClickHouseFleet, TheFleetIsBothReportsTogether) {
    Fleet& f = *fleet;
    const Json& ra = f.a.report;
    const Json& rb = f.b.report;
    auto merged = sources_of(ra);
    std::vector<Json> shared;
    // An address in both reports has its records added and its flags ORed, and counts two
    // firewalls; it joins the shared list with the sources in a-then-b order.
    for (const auto& [ip, s] : sources_of(rb)) {
        auto [it, fresh] = merged.emplace(ip, s);
        if (fresh) continue;
        Source& m = it->second;
        m.records += s.records;
        m.confirmed |= s.confirmed;
        m.review |= s.review;
        m.nat |= s.nat;
        m.firewalls = 2;
        shared.push_back({{"ip", ip}, {"firewalls", 2}, {"sources", {f.a.source, f.b.source}}, {"records", m.records}});
    }
    ASSERT_FALSE(shared.empty());
    // Ties keep address-text order, the order in which b's map was walked.
    std::stable_sort(shared.begin(), shared.end(),
                     [](const Json& x, const Json& y) { return x["records"] > y["records"]; });

    const auto totals = f.ask("fleet_one", "totals");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0]["records"], ra["total"].get<std::int64_t>() + rb["total"].get<std::int64_t>());
    // merged holds each distinct address once across both firewalls.
    EXPECT_EQ(totals[0]["unique_ips"], merged.size());
    EXPECT_EQ(totals[0]["firewalls"], 2);
    for (const char* key : {"by_verdict", "by_method", "by_target", "by_scope", "by_country", "by_isp"})
        EXPECT_EQ(counts_of(f.ask("fleet_one", key)), sum(ra[key].get<Counts>(), rb[key].get<Counts>())) << key;
    EXPECT_EQ(f.ask("fleet_one", "top_sources"), top_rows(merged));
    EXPECT_EQ(f.ask("fleet_one", "shared_sources"), shared);

    // Per-minute counts of both firewalls are added key by key, as one table holding both would
    // count them.
    auto minutes = f.a.minutes;
    for (const auto& [minute, by] : f.b.minutes)
        for (const auto& [key, n] : by) minutes[minute][key] += n;
    EXPECT_EQ(minutes_of(f.ask("fleet_one", "timeline")), minutes);
}

TEST_F(ClickHouseFleet, TheDistributedTableAnswersAsOneTable) {
    Fleet& f = *fleet;
    // Every query must answer something in fleet_one, and the Distributed table must give the same
    // rows in the same order.
    ASSERT_GE(f.queries.size(), 14u);
    for (const auto& [name, text] : f.queries) {
        const auto one = f.rows("fleet_one", text);
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_EQ(f.rows("fleet", text), one) << name;
    }
}

TEST(ClickHouseFiles, TheReadmeShowsTheTableDefinition) {
    const std::string file = read_file(CLICKHOUSE_DIR / "cc_block.sql");
    const std::string readme = read_file(CLICKHOUSE_DIR.parent_path() / "README.md");
    const std::size_t from = file.find("CREATE TABLE");
    ASSERT_NE(from, std::string::npos);
    // The definition runs from CREATE TABLE to the end of the file, so the file's last line must
    // directly precede the README's closing fence.
    const std::string definition = file.substr(from);
    EXPECT_NE(readme.find("```sql\n" + definition + "```\n"), std::string::npos)
        << "the README's sql block is not the definition of clickhouse/cc_block.sql";
}

}  // namespace
}  // namespace orvenlix
