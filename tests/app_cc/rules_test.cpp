/*
 * Table tests for the rule functions. region_scope and is_domestic map geo fields to a scope;
 * classify_attack derives a target surface from the URL and a method, tool and note from the type
 * and reason. The SSSE3 token search must agree with the byte-wise one; challenge_count normalises
 * counts; judge_record gives a verdict and NAT risk; _ua_tool_label names tools. Records come from
 * parse_lines, one tab-separated line each, with columns time, action, type, ip, reason, url, ua.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "app_cc/report/analysis.h"
#include "app_cc/rules/rules.h"
#include "app_cc/rules/token_search.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using test::parse_lines;

// Fills only country, province, country code and ISP, the fields these cases vary, and leaves the
// rest default.
GeoInfo geo(std::string country, std::string province = "", std::string code = "", std::string isp = "") {
    GeoInfo g;
    g.country = std::move(country);
    g.province = std::move(province);
    g.country_code = std::move(code);
    g.isp = std::move(isp);
    return g;
}

TEST(RegionScope, Table) {
    struct Case {
        GeoInfo info;
        std::string scope;
    };
    // Order and spelling matter here. 保留地址 wins over a CN code, and a 台湾 province wins over CN.
    // Reserved matches only as spelled, so RESERVED is foreign. Country codes are trimmed and
    // case-folded, so hk and " twn " both count.
    const Case cases[] = {
        {geo(""), "unknown"},
        {geo(" \xE3\x80\x80", "", "  "), "unknown"},
        {geo("保留地址", "", "CN"), "reserved"},
        {geo("局域网"), "reserved"},
        {geo("Reserved"), "reserved"},
        {geo("RESERVED"), "foreign"},
        {geo("", "", "hk"), "greater_cn"},
        {geo("", "", " twn "), "greater_cn"},
        {geo("中国台湾"), "greater_cn"},
        {geo("中国", "香港"), "greater_cn"},
        {geo("", "台湾", "CN"), "greater_cn"},
        {geo("", "", "CN"), "mainland"},
        {geo("中国"), "mainland"},
        {geo(" 中国 ", "广东"), "mainland"},
        {geo("", "", "US"), "foreign"},
        {geo("美国"), "foreign"},
        {geo("", "", "\xC3\x9F"), "foreign"},  // ß upper-cases to SS
    };
    for (const auto& c : cases)
        EXPECT_EQ(region_scope(&c.info), c.scope) << c.info.country << "|" << c.info.country_code;
    // A null geo reads as unknown scope.
    EXPECT_EQ(region_scope(nullptr), "unknown");

    GeoInfo hk = geo("中国", "香港");
    EXPECT_TRUE(is_domestic(&hk));
    // With the second argument true, 港澳台 no longer counts as domestic. A null geo counts as
    // domestic.
    EXPECT_FALSE(is_domestic(&hk, true));
    GeoInfo us = geo("", "", "US");
    EXPECT_FALSE(is_domestic(&us));
    EXPECT_TRUE(is_foreign(&us));
    EXPECT_TRUE(is_domestic(nullptr));
}

TEST(ClassifyAttack, TargetTable) {
    struct Case {
        std::string url, target;
    };
    // xinfang matches only in lower case, so /XINFANG/1 is a plain path probe. Sensitive tokens
    // match in any case, in the query too, and must be complete: "/x.EN" falls short and "/backen"
    // misses. An empty URL or "/" with only a query counts as the root.
    const Case cases[] = {
        {"/XINFANG/1", "站点路径探测"},
        {"/xinfang/admin", "信访模块自动化枚举"},
        {"/index?from=/xinfang", "信访模块自动化枚举"},
        {"/Admin", "敏感文件/配置/框架路径探测"},
        {"/index.php?page=admin", "敏感文件/配置/框架路径探测"},
        {"/rapid", "敏感文件/配置/框架路径探测"},
        {"/BAC\xE2\x84\xAAUP", "敏感文件/配置/框架路径探测"},  // KELVIN SIGN lower-cases to k
        {"/ADM\xC4\xB0N", "站点路径探测"},                     // İ lower-cases to i + dot
        {"/新闻/AP\xC4\xB0", "敏感文件/配置/框架路径探测"},    // ... which ends the token here
        {"/新闻/\xE2\x84\xAA/Login", "敏感文件/配置/框架路径探测"},
        {"/新闻/CONFIG", "敏感文件/配置/框架路径探测"},
        {"", "站点根路径/通用扫描"},
        {"/?q=1", "站点根路径/通用扫描"},
        {"/news/1", "站点路径探测"},
        {"api", "敏感文件/配置/框架路径探测"},     // a token that is the whole text
        {"/a/TMP", "敏感文件/配置/框架路径探测"},  // ... that ends it
        {"/x.EN", "站点路径探测"},                 // ... cut short by the end
        {"/backen", "站点路径探测"},
        {"/bacbackend", "敏感文件/配置/框架路径探测"},  // found after a false start
    };
    for (const auto& c : cases) {
        // Only the url column changes between cases; the type ua and reason x stay fixed.
        ParsedLog log = parse_lines({"t\tBLOCK\tua\t1.1.1.1\tx\t" + c.url + "\t-"});
        EXPECT_EQ(classify_attack(log.records[0]).target_surface, c.target) << c.url;
    }
}

// The 16-positions search against the byte-at-a-time one (and the answer that must come
// out): each token, upper-cased or cut by one byte, at each place around the steps, in
// filler that is or is not near a token; and random texts of token pieces.
TEST(TokenSearch, BothWaysGiveOneAnswer) {
    // Skipped where the CPU lacks SSSE3, since the vector search cannot run there.
    if (!detail::cpu_has_ssse3()) GTEST_SKIP() << "no SSSE3 here";
    const auto both = [](const std::string& text, bool want, const std::string& what) {
        EXPECT_EQ(detail::has_sensitive_token_bytewise(text), want) << what;
        EXPECT_EQ(detail::has_sensitive_token_ssse3(text), want) << what;
    };
    for (std::string_view token : SENSITIVE_TOKENS) {
        std::string upper(token);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string cut(token.substr(0, token.size() - 1));
        // Offsets 0 to 40 push each token across 16-byte block edges. The fillers are ASCII, a
        // three-byte character, and a mix of slash, letter and digit. Tails of 0, 1, 2 and 17
        // bytes vary what follows the token.
        for (std::size_t at = 0; at <= 40; ++at)
            for (const std::string& filler : {std::string("x"), std::string("\xE4\xB8\xAD"), std::string("/Q9")}) {
                std::string left;
                while (left.size() < at) left += filler;
                left.resize(at);
                for (std::size_t right : {0, 1, 2, 17}) {
                    const std::string tail(right, '#');
                    both(left + std::string(token) + tail, true, left + "|" + std::string(token));
                    both(left + upper + tail, true, left + "|" + upper);
                    // (a token cut short may still hold another one: the byte-wise answer stands)
                    both(left + cut + tail, detail::has_sensitive_token_bytewise(left + cut + tail), left + "|" + cut);
                }
            }
        // Stops after the first token with a failure, so one broken token does not flood the
        // output with thousands of messages.
        if (HasFailure()) return;
    }
    both("", false, "empty");
    both("/news/2026/index.html?page=3&sort=desc&q=xyz", false, "a plain URL");
    std::mt19937 rng(3);
    // Pieces of tokens in mixed case, plus the two-byte İ, so random joins form whole tokens, near
    // misses and case-folding edges.
    const std::string pieces[] = {"ad",  "MIN", "ap", "i", ".e",       "nV", "wp-",
                                  "con", "fig", "/",  "?", "\xC4\xB0", "x",  "tm"};
    std::size_t found = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::size_t k = rng() % 24; k > 0; --k) text += pieces[rng() % std::size(pieces)];
        const bool want = detail::has_sensitive_token_bytewise(text);
        found += want;
        ASSERT_EQ(detail::has_sensitive_token_ssse3(text), want) << text;
    }
    // Found must fall between 1000 and 19000 of the 20000 texts, so both answers are exercised
    // often.
    EXPECT_GT(found, 1000u);
    EXPECT_LT(found, 19000u);
}

TEST(ClassifyAttack, MethodTable) {
    struct Case {
        std::string type, reason, method, tool, note;
    };
    // The tool is everything after the first colon of ua_blacklist:, and labels are looked up
    // case-sensitively, so Nmap falls to 其他. For challenge, the first count= followed by digits
    // gives the value, with leading zeros dropped and long numbers kept whole, and none gives 0.
    // Types match case-sensitively, so IPLIST is 其他 with note "type / reason".
    const Case cases[] = {
        {"iplist", "in_blacklist", "已知恶意IP黑名单命中", "in_blacklist", "IP 命中内置黑名单（已知恶意来源）"},
        {"ua", "ua_blacklist:nmap", "恶意工具/扫描器 UA", "nmap", "命中恶意 UA：端口/服务扫描 (nmap)"},
        {"ua", "ua_blacklist:python-urllib", "恶意工具/扫描器 UA", "python-urllib", "命中恶意 UA：Python 脚本爬虫"},
        {"ua", "ua_blacklist:Nmap", "恶意工具/扫描器 UA", "Nmap", "命中恶意 UA：其他恶意工具 (Nmap)"},
        {"ua", "ua_blacklist:", "恶意工具/扫描器 UA", "", "命中恶意 UA：其他恶意工具 ()"},
        {"ua", "ua_blacklist:a:b", "恶意工具/扫描器 UA", "a:b", "命中恶意 UA：其他恶意工具 (a:b)"},
        {"ua", "empty_or_short_ua", "空/短 UA 隐匿探测", "empty_or_short_ua",
         "请求未携带或仅携带极短 UA，常用于隐藏身份/自动化"},
        {"ua", "weird", "异常 UA", "weird", "weird"},
        {"ua", "", "异常 UA", "", ""},
        {"challenge", "challenge_flood count=131", "挑战验证洪水 (CC洪水)", "challenge_flood",
         "短时间内触发大量验证码/挑战 (count=131)"},
        {"challenge", "challenge_flood", "挑战验证洪水 (CC洪水)", "challenge_flood",
         "短时间内触发大量验证码/挑战 (count=0)"},
        {"challenge", "count=12 count=99", "挑战验证洪水 (CC洪水)", "challenge_flood",
         "短时间内触发大量验证码/挑战 (count=12)"},
        {"challenge", "count=007", "挑战验证洪水 (CC洪水)", "challenge_flood", "短时间内触发大量验证码/挑战 (count=7)"},
        {"challenge", "count=x count=\xEF\xBC\x95", "挑战验证洪水 (CC洪水)", "challenge_flood",
         "短时间内触发大量验证码/挑战 (count=5)"},
        {"challenge", "count=123456789012345678901234567890", "挑战验证洪水 (CC洪水)", "challenge_flood",
         "短时间内触发大量验证码/挑战 (count=123456789012345678901234567890)"},
        {"IPLIST", "in_blacklist", "其他", "in_blacklist", "IPLIST / in_blacklist"},
        {"", "r", "其他", "r", " / r"},
    };
    for (const auto& c : cases) {
        ParsedLog log = parse_lines({"t\tBLOCK\t" + c.type + "\t1.1.1.1\t" + c.reason + "\t/\t-"});
        AttackClass a = classify_attack(log.records[0]);
        EXPECT_EQ(a.method_cat, c.method) << c.type << " " << c.reason;
        EXPECT_EQ(a.tool_or_reason, c.tool) << c.type << " " << c.reason;
        EXPECT_EQ(a.note, c.note) << c.type << " " << c.reason;
    }
}

TEST(ChallengeCount, CanonicalDecimal) {
    // All-zero digits still give "0", digits stop at the first non-digit, and no count= or no
    // digits gives an empty string.
    EXPECT_EQ(challenge_count("count=000"), "0");
    EXPECT_EQ(challenge_count("count=0042x"), "42");
    EXPECT_EQ(challenge_count("no count"), "");
    EXPECT_EQ(challenge_count("count=abc"), "");
}

TEST(JudgeRecord, Table) {
    struct Case {
        std::string type, reason;
        Scope scope;
        std::string isp;
        std::int64_t count;
        std::string verdict;
        bool nat;
        std::string note;
    };
    const std::string plain = "已知恶意 IP 黑名单命中（确认攻击）";
    // Only mainland plus the ISP 中国移动 sets nat_risk; 港澳台, a cloud ISP and an empty ISP do not. For
    // an empty or short UA, foreign scope is confirmed. Counts of 2 and 0 in the unknown and 港澳台
    // scopes give review, while 3 in reserved scope gives 高度可疑.
    const Case cases[] = {
        {"iplist", "in_blacklist", Scope::mainland, "中国移动", 1, "确认攻击", true,
         plain + "；来源为国内运营商 NAT 出口，按 /32 硬封存在连带误伤风险"},
        {"iplist", "in_blacklist", Scope::greater_cn, "中国移动", 1, "确认攻击", false, plain},
        {"iplist", "in_blacklist", Scope::mainland, "阿里云", 1, "确认攻击", false, plain},
        {"iplist", "in_blacklist", Scope::mainland, "", 1, "确认攻击", false, plain},  // reads 未知
        {"ua", "ua_blacklist:x", Scope::unknown, "", 1, "确认攻击", false, "恶意工具/扫描器 UA，确认攻击"},
        {"ua", "empty_or_short_ua", Scope::foreign, "", 9, "确认攻击", false, "境外空/短 UA，隐匿自动化请求，确认攻击"},
        {"ua", "empty_or_short_ua", Scope::unknown, "", 2, "疑似误判-需复核", false,
         "国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），需复核"},
        {"ua", "empty_or_short_ua", Scope::greater_cn, "", 0, "疑似误判-需复核", false,
         "国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），需复核"},
        {"ua", "empty_or_short_ua", Scope::reserved, "", 3, "高度可疑", false, "国内空/短 UA 且频次不低，可疑"},
        {"ua", "other", Scope::unknown, "", 1, "高度可疑", false, "无法明确归类，按可疑处理"},
        {"challenge", "x", Scope::unknown, "", 1, "确认攻击", false, "挑战验证洪水，确认 CC 攻击"},
        {"IPLIST", "in_blacklist", Scope::mainland, "中国电信", 1, "高度可疑", false, "无法明确归类，按可疑处理"},
    };
    for (const auto& c : cases) {
        ParsedLog log = parse_lines({"t\tBLOCK\t" + c.type + "\t1.1.1.1\t" + c.reason + "\t/\t-"});
        LogRecord& r = log.records[0];
        // Sets scope, located and geo directly, so judge_record sees the case's scope and ISP
        // without running a locator.
        r._scope = c.scope;
        r._located = true;
        GeoInfo g;
        g.isp = c.isp;
        r._geo = std::make_shared<GeoInfo>(g);
        CountMap ip_count;
        // A count of 0 leaves the IP out of the map, so it reads as never seen.
        if (c.count) ip_count.add("1.1.1.1", c.count);
        Judgement j = judge_record(r, ip_count);
        EXPECT_EQ(j.verdict, c.verdict) << c.type << " " << c.reason << " " << c.count;
        EXPECT_EQ(j.nat_risk, c.nat) << c.type << " " << c.isp;
        EXPECT_EQ(j.note, c.note) << c.type << " " << c.reason;
    }
}

TEST(UaToolLabel, ExactKeysAndFallback) {
    // Keys match exactly, so the capitalised name misses and falls back to 其他恶意工具 with the given
    // text in parentheses.
    EXPECT_EQ(_ua_tool_label("headlesschrome"), "无头浏览器 (HeadlessChrome)");
    EXPECT_EQ(_ua_tool_label("HeadlessChrome"), "其他恶意工具 (HeadlessChrome)");
}

}  // namespace
}  // namespace orvenlix
