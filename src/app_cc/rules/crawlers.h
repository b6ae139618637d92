// The well-known crawlers (search engines, certificate validators) in one table: the token
// their User-Agent carries, the ISP texts of the IP database that confirm the claim offline,
// and the domains their reverse DNS names end in; and the offline check of a source whose
// records name one (verified, spoofed, or unverified). A block list leaves verified crawlers
// out (blocking Googlebot drops the site out of search) and marks spoofed ones.
// Constants and pure functions; any thread; nothing throws. RecentCrawlers (a memo of the
// answers for recent User-Agents): one thread at a time per object; allocation failures only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

// `none` is "no crawler named".
enum class Crawler : std::uint8_t {
    none,
    googlebot,
    bingbot,
    baiduspider,
    yandexbot,
    sogou,
    spider360,
    bytespider,
    applebot,
    duckduckbot,
    petalbot,
    letsencrypt
};

struct CrawlerTerm {
    std::string_view key;
    std::string_view label;
    // Lower-case texts, any of which in a User-Agent (compared without case) names it.
    std::array<std::string_view, 2> ua_tokens;
    // Lower-case texts, any of which in the ISP the database gives an address confirms it;
    // none: the ISP cannot settle the claim (the crawler runs in carriers' or clouds' ranges).
    std::array<std::string_view, 2> isp_hints;
    // The domains (and their subdomains) its documented reverse DNS names end in; none: no
    // such name is documented.
    std::array<std::string_view, 3> domains;
};

inline constexpr std::array<CrawlerTerm, 12> CRAWLER_TERMS = {{
    {"none", "", {}, {}, {}},
    {"googlebot",
     "Googlebot",
     {"googlebot"},
     {"谷歌", "google"},
     {"googlebot.com", "google.com", "googleusercontent.com"}},
    {"bingbot", "bingbot", {"bingbot"}, {"微软", "microsoft"}, {"search.msn.com"}},
    {"baiduspider", "Baiduspider", {"baiduspider"}, {}, {"baidu.com", "baidu.jp"}},
    {"yandexbot", "YandexBot", {"yandexbot"}, {"yandex"}, {"yandex.ru", "yandex.net", "yandex.com"}},
    {"sogou", "Sogou spider", {"sogou web spider", "sogou inst spider"}, {}, {"sogou.com"}},
    {"spider360", "360Spider", {"360spider"}, {}, {}},
    {"bytespider", "Bytespider", {"bytespider"}, {"字节跳动", "bytedance"}, {}},
    {"applebot", "Applebot", {"applebot"}, {"苹果", "apple"}, {"applebot.apple.com"}},
    {"duckduckbot", "DuckDuckBot", {"duckduckbot"}, {}, {}},
    {"petalbot", "PetalBot", {"petalbot"}, {"华为", "huawei"}, {"petalsearch.com"}},
    {"letsencrypt", "Let's Encrypt validator", {"let's encrypt validation"}, {}, {}},
}};
static_assert(CRAWLER_TERMS.size() == static_cast<std::size_t>(Crawler::letsencrypt) + 1);

constexpr const CrawlerTerm& crawler_term(Crawler c) noexcept { return CRAWLER_TERMS[static_cast<std::size_t>(c)]; }

// What is known of a source's crawler claim.
enum class CrawlerCheck : std::uint8_t { none, verified, spoofed, unverified };

inline constexpr std::array<Term, 4> CRAWLER_CHECK_TERMS = {{
    {"none", ""},
    {"verified", "已验证爬虫"},
    {"spoofed", "伪装爬虫"},
    {"unverified", "待核实爬虫"},
}};
static_assert(CRAWLER_CHECK_TERMS.size() == static_cast<std::size_t>(CrawlerCheck::unverified) + 1);

constexpr std::string_view crawler_check_text(CrawlerCheck c) noexcept {
    return CRAWLER_CHECK_TERMS[static_cast<std::size_t>(c)].label;
}

// The crawler a User-Agent names (the first of the table's order), or none. Most UAs hold
// neither "bot", "spider" nor "encrypt" in any case: they are passed over in one scan.
Crawler crawler_in_ua(std::string_view ua) noexcept;

// crawler_in_ua's answers for the recent User-Agents: the UAs of a log repeat, and one found
// here (compared whole) is not scanned again. A cheap hash of the length and a few bytes
// picks one slot; slots are overwritten, never chained, so UAs that share a slot only miss
// (crafted ones cannot make an answer slower than crawler_in_ua's own). A UA longer than
// MAX_UA bytes is not kept.
class RecentCrawlers {
public:
    static constexpr std::size_t MAX_UA = 512;

    // crawler_in_ua(ua).
    Crawler named(std::string_view ua);

private:
    static constexpr unsigned BITS = 6;
    struct Slot {
        std::string ua;
        Crawler crawler = Crawler::none;
        bool used = false;
    };
    static std::size_t slot_of(std::string_view ua) noexcept;
    std::array<Slot, std::size_t{1} << BITS> slots_{};
};

// The offline check of a claim from an address whose database ISP text is `isp` (empty or
// "未知": not known): verified when the ISP is the crawler's, spoofed when the crawler has
// an ISP and a known ISP is another, else unverified.
CrawlerCheck check_crawler_isp(Crawler claimed, std::string_view isp) noexcept;

// The tag of a source's crawler claim in tables: "伪装爬虫 Googlebot", "已验证爬虫 bingbot",
// "待核实爬虫 Baiduspider"; empty when no crawler is named.
std::string crawler_tag(Crawler claimed, CrawlerCheck check);
// The title of that column.
inline constexpr std::string_view CRAWLER_COLUMN_TITLE = "爬虫";

// Whether `host` (a reverse DNS name, a trailing dot allowed) is one of the crawler's
// domains or a name under one, compared without case.
bool crawler_host(Crawler c, std::string_view host) noexcept;

}  // namespace orvenlix
