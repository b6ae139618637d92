// The block-log generator behind orvenlix-genlog and the benchmarks. The same arguments
// always give the same bytes: skewed source frequencies (a few heavy hitters, a long tail, about one distinct
// address per ten lines), IPv4 with some IPv6, every type and reason the analysis knows,
// URLs with queries, long and non-ASCII URLs, and increasing timestamps.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "genlog.h"

namespace orvenlix::tools {

namespace {

// splitmix64: small, fast and identical everywhere.
struct Rng {
    // s is the whole state. Each next() adds a constant and then mixes, so the same starting s
    // always yields the same sequence.
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n = 0 returns 0 without drawing, so the stream does not advance.
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    // The top 53 bits are scaled by 2^-53, giving a value in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return unit() < p; }
};

// One step from x as the state. It serves as a stable hash of x that is independent of the main
// stream.
std::uint64_t mix(std::uint64_t x) {
    Rng r{x};
    return r.next();
}

// The address depends only on index, so a source keeps its address across lines. About one index
// in 20 gives an IPv6 address ending "::x" with x at least 1. The rest give IPv4 with a first
// octet from FIRST and a last octet from 1 to 254.
std::string ip_of(std::uint64_t index) {
    std::uint64_t h = mix(index * 7919 + 17);
    char buf[64];
    if (h % 20 == 0) {
        std::snprintf(buf, sizeof buf, "240%x:%x:%x:%x::%x", static_cast<unsigned>(h % 10),
                      static_cast<unsigned>((h >> 8) & 0xffff), static_cast<unsigned>((h >> 24) & 0xffff),
                      static_cast<unsigned>((h >> 40) & 0xfff), static_cast<unsigned>((h >> 52) & 0xfff) + 1);
    } else {
        static constexpr unsigned FIRST[] = {1,   8,   14,  27,  36,  39,  42,  45,  58,  91,  101, 103, 111, 112, 113,
                                             116, 117, 120, 121, 148, 180, 183, 185, 192, 202, 210, 218, 220, 223};
        unsigned a = FIRST[h % (sizeof FIRST / sizeof FIRST[0])];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a, static_cast<unsigned>((h >> 8) % 256),
                      static_cast<unsigned>((h >> 16) % 256), static_cast<unsigned>((h >> 24) % 254) + 1);
    }
    return buf;
}

constexpr const char* BROWSER_UA[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148 MicroMessenger/8.0.40",
    "Mozilla/5.0 (Linux; Android 13; V2219A) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/107.0 Mobile Safari/537.36",
    "Mozilla/5.0",
};
constexpr const char* TOOLS[] = {"nmap",          "zgrab",          "libwww-perl", "python-requests",
                                 "python-urllib", "go-http-client", "ahrefsbot",   "headlesschrome",
                                 "Nmap",          "masscan",        "curl",        "sqlmap:1.7"};
constexpr const char* TOOL_UA[] = {"Mozilla/5.0 (compatible; Nmap Scripting Engine)",
                                   "zgrab/0.x",
                                   "libwww-perl/6.67",
                                   "python-requests/2.31.0",
                                   "Python-urllib/3.11",
                                   "Go-http-client/1.1",
                                   "Mozilla/5.0 (compatible; AhrefsBot/7.0)",
                                   "HeadlessChrome/119.0",
                                   "Nmap",
                                   "masscan/1.3",
                                   "curl/8.4.0",
                                   "sqlmap/1.7"};
constexpr const char* SENSITIVE[] = {"/.env",
                                     "/.git/HEAD",
                                     "/.git/config",
                                     "/wp-content/plugins/revslider/readme.txt",
                                     "/actuator/health",
                                     "/phpmyadmin/index.php",
                                     "/admin/login",
                                     "/backup.sql",
                                     "/.aws/credentials",
                                     "/storage/logs/laravel.log",
                                     "/_profiler/phpinfo",
                                     "/api/v1/users",
                                     "/config.json",
                                     "/.well-known/security.txt",
                                     "/tmp/x.php"};
constexpr const char* PLAIN[] = {
    "/",      "/index.html", "/news/2026/0921.html", "/static/js/app.3f9c2a.js", "/images/banner.png",
    "/guide", "/about",      "/zwgk/tzgg/list"};

// k out of 100 chooses the kind of URL: 30% /xinfang queries, 25% sensitive paths (30% of them
// with ?t=), 30% plain pages (40% with a page query), 8% non-ASCII, 4% long searches and 3%
// absolute URLs.
void url_into(Rng& rng, std::string& u) {
    u.clear();
    std::uint64_t k = rng.below(100);
    char buf[96];
    if (k < 30) {
        std::snprintf(buf, sizeof buf, "/xinfang/%u-no-no-no-no-%u-%u-%u?zxcd=%u", static_cast<unsigned>(rng.below(40)),
                      static_cast<unsigned>(rng.below(200)), static_cast<unsigned>(rng.below(30)),
                      static_cast<unsigned>(rng.below(500)), static_cast<unsigned>(rng.below(100)));
        u = buf;
    } else if (k < 55) {
        u = SENSITIVE[rng.below(sizeof SENSITIVE / sizeof SENSITIVE[0])];
        if (rng.chance(0.3)) u += "?t=" + std::to_string(rng.below(100000));
    } else if (k < 85) {
        u = PLAIN[rng.below(sizeof PLAIN / sizeof PLAIN[0])];
        if (rng.chance(0.4)) u += "?page=" + std::to_string(rng.below(50)) + "&sort=desc";
    } else if (k < 93) {
        static constexpr const char* NON_ASCII[] = {"/搜索?q=信访 查询", "/Über/uns", "/新闻/通知公告",
                                                    "/ADMİN/panel",      "/ΣΕΛΙΔΑ",   "/xinfang/投诉?id=１２"};
        u = NON_ASCII[rng.below(6)];
    } else if (k < 97) {
        u = "/search?q=";
        // The query is padded one character at a time from a 13-character alphabet until the whole
        // URL reaches 200 to 499 bytes.
        std::uint64_t len = 200 + rng.below(300);
        while (u.size() < len) u += "abcdefghij%2F"[rng.below(13)];
    } else {
        u = "http://" + std::to_string(rng.below(256)) + ".example/login.php?redirect=/admin";
    }
}

// Day 0 is month index 8, zero-based day 19. February always has 28 days. For example, 950400
// seconds is day 11, so d = 30 reaches September's 30, which rolls over to 2026-10-01.
void time_into(std::uint64_t seconds, std::string& out) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::uint64_t day = seconds / 86400, rem = seconds % 86400;
    int year = 2026, month = 8, d = 19 + static_cast<int>(day);  // 2026-09-20 is day 0
    while (d >= DAYS[month]) {
        d -= DAYS[month];
        if (++month == 12) {
            month = 0;
            ++year;
        }
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", year, month + 1, d + 1,
                  static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                  static_cast<unsigned>(rem % 60));
    out = buf;
}

}  // namespace

// sink gets a view of a buffer that is reused for each line, so it must copy any bytes it keeps.
// Fields are tab-separated: time, action, type, IP, reason, URL and User-Agent.
void generate_log(std::uint64_t lines, std::uint64_t seed, const std::function<void(std::string_view)>& sink) {
    Rng rng{seed * 0x2545F4914F6CDD1DULL + 1};
    // Size of the long tail of sources, about one per eight lines.
    const std::uint64_t pool = lines / 8 + 16;
    std::uint64_t clock = rng.below(3600);
    // Spread the log over about three days whatever its size.
    const double step = 3.0 * 86400.0 / static_cast<double>(lines ? lines : 1);
    double carry = 0;
    std::string line, url, ts;
    line.reserve(1024);
    std::uint64_t sticky_ip = 0;
    for (std::uint64_t n = 0; n < lines; ++n) {
        // carry holds the fractional seconds, so steps below one second still add up and the clock
        // never goes backwards.
        carry += step * 2.0 * rng.unit();
        clock += static_cast<std::uint64_t>(carry);
        carry -= static_cast<std::uint64_t>(carry);
        time_into(clock, ts);

        std::uint64_t ipi;
        double u = rng.unit();
        // 20% of lines come from one of 12 heavy sources (indices 0–11), and 10% repeat the
        // previous line's source. The rest come from the tail, where the product of two uniforms
        // skews toward lower indices.
        if (u < 0.2)
            ipi = rng.below(12);  // heavy hitters
        else if (u < 0.3)
            ipi = sticky_ip;  // bursts of one source
        else
            ipi = 12 + static_cast<std::uint64_t>(static_cast<double>(pool) * rng.unit() * rng.unit());
        sticky_ip = ipi;
        // Indices with ipi % 97 == 96 log an empty IP field.
        std::string ip = ipi % 97 == 96 && ipi > 12 ? std::string() : ip_of(ipi);

        // Most of a source's requests are blocked for the same cause (a blacklisted
        // address stays blacklisted, a scanner keeps its User-Agent); some are not.
        std::string type, reason, ua;
        // 85% of lines derive k from a hash of the source, so a source mostly keeps one cause. The
        // split is 33% iplist, 20% short UA, 14% tool UA, 2% Java, 27% challenge, 2% upper-case
        // IPLIST and 2% geo or empty.
        std::uint64_t k = rng.chance(0.85) ? mix(ipi * 31 + 7) % 100 : rng.below(100);
        if (k < 33) {
            type = "iplist";
            reason = "in_blacklist";
            ua = BROWSER_UA[rng.below(5)];
        } else if (k < 53) {
            type = "ua";
            reason = "empty_or_short_ua";
            ua = rng.chance(0.7) ? "-" : "ab";
        } else if (k < 67) {
            // The tool comes from a hash of the source, so each scanner keeps one User-Agent.
            std::uint64_t t = (mix(ipi) >> 8) % (sizeof TOOLS / sizeof TOOLS[0]);
            type = "ua";
            reason = std::string("ua_blacklist:") + TOOLS[t];
            ua = TOOL_UA[t];
        } else if (k < 69) {
            type = "ua";
            reason = rng.chance(0.5) ? "ua_suspicious" : "";
            ua = "Java/1.8.0_151";
        } else if (k < 96) {
            type = "challenge";
            // Counts run from 20 to 2019, or up to 100019 one time in ten. About 1% of lines write
            // the count with leading zeros.
            std::uint64_t c = 20 + rng.below(rng.chance(0.1) ? 100000 : 2000);
            reason = "challenge_flood count=" + std::to_string(c);
            if (rng.chance(0.01)) reason = "challenge_flood count=00" + std::to_string(c);
            ua = BROWSER_UA[rng.below(5)];
        } else if (k < 98) {
            type = "IPLIST";
            reason = "in_blacklist";
            ua = "-";
        } else {
            type = rng.chance(0.5) ? "geo" : "";
            reason = "region_block";
            ua = BROWSER_UA[rng.below(5)];
        }
        url_into(rng, url);

        line.clear();
        line += ts;
        line += '\t';
        // About 0.5% of lines use LOG instead of BLOCK.
        line += rng.chance(0.995) ? "BLOCK" : "LOG";
        line += '\t';
        line += type;
        line += '\t';
        line += ip;
        line += '\t';
        line += reason;
        line += '\t';
        line += url;
        line += '\t';
        line += ua;
        line += '\n';
        sink(line);
    }
}

}  // namespace orvenlix::tools
