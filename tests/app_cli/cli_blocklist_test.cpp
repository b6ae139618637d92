// The console's block list, allowlist, HTML report and timeline options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "blocklist.h"
#include "cli_run.h"
#include "genlog.h"
#include "ip_net.h"
#include "test_files.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using testing::read_file;
using testing::TempDir;

using test::CliRun;
using test::run_console;

TEST(CliBlocklist, SampleWithAllowlistAndFormats) {
    TempDir dir;
    testing::write_file(dir / "allow.txt", "# ours\n8.209.100.0/24\n");
    CliRun r = run_console({"--blocklist", (dir / "b.txt").string(), "--blocklist-format", "nginx", "--allow",
                    (dir / "allow.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir / "b.txt");
    EXPECT_NE(text.find("# built from: sample\n# time range: 2026-09-20 .. 2026-09-22\n"), std::string::npos);
    EXPECT_NE(text.find("1 allowlisted"), std::string::npos);
    EXPECT_EQ(text.substr(text.find("deny")),
              "deny 35.198.206.172;\ndeny 39.146.253.96;\ndeny 91.224.10.3;\ndeny 111.18.46.252;\n"
              "deny 148.66.59.226;\ndeny 223.74.226.136;\n");

    for (auto bad : std::vector<std::vector<std::string>>{
             {"--blocklist-format", "pf"}, {"--cidr-min", "0"}, {"--cidr-min", "x"}, {"--blocklist"}, {"--allow"}}) {
        EXPECT_EQ(run_console(bad).status, 2);
    }
}

TEST(CliBlocklist, BadAllowlistStopsTheRun) {
    TempDir dir;
    testing::write_file(dir / "allow.txt", "1.2.3.4\n1.2.3.999\n");
    CliRun r = run_console({"--blocklist", (dir / "b.txt").string(), "--allow", (dir / "allow.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind((dir / "allow.txt").string() + ":2: ", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST(CliBlocklist, HtmlAndTimelineFiles) {
    TempDir dir;
    testing::write_file(dir / "a.log",
                        "2026-09-21 07:00:00\tBLOCK\tua\t1.1.1.1\tua_blacklist:zgrab\t/\t-\n"
                        "2026-09-21 07:02:59\tBLOCK\tiplist\t2.2.2.2\tin_blacklist\t/\t-\n"
                        "someday\tBLOCK\tua\t3.3.3.3\tua_blacklist:zgrab\t/\t-\n");
    CliRun r = run_console({(dir / "a.log").string(), "--html", (dir / "r.html").string(), "--timeline",
                    (dir / "t.csv").string(), "--blocklist", (dir / "b.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("total=3 unique_ips=3\n", 0), 0u);   // the summary is unchanged
    EXPECT_EQ(r.err, "timeline: 1 records with an unreadable time left out\n");
    EXPECT_EQ(read_file(dir / "t.csv"), "\xEF\xBB\xBF" "minute,total,ua,iplist\r\n"
                                        "2026-09-21 07:00,1,1,0\r\n2026-09-21 07:01,0,0,0\r\n"
                                        "2026-09-21 07:02,1,0,1\r\n");
    const std::string html = read_file(dir / "r.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<section id=\"blocklist\">"), std::string::npos);
    EXPECT_NE(html.find("<section id=\"timeline\">"), std::string::npos);
}

// A generated log, located through a synthetic database: every listed address is a
// confirmed attacker of the report it came from, and none is a NAT exit.
TEST(CliBlocklist, ListMatchesTheReportOfARealLog) {
    TempDir dir;
    {
        std::ofstream log(dir / "gen.log", std::ios::binary);
        tools::generate_log(20000, 7, [&](std::string_view line) { log << line; });
    }
    std::filesystem::create_directories(dir / "data");
    xdb::testing::write_xdb(dir / "data" / "ip2region_v4.xdb", xdb::testing::synthetic_layout(false, 5000));
    for (const char* format : {"plain", "cidr"}) {
        CliRun r = run_console({(dir / "gen.log").string(), "--geo", "--data-dir", (dir / "data").string(), "--json",
                        (dir / "r.json").string(), "--blocklist", (dir / "b.txt").string(), "--blocklist-format",
                        format});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto report = nlohmann::json::parse(read_file(dir / "r.json"));
        std::size_t confirmed = 0, nat = 0;
        std::vector<IpNet> nat_nets;
        for (const auto& [ip, s] : report["ip_stats"].items()) {
            confirmed += s["verdict"] == VERDICT_CONFIRMED;
            if (s["nat_risk"]) nat_nets.push_back(*parse_net(ip)), ++nat;
        }
        ASSERT_GT(nat, 0u) << "the generated log should hold carrier NAT exits";
        std::istringstream lines(read_file(dir / "b.txt"));
        std::size_t listed = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            const auto net = parse_net(line);
            ASSERT_TRUE(net) << line;
            for (const auto& n : nat_nets) EXPECT_FALSE(nets_overlap(*net, n)) << line;
            if (net->is_host()) {
                const auto& s = report["ip_stats"][line];
                EXPECT_EQ(s["verdict"], VERDICT_CONFIRMED) << line;
                EXPECT_FALSE(s["nat_risk"].get<bool>()) << line;
            }
            ++listed;
        }
        EXPECT_GT(listed, 0u);
        EXPECT_LE(listed, confirmed - nat);
    }
}

}  // namespace
}  // namespace orvenlix
