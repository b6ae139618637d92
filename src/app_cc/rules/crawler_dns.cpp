/*
 * Checks that a source claiming to be a known crawler belongs to it, by a reverse then a forward
 * DNS lookup, and remembers the verdicts in a tab-separated cache file. verify_crawlers walks the
 * judged sources, takes a verdict from CrawlerDnsCache when one is stored and otherwise runs
 * forward_confirmed within a shared time budget, then saves the cache when something new was put.
 * forward_confirmed asks a DnsResolver; the system one runs each lookup through limited_call, so a
 * slow resolver costs at most the given limit.
 */
#include "app_cc/rules/crawler_dns.h"

#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "app_cc/rules/crawler_dns_internal.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/rules/ip_net.h"

namespace orvenlix {

namespace detail {

DnsAnswer limited_call(std::function<DnsAnswer()> job, std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        DnsAnswer answer;
    };
    // The state is held by a shared_ptr because the thread is detached: after a timeout this
    // function returns while the lookup may still run, and the thread's copy keeps the state alive
    // until it finishes.
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, job = std::move(job)] {
            DnsAnswer a;
            try {
                a = job();
            } catch (...) {
                a = DnsAnswer{};
            }
            std::lock_guard lock(shared->m);
            shared->answer = std::move(a);
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return DnsAnswer{};  // no thread to be had: failed
    }
    std::unique_lock lock(shared->m);
    // On timeout the caller gets the default answer, and the late result is written into shared
    // state that nobody reads any more.
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) return DnsAnswer{};
    return std::move(shared->answer);
}

}  // namespace detail

namespace {

class SystemResolver final : public DnsResolver {
public:
    DnsAnswer reverse(const std::string& ip, std::chrono::milliseconds limit) override {
        return detail::limited_call(
            [ip] {
                DnsAnswer a;
                const xdb::IpBytes addr = xdb::parse_ip(ip);
                sockaddr_storage ss{};
                socklen_t len = 0;
                if (addr.len == 4) {
                    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
                    sin->sin_family = AF_INET;
                    std::memcpy(&sin->sin_addr, addr.b.data(), 4);
                    len = sizeof(sockaddr_in);
                } else if (addr.len == 16) {
                    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
                    sin6->sin6_family = AF_INET6;
                    std::memcpy(&sin6->sin6_addr, addr.b.data(), 16);
                    len = sizeof(sockaddr_in6);
                } else {
                    a.status = DnsAnswer::Status::none;
                    return a;
                }
                char host[NI_MAXHOST];
                const int rc =
                    ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
                if (rc == 0) {
                    a.status = DnsAnswer::Status::found;
                    a.items.emplace_back(host);
                } else {
                    a.status = rc == EAI_NONAME ? DnsAnswer::Status::none : DnsAnswer::Status::failed;
                }
                return a;
            },
            limit);
    }
    DnsAnswer forward(const std::string& host, std::chrono::milliseconds limit) override {
        return detail::limited_call(
            [host] {
                DnsAnswer a;
                addrinfo hints{};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* res = nullptr;
                const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
                if (rc != 0) {
                    a.status = rc == EAI_NONAME ? DnsAnswer::Status::none : DnsAnswer::Status::failed;
                    return a;
                }
                a.status = DnsAnswer::Status::found;
                for (addrinfo* p = res; p; p = p->ai_next) {
                    xdb::IpBytes b;
                    if (p->ai_family == AF_INET) {
                        b.len = 4;
                        std::memcpy(b.b.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
                    } else if (p->ai_family == AF_INET6) {
                        b.len = 16;
                        std::memcpy(b.b.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
                    } else {
                        continue;
                    }
                    a.items.push_back(ip_text(b));
                }
                ::freeaddrinfo(res);
                return a;
            },
            limit);
    }
};

constexpr std::array<std::string_view, 4> DNS_CHECK_KEYS = {"confirmed", "ptr_mismatch", "forward_mismatch", "failed"};

std::string cache_key(const std::string& ip, Crawler c) { return ip + '\t' + std::string(crawler_term(c).key); }

bool same_address(const std::string& a, const std::string& b) {
    const xdb::IpBytes x = unmapped(xdb::parse_ip(a)), y = unmapped(xdb::parse_ip(b));
    return x.valid() && x.len == y.len && std::equal(x.b.begin(), x.b.begin() + static_cast<long>(x.len), y.b.begin());
}

}  // namespace

std::unique_ptr<DnsResolver> system_resolver() { return std::make_unique<SystemResolver>(); }

DnsCheck forward_confirmed(DnsResolver& resolver, const std::string& ip, Crawler claimed,
                           std::chrono::milliseconds limit) {
    // Only a failed lookup stops here; an answer without names has no items, so the loop is
    // skipped and the result is ptr_mismatch.
    const DnsAnswer ptr = resolver.reverse(ip, limit);
    if (ptr.status == DnsAnswer::Status::failed) return DnsCheck::failed;
    bool named = false;
    for (const std::string& host : ptr.items) {
        if (!crawler_host(claimed, host)) continue;
        named = true;
        const DnsAnswer back = resolver.forward(host, limit);
        // A failed forward lookup ends the check as failed at once, even when a later name could
        // have confirmed it.
        if (back.status == DnsAnswer::Status::failed) return DnsCheck::failed;
        for (const std::string& addr : back.items)
            if (same_address(addr, ip)) return DnsCheck::confirmed;
    }
    // Example: a PTR name outside the claimed crawler's hosts gives ptr_mismatch; an accepted name
    // whose addresses all differ from ip gives forward_mismatch.
    return named ? DnsCheck::forward_mismatch : DnsCheck::ptr_mismatch;
}

CrawlerDnsCache CrawlerDnsCache::load(const std::filesystem::path& path, std::int64_t now) {
    CrawlerDnsCache c;
    c.path_ = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file gives an empty cache that keeps path_, so save can create the file later;
        // any other open failure throws.
        if (errno == ENOENT || !std::filesystem::exists(path)) return c;
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string ip, crawler, check, expires;
        // A line needs four tab-separated fields, the last running to the line's end; shorter
        // lines are skipped.
        if (!std::getline(fields, ip, '\t') || !std::getline(fields, crawler, '\t') ||
            !std::getline(fields, check, '\t') || !std::getline(fields, expires))
            continue;
        Crawler cr = Crawler::none;
        // The scan starts at index 1, so entry 0 of CRAWLER_TERMS is never read back; cr stays
        // Crawler::none for an unknown key and the line is dropped.
        for (std::size_t k = 1; k < CRAWLER_TERMS.size(); ++k)
            if (CRAWLER_TERMS[k].key == crawler) cr = static_cast<Crawler>(k);
        std::size_t d = 0;
        while (d < 3 && DNS_CHECK_KEYS[d] != check) ++d;
        std::int64_t until = 0;
        try {
            until = std::stoll(expires);
        } catch (...) {
            continue;
        }
        // Entries already expired at `now` are dropped; a repeated ip and crawler pair keeps the
        // later line.
        if (cr == Crawler::none || d == 3 || !xdb::parse_ip(ip).valid() || until <= now) continue;
        c.entries_[cache_key(ip, cr)] = Entry{static_cast<DnsCheck>(d), until};
    }
    return c;
}

const DnsCheck* CrawlerDnsCache::find(const std::string& ip, Crawler c) const {
    const auto it = entries_.find(cache_key(ip, c));
    return it == entries_.end() ? nullptr : &it->second.check;
}

void CrawlerDnsCache::put(const std::string& ip, Crawler c, DnsCheck check, std::int64_t expires) {
    // A failed check is never stored, so the next run asks DNS again, and changed_ is left as it
    // was.
    if (check == DnsCheck::failed) return;
    entries_[cache_key(ip, c)] = Entry{check, expires};
    changed_ = true;
}

void CrawlerDnsCache::save() const {
    if (path_.empty()) return;
    std::string text;
    // The key already holds the ip and the crawler's key joined by a tab, so each line has the
    // four fields load expects.
    for (const auto& [key, e] : entries_)
        text += key + '\t' + std::string(DNS_CHECK_KEYS[static_cast<std::size_t>(e.check)]) + '\t' +
                std::to_string(e.expires) + '\n';
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
    write_replacing(path_, text);
}

CrawlerDnsSummary verify_crawlers(std::vector<ListSource>& judged, const AnalysisReport& report,
                                  const CrawlerDnsOptions& options) {
    CrawlerDnsSummary out;
    if (!options.resolver) return out;
    const auto now =
        options.now
            ? options.now()
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    CrawlerDnsCache cache;
    try {
        // A cache that cannot be read is noted in cache_problem and the run goes on with an empty
        // cache.
        if (!options.cache_path.empty()) cache = CrawlerDnsCache::load(options.cache_path, now);
    } catch (const std::exception& e) {
        out.cache_problem = e.what();
    }
    // One deadline covers the whole run: options.budget is spent across all lookups, not per
    // source.
    const auto deadline = std::chrono::steady_clock::now() + options.budget;
    // judged and report.ip_stats are read in parallel by index, up to the shorter of the two.
    for (std::size_t i = 0; i < judged.size() && i < report.ip_stats.size(); ++i) {
        ListSource& x = judged[i];
        if (x.verdict != Verdict::confirmed || x.check != CrawlerCheck::unverified) continue;
        // A crawler whose term has no first domain cannot be checked by DNS and is left
        // unverified.
        if (crawler_term(x.crawler).domains[0].empty()) continue;
        const xdb::IpBytes addr = list_address(report.ip_stats[i].first);
        if (!addr.valid()) continue;
        const std::string ip = ip_text(addr);
        DnsCheck check = DnsCheck::failed;
        // Cached answers cost no budget, so they are still used after the deadline has passed.
        if (const DnsCheck* known = cache.find(ip, x.crawler)) {
            check = *known;
            ++out.cached;
        } else {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Example: once a 10 s budget is used up, each remaining uncached source is counted as
            // skipped and keeps its unverified check.
            if (left.count() <= 0) {
                ++out.skipped;
                continue;
            }
            // Each lookup gets the smaller of the per-call limit and the budget left.
            check = forward_confirmed(*options.resolver, ip, x.crawler, std::min(options.limit, left));
            ++out.checked;
            cache.put(ip, x.crawler, check, now + options.keep_seconds);
        }
        switch (check) {
        case DnsCheck::confirmed:
            x.check = CrawlerCheck::verified;
            ++out.confirmed;
            break;
        case DnsCheck::ptr_mismatch:
        case DnsCheck::forward_mismatch:
            x.check = CrawlerCheck::spoofed;
            ++out.denied;
            break;
        case DnsCheck::failed: ++out.failed; break;
        }
    }
    // Saving is skipped after a cache problem, so a file that could not be read is not
    // overwritten; a save error is reported the same way.
    if (cache.changed() && out.cache_problem.empty()) {
        try {
            cache.save();
        } catch (const std::exception& e) {
            out.cache_problem = e.what();
        }
    }
    return out;
}

}  // namespace orvenlix
