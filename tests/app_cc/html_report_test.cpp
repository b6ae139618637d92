/*
 * Checks the HTML report in two ways: the text that html_report_text returns, and the page that
 * write_html_report writes as seen by headless chromium. hostile_report parses a generated log
 * with parse_log_text and analyze, and most tests share it. Its URL, user agent and reason carry
 * markup. The text tests look for escaped markup, a content security policy and no attribute or
 * CSS that could fetch. They also check the capped IP table, figures that match the sample data,
 * the allowlist, blocklist and timeline sections, and control bytes written as visible text. The
 * browser test finds chromium through run_capture and dumps the DOM after the page's scripts ran,
 * with dump_dom.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "app_cc/report/analysis.h"
#include "app_cc/outputs/html_report.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/report/report_texts.h"
#include "test_util.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {
namespace {

using test::TempDir;

// If a browser ran this as script, it would set data-pwned to 1 on the root element. The browser
// test looks for that attribute, so any execution shows.
const std::string HOSTILE_URL = "/<script>document.documentElement.setAttribute('data-pwned','1')</script>";
// The leading quote and angle bracket would close an attribute and open an img whose onerror sets
// data-pwned to 2.
const std::string HOSTILE_UA = "\"><img src=x onerror=\"document.documentElement.setAttribute('data-pwned','2')\">";

// Seven sources with distinct counts 1..7 (7.7.7.7 most), one of them with a hostile URL
// and user agent, and a reason that tries to close the table.
AnalysisReport hostile_report() {
    // Each row is tab-separated in this order: time, action, type, IP, reason, URL, user agent.
    std::string log;
    // Address k.k.k.k gets k rows, so the counts run from 1 to 7 and the log holds 28 records. The
    // largest n is 6, so the minute stays one digit ("10:06").
    for (int ip = 1; ip <= 7; ++ip)
        for (int n = 0; n < ip; ++n)
            log += "2026-09-21 10:0" + std::to_string(n) + ":00\tBLOCK\tua\t" + std::to_string(ip) + "." +
                   std::to_string(ip) + "." + std::to_string(ip) + "." + std::to_string(ip) +
                   "\tua_blacklist:</td></tr></table>\t" + (ip == 3 ? HOSTILE_URL : "/x") + "\t" +
                   (ip == 3 ? HOSTILE_UA : "nmap") + "\n";
    ParsedLog parsed = parse_log_text(log);
    return analyze(parsed.records);
}

// No raw script tag survives. The URL appears escaped, with &lt; and &gt; for the angle brackets
// and &#39; for each apostrophe. The page also carries a default-src 'none' policy.
TEST(HtmlReport, EscapesLogTextAndLoadsNothing) {
    const std::string html = html_report_text(hostile_report(), {});
    EXPECT_EQ(html.find("<script>document"), std::string::npos);
    EXPECT_NE(html.find("/&lt;script&gt;document.documentElement.setAttribute(&#39;data-pwned&#39;,&#39;1&#39;)"
                        "&lt;/script&gt;"),
              std::string::npos);
    EXPECT_EQ(html.find("</td></tr></table>\t"), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
    // Nothing that could fetch: no src or external href attribute, no CSS url() or @import.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\s(src|srcset|action|data)\s*=)", std::regex::icase)));
    // An href may only point inside the page, so its value must start with #.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(href\s*=\s*"[^#])", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(url\(|@import)", std::regex::icase)));
}

TEST(HtmlReport, CapsTheIpTableAndSaysSo) {
    const AnalysisReport r = hostile_report();
    HtmlReportOptions o;
    o.table_rows = 3;
    const std::string html = html_report_text(r, o);
    EXPECT_NE(html.find("共 7 个 IP；页内按次数列出前 3 个 IP（上限 3）"), std::string::npos);
    EXPECT_NE(html.find("共 1 行</p>"), std::string::npos);  // one block type row: no cut
    // The checks that follow only search from the IP table's id up to its first closing table tag,
    // so rows in other tables cannot satisfy them.
    const std::size_t table = html.find("id=\"ip-table\"");
    ASSERT_NE(table, std::string::npos);
    const std::string body = html.substr(table, html.find("</table>", table) - table);
    EXPECT_NE(body.find("<td>7.7.7.7</td>"), std::string::npos);
    EXPECT_NE(body.find("<td>5.5.5.5</td>"), std::string::npos);
    EXPECT_EQ(body.find("<td>4.4.4.4</td>"), std::string::npos);
}

// Uses the ten sample records. in_blacklist and empty_or_short_ua both have 3 of 10 records, which
// is 30.0%.
TEST(HtmlReport, SameFiguresAndOrdersAsTheTabs) {
    ParsedLog sample = sample_records();
    const std::string html = html_report_text(analyze(sample.records), {});
    // Cards, the block type rows in count order, the review rows, and the method colours.
    EXPECT_NE(html.find("<div class=\"v\">10</div><div class=\"l\">拦截记录</div>"), std::string::npos);
    const std::size_t a =
        html.find("<td>iplist</td><td class=\"w\">in_blacklist</td><td class=\"n\">3</td><td>30.0%</td>");
    const std::size_t b =
        html.find("<td>ua</td><td class=\"w\">empty_or_short_ua</td><td class=\"n\">3</td><td>30.0%</td>");
    const std::size_t c =
        html.find("<td>challenge</td><td class=\"w\">challenge_flood count=58</td><td class=\"n\">1</td>");
    // npos is the largest size_t. So a < b < c with c found proves all three rows are present, and
    // in this order.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos);
    EXPECT_NE(html.find("<td>183.199.17.8</td><td>疑似误判-需复核</td><td class=\"n\">1</td><td>归属未知</td>"
                        "<td>未知/未知</td>"),
              std::string::npos);
    EXPECT_NE(html.find("fill=\"#e8543b\"/><text x=\"234\" y=\"31\">已知恶意IP黑名单命中  3 (30.0%)"),
              std::string::npos);
    // The 7 confirmed attacks out of 10 records give the 70.0%.
    EXPECT_NE(html.find("· 判定：确认攻击 <b>7</b>（70.0%），真正的空 UA 误判仅 <b>2</b> 条。"), std::string::npos);
}

TEST(HtmlReport, AllowlistTagBlocklistSummaryAndTimeline) {
    const AnalysisReport r = hostile_report();
    const Allowlist allow = Allowlist::parse("6.6.6.0/24\n", "a");
    BlocklistOptions bo;
    bo.allow = &allow;
    const Blocklist list = build_blocklist(r, bo);
    Timeline t;
    t.add("2026-09-21 10:00:00", "ua", "1.1.1.1");
    const TimelineSummary summary = t.summary();
    HtmlReportOptions o;
    o.allow = &allow;
    o.blocklist = &list;
    o.blocklist_format = "nginx";
    o.blocklist_path = "/etc/nginx/<deny>.conf";
    o.timeline = &summary;
    const std::string html = html_report_text(r, o);
    EXPECT_NE(html.find("<th>白名单</th>"), std::string::npos);
    EXPECT_NE(html.find("<td>6.6.6.6</td><td class=\"n\">6</td>"), std::string::npos);
    const std::size_t six = html.find("<td>6.6.6.6</td>");
    EXPECT_NE(html.find("<td>白名单</td></tr>", six), std::string::npos);
    EXPECT_EQ(html.find("<td>白名单</td></tr>"), html.find("<td>白名单</td></tr>", six));  // only that row
    // The < and > in the blocklist path come out as entities.
    EXPECT_NE(html.find("<th>文件</th><td>/etc/nginx/&lt;deny&gt;.conf</td>"), std::string::npos);
    EXPECT_NE(html.find("<th>排除：白名单</th><td>1</td>"), std::string::npos);
    // A single event at 10:00:00 makes 10:00 the peak minute.
    EXPECT_NE(html.find("<section id=\"timeline\"><h2>时间线</h2><p>峰值分钟 <b>2026-09-21 10:00</b>"),
              std::string::npos);
}

// The dashed threshold sits at its value on the bars' scale, also when a column stands for
// several minutes (it shows the busiest one).
TEST(HtmlReport, ThresholdLineOnTheBarsScale) {
    // Builds 3000 minutes from 2026-09-21 00:00, one event each, except minute 1700 (2026-09-22
    // 04:20), which gets 50. Types alternate between ua and iplist.
    Timeline t;
    for (int m = 0; m < 3000; ++m) {
        char time[32];
        // m / 1440 moves to the next day, m / 60 % 24 gives the hour and m % 60 the minute.
        std::snprintf(time, sizeof time, "2026-09-%02d %02d:%02d:00", 21 + m / 1440, m / 60 % 24, m % 60);
        for (int k = 0; k < (m == 1700 ? 50 : 1); ++k) t.add(time, m % 2 ? "ua" : "iplist", "1.1.1.1");
    }
    const TimelineSummary summary = t.summary();
    ASSERT_EQ(summary.threshold, 10);
    HtmlReportOptions o;
    o.timeline = &summary;
    const std::string html = html_report_text(AnalysisReport{}, o);
    std::smatch svg, line;
    ASSERT_TRUE(
        std::regex_search(html, svg, std::regex(R"re(data-max="(\d+)" data-top="([\d.]+)" data-bottom="([\d.]+)")re")));
    ASSERT_TRUE(std::regex_search(html, line, std::regex(R"re(<line class="thr"[^>]* y1="([\d.]+)")re")));
    // data-max, data-top and data-bottom give the bars' scale: the count at full height and the y
    // values of the top and bottom edges.
    const double max = std::stod(svg[1]), top = std::stod(svg[2]), bottom = std::stod(svg[3]);
    EXPECT_EQ(max, 50);  // the peak minute, not a sum of minutes
    // Maps the threshold line's y back to a count. For example, with bottom 200, top 0 and max 50,
    // a threshold of 10 must sit at y 160.
    EXPECT_NEAR((bottom - std::stod(line[1])) / (bottom - top) * max, 10.0, 0.05);
    // At 2.5 minutes per column, the 3000 minutes fill 1200 columns.
    EXPECT_NE(html.find("每列显示其 2.5 分钟中最忙的一分钟"), std::string::npos);
    // One colour per type, whatever the order.
    EXPECT_NE(html.find("fill=\"" + std::string(type_color("iplist")) + "\"/><text x=\"64.00\""), std::string::npos);
    EXPECT_NE(html.find(TIMELINE_WINDOW_RULE), std::string::npos);
}

// Control bytes from the log and a file name that is not UTF-8 are written as visible text:
// the page holds no raw control byte and is valid UTF-8.
TEST(HtmlReport, NoRawControlBytesInThePage) {
    // The 60 rows carry a SOH and an ESC sequence in the reason, and NUL, DEL and NEL in the URL,
    // followed by 120 letters so that the cell is cut. A backspace ends the user agent.
    std::string log;
    for (int ip = 1; ip <= 60; ++ip)
        log += "2026-09-21 10:00:00\tBLOCK\tua\t10.0.0." + std::to_string(ip) + "\tua_blacklist:a\x01\x1b[31m\t/x" +
               std::string(1, '\0') + "\x7f\xc2\x85" + std::string(120, 'u') + "\tcurl\x08\n";
    ParsedLog parsed = parse_log_text(log);
    const AnalysisReport r = analyze(parsed.records);
    Timeline t;
    // The timeline type name carries a raw 0x02 byte.
    t.add("2026-09-21 10:00:00", std::string("u\x02a", 3), "1.1.1.1");
    const TimelineSummary summary = t.summary();
    HtmlReportOptions o;
    // The input name holds two bytes that are not UTF-8, then a control byte.
    o.inputs = {"/var/log/\xff\xfe\x01.log"};
    o.timeline = &summary;
    const std::string html = html_report_text(r, o);
    // Every byte must be printable or a newline, so even tab is refused. DEL is refused separately
    // because it is above 0x20.
    for (unsigned char c : html) {
        ASSERT_TRUE(c >= 0x20 || c == '\n') << int(c);
        ASSERT_NE(c, 0x7F);
    }
    EXPECT_EQ(valid_utf8_prefix(html), html.size());
    EXPECT_EQ(html.find("\xC2\x85"), std::string::npos);
    // Each invalid byte becomes its own U+FFFD, and the control byte is spelled out as the text
    // \x01.
    EXPECT_NE(html.find("/var/log/\xEF\xBF\xBD\xEF\xBF\xBD\\x01.log"), std::string::npos);
    EXPECT_NE(html.find("/x\\x00\\x7F\\u0085uuu"), std::string::npos);
    // A long URL is cut, the whole of it on hover; the printed page keeps 50 rows and says so.
    EXPECT_TRUE(
        std::regex_search(html, std::regex("<td class=\"cut w\" title=\"/x[^\"]{120,}\">/x[^<]{80,200}…</td>")));
    EXPECT_NE(html.find("<table id=\"ip-table\" class=\"long\">"), std::string::npos);
    // 60 sources against a printed cap of 50 leave 10 rows that appear only on screen and in the
    // exports.
    EXPECT_NE(html.find("打印版只列出前 50 行；另有 10 行见页面与 CSV/JSON 导出。"), std::string::npos);
}

// ---------------------------------------------------------------- in a real browser

std::string run_capture(const std::string& command) {
    // Reads the whole standard output through popen. It returns an empty string when popen fails,
    // and the command's exit status is not looked at.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string chromium_path() {
    // The shell's command -v prints the first path found, with a trailing newline that the next
    // line strips. No chromium gives an empty string.
    std::string path = run_capture("command -v chromium || command -v chromium-browser");
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// The page's DOM after its scripts ran, from headless chromium.
std::string dump_dom(const std::string& chromium, const TempDir& dir, const std::filesystem::path& page,
                     const std::string& fragment) {
    // timeout limits a hung browser to 120 seconds. The profile goes in the temporary directory,
    // virtual-time-budget gives the page's timers 5000 ms of virtual time, and stderr is dropped
    // so only the DOM is read.
    return run_capture("timeout 120 '" + chromium +
                       "' --headless --no-sandbox --disable-gpu --no-first-run "
                       "--user-data-dir='" +
                       (dir / "profile").string() +
                       "' --virtual-time-budget=5000 "
                       "--dump-dom 'file://" +
                       page.string() + fragment + "' 2>/dev/null");
}

// Skipped when no chromium is found, so the suite still passes without a browser.
TEST(HtmlReportBrowser, RendersSortsFiltersAndShowsScriptAsText) {
    const std::string chromium = chromium_path();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it); "
                        "the HTML report was not opened in a browser";
    TempDir dir;
    const std::filesystem::path page = dir / "report.html";
    write_html_report(hostile_report(), {}, page);
    // With the #selftest fragment, the page runs its own sort and filter checks and writes the
    // results as JSON into pre#selftest.
    const std::string dom = dump_dom(chromium, dir, page, "#selftest");
    ASSERT_NE(dom.find("<html"), std::string::npos) << "chromium gave no DOM";

    // The page's counters for script errors and policy violations must both read zero.
    EXPECT_NE(dom.find("data-js-errors=\"0\""), std::string::npos);
    EXPECT_NE(dom.find("data-csp-violations=\"0\""), std::string::npos);
    EXPECT_NE(dom.find("id=\"js-status\" data-state=\"ok\""), std::string::npos);
    EXPECT_FALSE(std::regex_search(dom, std::regex(R"(<html[^>]*data-pwned)")));
    // The hostile URL is a text cell of the IP table.
    EXPECT_NE(
        dom.find(
            "<td class=\"w\">/&lt;script&gt;document.documentElement.setAttribute('data-pwned','1')&lt;/script&gt;</td>"),
        std::string::npos);

    // Takes the text between the pre's opening tag and its next </pre>, and parses it as JSON.
    const std::size_t at = dom.find("<pre id=\"selftest\">");
    ASSERT_NE(at, std::string::npos) << "the self-test did not run";
    const std::size_t from = at + std::string("<pre id=\"selftest\">").size();
    const auto result = nlohmann::json::parse(dom.substr(from, dom.find("</pre>", from) - from));
    // Sorting by IP orders the texts ascending. The count sorts give 7 down to 1 and back, and the
    // filter leaves one row.
    std::vector<std::string> ips = result["byIp"];
    EXPECT_EQ(ips,
              (std::vector<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5", "6.6.6.6", "7.7.7.7"}));
    EXPECT_EQ(result["byCountDesc"], (std::vector<std::string>{"7", "6", "5", "4", "3", "2", "1"}));
    EXPECT_EQ(result["byCountAsc"], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(result["filtered"], 1);

    // The counters are live: a page that tries to fetch something is caught.
    std::string html = test::read_file(page);
    // Inserts an image that points at port 9 on localhost before </main>. The policy blocks the
    // fetch, and the violation counter must then show a number other than zero.
    html.insert(html.find("</main>"), "<img src=\"http://127.0.0.1:9/x.png\">");
    test::write_file(dir / "fetching.html", html);
    const std::string caught = dump_dom(chromium, dir, dir / "fetching.html", "");
    EXPECT_EQ(caught.find("data-csp-violations=\"0\""), std::string::npos);
    EXPECT_NE(caught.find("data-csp-violations=\""), std::string::npos);
}

}  // namespace
}  // namespace orvenlix
