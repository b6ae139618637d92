// Forward-confirmed reverse DNS of crawler claims that the IP database cannot settle: the
// address's PTR name must end in one of the crawler's documented domains and resolve back
// to the address. The resolver is handed in (tests answer without a network); every lookup
// has a time limit and the whole check a budget; answers are kept in a file of the data
// directory until they expire.
// Threads: one caller at a time per object; system_resolver's lookups run on threads of
// their own that are left behind when they overrun their limit. Throws: load/save of the
// cache std::system_error (save through the exports' safe replacement); the rest nothing
// beyond allocation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_cc/outputs/blocklist.h"
#include "app_cc/rules/crawlers.h"
#include "app_xdb/ip_address.h"

namespace orvenlix {

struct DnsAnswer {
    enum class Status : std::uint8_t { found, none, failed };  // none: no such name/record
    Status status = Status::failed;
    std::vector<std::string> items;  // PTR names, or address texts
};

// The two lookups the check needs, each answered within `limit` or failed.
class DnsResolver {
public:
    virtual ~DnsResolver() = default;
    virtual DnsAnswer reverse(const std::string& ip, std::chrono::milliseconds limit) = 0;
    virtual DnsAnswer forward(const std::string& host, std::chrono::milliseconds limit) = 0;
};

// The system's resolver (getnameinfo / getaddrinfo).
std::unique_ptr<DnsResolver> system_resolver();

enum class DnsCheck : std::uint8_t { confirmed, ptr_mismatch, forward_mismatch, failed };

// The check of one claim: `ip` is the address's text (IPv4 for a mapped spelling).
DnsCheck forward_confirmed(DnsResolver& resolver, const std::string& ip, Crawler claimed,
                           std::chrono::milliseconds limit);

// Answers by (address, crawler) with their expiry, as a file of TAB-separated lines
// "ADDRESS  CRAWLER-KEY  confirmed|ptr_mismatch|forward_mismatch  EXPIRES" (seconds since
// the epoch). Failed checks are not kept. Unreadable lines are skipped.
class CrawlerDnsCache {
public:
    static CrawlerDnsCache load(const std::filesystem::path& path, std::int64_t now);
    const DnsCheck* find(const std::string& ip, Crawler c) const;
    void put(const std::string& ip, Crawler c, DnsCheck check, std::int64_t expires);
    void save() const;  // creates the file's folder when it is missing
    bool changed() const noexcept { return changed_; }

private:
    std::filesystem::path path_;
    struct Entry {
        DnsCheck check;
        std::int64_t expires;
    };
    std::unordered_map<std::string, Entry> entries_;  // key: ADDRESS TAB CRAWLER-KEY
    bool changed_ = false;
};

inline constexpr const char* CRAWLER_DNS_FILE = "crawler_dns.tsv";

struct CrawlerDnsOptions {
    DnsResolver* resolver = nullptr;
    std::filesystem::path cache_path;         // empty: no cache
    std::function<std::int64_t()> now;        // seconds since the epoch; null: the system clock
    std::chrono::milliseconds limit{2000};    // per lookup
    std::chrono::milliseconds budget{30000};  // for all the lookups of one call
    std::int64_t keep_seconds = 7 * 24 * 3600;
};

struct CrawlerDnsSummary {
    int checked = 0, confirmed = 0, denied = 0, failed = 0, cached = 0, skipped = 0;  // skipped: over budget
    std::string cache_problem;  // why the answers file could not be read or written, if so
};

// Checks the confirmed sources whose crawler claim is unverified (and whose crawler has
// documented domains): confirmed ones become verified, denied ones spoofed; failed or
// skipped ones stay unverified. `judged` is parallel to report.ip_stats. An answers file
// that cannot be read or written is said in the summary; the check runs without it.
CrawlerDnsSummary verify_crawlers(std::vector<ListSource>& judged, const AnalysisReport& report,
                                  const CrawlerDnsOptions& options);

}  // namespace orvenlix
