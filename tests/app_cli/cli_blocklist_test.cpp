// The console's block list, allowlist, HTML report and timeline options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "app_cc/outputs/blocklist.h"
#include "cli_run.h"
#include "genlog.h"
#include "app_cc/rules/ip_net.h"
#include "test_files.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

using testing::read_file;
using testing::TempDir;

using test::CliRun;
using test::run_console;

// No log file is named, so the console reports on its built-in sample; the header records this as
// "built from: sample".
TEST(CliBlocklist, SampleWithAllowlistAndFormats) {
    TempDir dir;
    // The allowlist holds a comment line and a /24; the header's "1 allowlisted" shows that one
    // sample source falls inside that /24.
    testing::write_file(dir / "allow.txt", "# ours\n8.209.100.0/24\n");
    CliRun r = run_console({"--blocklist", (dir / "b.txt").string(), "--blocklist-format", "nginx", "--allow",
                            (dir / "allow.txt").string(), "--no-nat-check", "--data-dir", (dir / "data").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir / "b.txt");
    EXPECT_NE(text.find("# built from: sample\n# time range: 2026-09-20 .. 2026-09-22\n"), std::string::npos);
    EXPECT_NE(text.find("1 allowlisted"), std::string::npos);
    // Everything from the first "deny" on is the body: one "deny X;" line per address, in
    // ascending numeric order (35…, 39…, 91…, 111…, 148…, 223…).
    EXPECT_EQ(text.substr(text.find("deny")),
              "deny 35.198.206.172;\ndeny 39.146.253.96;\ndeny 91.224.10.3;\ndeny 111.18.46.252;\n"
              "deny 148.66.59.226;\ndeny 223.74.226.136;\n");

    // Each case is a usage error with status 2: an unknown format, a CIDR minimum of zero or one
    // that is not a number, or a flag given without its value.
    for (auto bad : std::vector<std::vector<std::string>>{
             {"--blocklist-format", "pf"}, {"--cidr-min", "0"}, {"--cidr-min", "x"}, {"--blocklist"}, {"--allow"}}) {
        EXPECT_EQ(run_console(bad).status, 2);
    }
}

// The block list is written before the big files: a JSON that cannot be written (a full
// disk, a bad path) fails the run but does not keep the list from the firewall.
TEST(CliBlocklist, WrittenThoughTheJsonFails) {
    TempDir dir;
    // A plain file stands where the JSON's parent directory should be, so the JSON path can never
    // be created.
    testing::write_file(dir / "json-is-a-file", "");
    CliRun r = run_console({"--json", (dir / "json-is-a-file" / "r.json").string(), "--blocklist",
                            (dir / "b.txt").string(), "--no-nat-check", "--data-dir", (dir / "data").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("r.json"), std::string::npos) << r.err;
    // The list was still written, with one bare address per line.
    EXPECT_NE(read_file(dir / "b.txt").find("\n111.18.46.252\n"), std::string::npos);
}

TEST(CliBlocklist, BadAllowlistStopsTheRun) {
    TempDir dir;
    // The second line has an octet above 255.
    testing::write_file(dir / "allow.txt", "1.2.3.4\n1.2.3.999\n");
    CliRun r = run_console({"--blocklist", (dir / "b.txt").string(), "--allow", (dir / "allow.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error begins with the allowlist's path and the number of the bad line, "<path>:2: ".
    EXPECT_EQ(r.err.rfind((dir / "allow.txt").string() + ":2: ", 0), 0u) << r.err;
    // The run stopped before the list was created.
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

TEST(CliBlocklist, HtmlAndTimelineFiles) {
    TempDir dir;
    testing::write_file(dir / "a.log",
                        "2026-09-21 07:00:00\tBLOCK\tua\t1.1.1.1\tua_blacklist:zgrab\t/\t-\n"
                        "2026-09-21 07:02:59\tBLOCK\tiplist\t2.2.2.2\tin_blacklist\t/\t-\n"
                        "someday\tBLOCK\tua\t3.3.3.3\tua_blacklist:zgrab\t/\t-\n");
    CliRun r = run_console({(dir / "a.log").string(), "--html", (dir / "r.html").string(), "--timeline",
                            (dir / "t.csv").string(), "--blocklist", (dir / "b.txt").string(), "--no-nat-check",
                            "--data-dir", (dir / "data").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("total=3 unique_ips=3\n", 0), 0u);  // the summary is unchanged
    EXPECT_NE(r.err.find("timeline: 1 records with an unreadable time left out\n"), std::string::npos) << r.err;
    // The timeline is UTF-8 with a byte-order mark and CRLF line ends. Minutes with no records,
    // such as 07:01, still get a row of zeros, and 07:02:59 falls in minute 07:02.
    EXPECT_EQ(read_file(dir / "t.csv"),
              "\xEF\xBB\xBF"
              "minute,total,ua,iplist\r\n"
              "2026-09-21 07:00,1,1,0\r\n2026-09-21 07:01,0,0,0\r\n"
              "2026-09-21 07:02,1,0,1\r\n");
    const std::string html = read_file(dir / "r.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // The report is a full HTML document with a section for the block list and one for the
    // timeline.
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
    // Both formats are checked against the report from their own run.
    for (const char* format : {"plain", "cidr"}) {
        CliRun r = run_console({(dir / "gen.log").string(), "--geo", "--data-dir", (dir / "data").string(), "--json",
                                (dir / "r.json").string(), "--blocklist", (dir / "b.txt").string(),
                                "--blocklist-format", format});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto report = nlohmann::json::parse(read_file(dir / "r.json"));
        std::size_t confirmed = 0, nat = 0;
        std::vector<IpNet> nat_nets;
        for (const auto& [ip, s] : report["ip_stats"].items()) {
            // The comparison adds 1 or 0 to the count.
            confirmed += s["verdict"] == "确认攻击";
            if (s["nat_risk"]) nat_nets.push_back(*parse_net(ip)), ++nat;
        }
        // Without any NAT-risk sources the overlap checks below would prove nothing.
        ASSERT_GT(nat, 0u) << "the generated log should hold carrier NAT exits";
        std::istringstream lines(read_file(dir / "b.txt"));
        std::size_t listed = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            const auto net = parse_net(line);
            ASSERT_TRUE(net) << line;
            // The overlap test also covers CIDR entries, which may span several sources.
            for (const auto& n : nat_nets) EXPECT_FALSE(nets_overlap(*net, n)) << line;
            // Only single-host entries can be looked up directly in the report's ip_stats.
            if (net->is_host()) {
                const auto& s = report["ip_stats"][line];
                EXPECT_EQ(s["verdict"], "确认攻击") << line;
                EXPECT_FALSE(s["nat_risk"].get<bool>()) << line;
            }
            ++listed;
        }
        EXPECT_GT(listed, 0u);
        // Each entry covers at least one listed source, so the entries cannot outnumber the
        // confirmed sources once the NAT-risk ones are taken off.
        EXPECT_LE(listed, confirmed - nat);
    }
}

// A database that places the addresses of blocklist_log(): carrier NAT exits, Google's
// network, a Chinese consumer carrier and others.
void write_blocklist_db(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    xdb::testing::XdbLayout layout;
    layout.ranges = {
        {"0.0.0.0", "45.255.255.255", "美国|0|0|亚马逊|US"},
        {"46.0.0.0", "66.249.63.255", "德国|0|0|0|DE"},
        {"66.249.64.0", "66.249.95.255", "美国|加利福尼亚|山景城|谷歌|US"},
        {"66.249.96.0", "111.17.255.255", "俄罗斯|0|0|0|RU"},
        {"111.18.0.0", "111.18.255.255", "中国|陕西省|西安市|移动|CN"},
        {"111.19.0.0", "120.238.255.255", "日本|0|0|0|JP"},
        {"120.239.0.0", "120.239.255.255", "中国|广东省|中山市|移动|CN"},
        {"120.240.0.0", "255.255.255.255", "中国|北京|北京市|电信|CN"},
    };
    xdb::testing::write_xdb(dir / "ip2region_v4.xdb", layout);
}

// One address in several spellings, allowlisted spellings and crawler claims.
std::string blocklist_log() {
    const std::string google = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
    const std::string baidu = "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)";
    std::string log;
    // Each record is tab-separated: time, BLOCK, type, address, reason, path /x, user agent.
    auto line = [&](const std::string& type, const std::string& ip, const std::string& reason, const std::string& ua) {
        log += "2026-09-21 07:00:00\tBLOCK\t" + type + "\t" + ip + "\t" + reason + "\t/x\t" + ua + "\n";
    };
    line("iplist", "111.18.46.252", "in_blacklist", "-");                    // a NAT exit ...
    line("iplist", "::ffff:111.18.46.252", "in_blacklist", "-");             // ... in its mapped spelling
    line("iplist", "0:0:0:0:0:FFFF:6F12:2EFD", "in_blacklist", "-");         // 111.18.46.253, mapped only
    // The allowlist spells this address as plain IPv4 and the next one in mapped form, so matching
    // must fold the two spellings together.
    line("ua", "::ffff:45.10.20.30", "ua_blacklist:zgrab", "zgrab/0.x");     // allowlisted as IPv4
    line("ua", "45.10.20.31", "ua_blacklist:zgrab", "zgrab/0.x");            // allowlisted as mapped
    line("challenge", "91.224.10.3", "challenge count=9", "curl/8");         // one address ...
    line("challenge", "::FFFF:91.224.10.3", "challenge count=9", "curl/8");  // ... twice
    line("challenge", "66.249.66.1", "challenge count=30", google);          // Googlebot from Google
    line("challenge", "120.239.15.135", "challenge count=30", google);       // Googlebot from a carrier
    line("challenge", "180.76.15.20", "challenge count=30", baidu);          // Baiduspider: not settled
    return log;
}

// The decisions of a block list, the same with and without --geo (which only the six lines
// and the other exports follow).
TEST(CliBlocklist, OneAddressOneSpellingNatExitsAndCrawlers) {
    TempDir dir;
    write_blocklist_db(dir / "data");
    testing::write_file(dir / "a.log", blocklist_log());
    testing::write_file(dir / "allow.txt", "45.10.20.30\n::FFFF:45.10.20.31\n");
    // The block list's decisions must come out the same with and without --geo.
    for (const bool geo : {false, true}) {
        std::vector<std::string> args = {
            (dir / "a.log").string(),     "--blocklist", (dir / "b.txt").string(), "--allow",
            (dir / "allow.txt").string(), "--data-dir",  (dir / "data").string()};
        if (geo) args.push_back("--geo");
        CliRun r = run_console(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // "'mainland'" appears in the summary only when --geo is given.
        EXPECT_EQ(r.out.find("'mainland'") != std::string::npos, geo) << r.out;
        const std::string text = read_file(dir / "b.txt");
        const std::string body = text.substr(text.find("\n9") + 1);
        EXPECT_EQ(body, "91.224.10.3\n120.239.15.135\n180.76.15.20\n") << text;
        // Eight distinct sources remain after folding spellings: 2 NAT exits, 2 allowlisted and 1
        // verified crawler are left out, and 3 are listed (8 = 2 + 2 + 1 + 3).
        for (const char* want :
             {"# sources judged 确认攻击: 8; listed: 3 addresses in 3 entries\n",
              "# left out: 2 carrier NAT exits (never blocked: real users share them), 0 reserved/private, "
              "2 allowlisted, 0 not an address\n",
              "# left out: 1 verified crawlers (their network is the crawler's): 66.249.66.1 (Googlebot)\n",
              "# 伪装爬虫 (listed: the UA names a crawler that their network is not): 120.239.15.135 (Googlebot)\n",
              "# crawler claims not verified (listed; review them): 180.76.15.20 (Baiduspider)\n"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
}

// Without a database the list is refused unless the sources are all in the cache, or the
// operator says --no-nat-check.
TEST(CliBlocklist, RefusedWithoutTheDatabase) {
    TempDir dir;
    testing::write_file(dir / "a.log", blocklist_log());
    const std::vector<std::string> args = {(dir / "a.log").string(), "--blocklist", (dir / "b.txt").string(),
                                           "--data-dir", (dir / "data").string()};
    // With no database, no cache and no --no-nat-check, the list is refused.
    CliRun r = run_console(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("无法识别运营商 NAT 出口"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--update-db"), std::string::npos);
    // The error names the data directory, including its trailing separator, as the place to copy
    // the database into.
    EXPECT_NE(r.err.find("ip2region_v4.xdb 复制到 " + (dir / "data" / "").string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));

    std::vector<std::string> anyway = args;
    anyway.push_back("--no-nat-check");
    r = run_console(anyway);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string unchecked = read_file(dir / "b.txt");
    EXPECT_EQ(unchecked.rfind("# 警告：未检查运营商 NAT 出口", 0), 0u) << unchecked;
    // The unchecked list keeps the carrier NAT exit.
    EXPECT_NE(unchecked.find("\n111.18.46.252\n"), std::string::npos);  // nothing told it otherwise

    // Located once with the database, the sources stay known from the cache without it.
    write_blocklist_db(dir / "data");
    // This run fills the cache in the data directory, so the next run can work without the
    // database.
    ASSERT_EQ(run_console(args).status, 0);
    const std::string located = read_file(dir / "b.txt");
    std::filesystem::remove(dir / "data" / "ip2region_v4.xdb");
    r = run_console(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Taken from the cache alone, the list is byte-identical to the one built with the database.
    EXPECT_EQ(read_file(dir / "b.txt"), located);
    // ... but not a source the cache has never seen.
    testing::write_file(dir / "a.log",
                        blocklist_log() + "2026-09-21 07:00:00\tBLOCK\tua\t5.6.7.8\tua_blacklist:zgrab\t/\t-\n");
    r = run_console(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The refused run leaves the earlier list untouched.
    EXPECT_EQ(read_file(dir / "b.txt"), located);
}

}  // namespace
}  // namespace orvenlix
