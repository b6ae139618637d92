// The crawler table: which User-Agents name a crawler, the offline check against the ISP
// text, forward-confirmed reverse DNS through a scripted resolver, and the cache of its
// answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <map>
#include <random>
#include <mutex>

#include "app_cc/rules/crawler_dns.h"
#include "app_cc/rules/crawler_dns_internal.h"
#include "app_cc/rules/crawlers.h"
#include "test_files.h"

namespace orvenlix {
namespace {

TEST(Crawlers, UserAgentsThatNameOne) {
    const std::pair<std::string, Crawler> cases[] = {
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", Crawler::googlebot},
        {"Googlebot-Image/1.0", Crawler::googlebot},
        {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
         Crawler::bingbot},
        {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", Crawler::baiduspider},
        {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", Crawler::yandexbot},
        {"Sogou web spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)", Crawler::sogou},
        {"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 Chrome/50.0 Safari/537.36; 360Spider",
         Crawler::spider360},
        {"Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36 (compatible; "
         "Bytespider; spider-feedback@bytedance.com)",
         Crawler::bytespider},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1.1 "
         "Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)",
         Crawler::applebot},
        {"DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)", Crawler::duckduckbot},
        {"Mozilla/5.0 (compatible;PetalBot;+https://webmaster.petalsearch.com/site/petalbot)", Crawler::petalbot},
        {"Mozilla/5.0 (compatible; Let's Encrypt validation server; +https://www.letsencrypt.org)",
         Crawler::letsencrypt},
        {"GOOGLEBOT", Crawler::googlebot},
        // browsers, tools, other bots and near misses name none
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
         Crawler::none},
        {"Mozilla/5.0 (compatible; AhrefsBot/7.0)", Crawler::none},
        {"Mozilla/5.0 (Windows NT 10.0) SogouMobileBrowser/5.0", Crawler::none},
        {"Googlebo", Crawler::none},
        {"", Crawler::none},
        {"-", Crawler::none},
    };
    for (const auto& [ua, want] : cases) EXPECT_EQ(crawler_in_ua(ua), want) << ua;
}

// The memo answers as crawler_in_ua for every UA, whatever came before: UAs that differ in
// one byte (at every position, so that many share a slot with the UA they differ from),
// UAs of one length, the empty UA, and UAs too long to be kept, asked in a shuffled order.
TEST(Crawlers, RecentAnswersAreTheScansAnswers) {
    std::vector<std::string> uas = {"", "-", "ab", "Googlebot", "googlebot"};
    for (const std::string bot : {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                                  "Mozilla/5.0 (compatible; +http://www.google.com/bot.html) Googlebot/2.1"})
        for (std::size_t i = 0; i < bot.size(); ++i) {
            std::string v = bot;
            v[i] = v[i] == 'x' ? 'y' : 'x';
            uas.push_back(v);
            uas.push_back(bot);
        }
    const std::string spider = "Sogou web spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)";
    for (std::size_t i = 0; i < spider.size(); i += 3) uas.push_back(spider.substr(0, i) + spider.substr(i + 1));
    const std::string long_bot = std::string(RecentCrawlers::MAX_UA, 'a') + "bingbot";
    uas.push_back(long_bot);
    uas.push_back(long_bot.substr(0, RecentCrawlers::MAX_UA - 7) + "bingbot");  // just kept
    uas.push_back(std::string(RecentCrawlers::MAX_UA + 1, 'a'));
    std::mt19937 rng(7);
    RecentCrawlers recent;
    for (int round = 0; round < 4; ++round) {
        std::shuffle(uas.begin(), uas.end(), rng);
        for (const std::string& ua : uas) ASSERT_EQ(recent.named(ua), crawler_in_ua(ua)) << ua;
        for (std::size_t i = 0; i + 1 < uas.size(); i += 2) {  // each twice, the same UA again at once
            ASSERT_EQ(recent.named(uas[i]), crawler_in_ua(uas[i])) << uas[i];
            ASSERT_EQ(recent.named(uas[i]), crawler_in_ua(uas[i])) << uas[i];
        }
    }
}

TEST(Crawlers, OfflineCheckAgainstTheIsp) {
    const std::tuple<Crawler, std::string, CrawlerCheck> cases[] = {
        {Crawler::googlebot, "谷歌", CrawlerCheck::verified},
        {Crawler::googlebot, "Google LLC", CrawlerCheck::verified},
        {Crawler::bingbot, "微软", CrawlerCheck::verified},
        {Crawler::googlebot, "移动", CrawlerCheck::spoofed},     // a consumer carrier
        {Crawler::bingbot, "谷歌", CrawlerCheck::spoofed},       // another crawler's network
        {Crawler::googlebot, "未知", CrawlerCheck::unverified},  // no place
        {Crawler::googlebot, "", CrawlerCheck::unverified},
        {Crawler::baiduspider, "电信", CrawlerCheck::unverified},  // no ISP settles it
        {Crawler::letsencrypt, "亚马逊", CrawlerCheck::unverified},
        {Crawler::none, "谷歌", CrawlerCheck::none},
    };
    for (const auto& [c, isp, want] : cases)
        EXPECT_EQ(check_crawler_isp(c, isp), want) << crawler_term(c).key << " " << isp;
    EXPECT_TRUE(crawler_host(Crawler::googlebot, "crawl-66-249-66-1.googlebot.com."));
    EXPECT_TRUE(crawler_host(Crawler::bingbot, "MSNBOT-40-77-167-1.SEARCH.MSN.COM"));
    EXPECT_FALSE(crawler_host(Crawler::googlebot, "evilgooglebot.com"));
    EXPECT_FALSE(crawler_host(Crawler::googlebot, "googlebot.com.evil.example"));
    EXPECT_FALSE(crawler_host(Crawler::duckduckbot, "duckduckgo.com"));  // no documented name
}

// A resolver whose answers are a table; a name or address it does not hold times out.
struct TableResolver : DnsResolver {
    std::map<std::string, DnsAnswer> ptr, a;
    int asked = 0;
    DnsAnswer reverse(const std::string& ip, std::chrono::milliseconds) override {
        ++asked;
        auto it = ptr.find(ip);
        return it == ptr.end() ? DnsAnswer{} : it->second;
    }
    DnsAnswer forward(const std::string& host, std::chrono::milliseconds) override {
        ++asked;
        auto it = a.find(host);
        return it == a.end() ? DnsAnswer{} : it->second;
    }
};

DnsAnswer found(std::vector<std::string> items) { return {DnsAnswer::Status::found, std::move(items)}; }

TEST(CrawlerDns, ForwardConfirmedReverseDns) {
    TableResolver dns;
    dns.ptr["66.249.66.1"] = found({"crawl-66-249-66-1.googlebot.com"});
    dns.a["crawl-66-249-66-1.googlebot.com"] = found({"66.249.66.1"});
    dns.ptr["1.2.3.4"] = found({"host-1-2-3-4.example.net"});       // PTR elsewhere
    dns.ptr["5.6.7.8"] = found({"crawl-5-6-7-8.googlebot.com"});    // a PTR the owner may set ...
    dns.a["crawl-5-6-7-8.googlebot.com"] = found({"66.249.66.9"});  // ... that does not lead back
    dns.ptr["9.9.9.9"] = DnsAnswer{DnsAnswer::Status::none, {}};    // no PTR at all
    dns.ptr["8.8.8.1"] = found({"crawl-8-8-8-1.googlebot.com"});    // its forward lookup times out
    const std::pair<std::string, DnsCheck> cases[] = {
        {"66.249.66.1", DnsCheck::confirmed},    {"1.2.3.4", DnsCheck::ptr_mismatch},
        {"5.6.7.8", DnsCheck::forward_mismatch}, {"9.9.9.9", DnsCheck::ptr_mismatch},
        {"8.8.8.1", DnsCheck::failed},           {"7.7.7.7", DnsCheck::failed},  // the PTR lookup times out
    };
    for (const auto& [ip, want] : cases)
        EXPECT_EQ(forward_confirmed(dns, ip, Crawler::googlebot, std::chrono::milliseconds(100)), want) << ip;
}

TEST(CrawlerDns, VerifiesUnsettledClaimsAndKeepsTheAnswers) {
    testing::TempDir dir;
    AnalysisReport report;
    for (const char* ip : {"66.249.66.1", "::ffff:1.2.3.4", "7.7.7.7", "10.0.0.1"})
        report.ip_stats.emplace_back(ip, IpSummary{});
    std::vector<ListSource> judged(
        4, ListSource{Verdict::confirmed, false, false, Crawler::googlebot, CrawlerCheck::unverified});
    judged[3].verdict = Verdict::review;  // not on a list: not asked
    TableResolver dns;
    dns.ptr["66.249.66.1"] = found({"crawl-66-249-66-1.googlebot.com"});
    dns.a["crawl-66-249-66-1.googlebot.com"] = found({"66.249.66.1"});
    dns.ptr["1.2.3.4"] = found({"x.example.net"});
    std::int64_t now = 1'000'000;
    CrawlerDnsOptions options;
    options.resolver = &dns;
    options.cache_path = dir / "data" / CRAWLER_DNS_FILE;
    options.now = [&] { return now; };
    auto run = [&] {
        std::vector<ListSource> copy = judged;
        const CrawlerDnsSummary s = verify_crawlers(copy, report, options);
        return std::make_pair(copy, s);
    };
    auto [first, s1] = run();
    EXPECT_EQ(first[0].check, CrawlerCheck::verified);
    EXPECT_EQ(first[1].check, CrawlerCheck::spoofed);     // asked as 1.2.3.4
    EXPECT_EQ(first[2].check, CrawlerCheck::unverified);  // timed out: stays as it was
    EXPECT_EQ(first[3].check, CrawlerCheck::unverified);
    EXPECT_EQ(s1.checked, 3);
    EXPECT_EQ(dns.asked, 4);

    // Answered from the file the next time (the failure is asked again), until they expire.
    auto [second, s2] = run();
    EXPECT_EQ(s2.cached, 2);
    EXPECT_EQ(dns.asked, 5);
    EXPECT_EQ(second[0].check, CrawlerCheck::verified);
    EXPECT_EQ(second[1].check, CrawlerCheck::spoofed);
    now += options.keep_seconds + 1;
    auto [third, s3] = run();
    EXPECT_EQ(s3.cached, 0);
    EXPECT_EQ(s3.checked, 3);

    // An answers file that cannot be written (a directory in its place) is said; the check runs.
    std::filesystem::remove(options.cache_path);
    std::filesystem::create_directories(options.cache_path);
    auto [blocked, s5] = run();
    EXPECT_EQ(blocked[0].check, CrawlerCheck::verified);
    EXPECT_FALSE(s5.cache_problem.empty());

    // Over its budget, nothing more is asked.
    options.budget = std::chrono::milliseconds(0);
    options.cache_path.clear();
    auto [fourth, s4] = run();
    EXPECT_EQ(s4.skipped, 3);
    EXPECT_EQ(fourth[0].check, CrawlerCheck::unverified);
}

TEST(CrawlerDns, ALookupPastItsLimitIsGivenUp) {
    // The lookup blocks until the test lets it go, after the limit has passed.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const DnsAnswer got = detail::limited_call(
        [gate] {
            std::unique_lock lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
            return found({"late.example"});
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(got.status, DnsAnswer::Status::failed);
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    EXPECT_EQ(detail::limited_call([] { return found({"x"}); }, std::chrono::seconds(5)).items.size(), 1u);
}

}  // namespace
}  // namespace orvenlix
