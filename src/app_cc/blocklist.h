// Block lists built from a finished report: the sources judged 确认攻击, without carrier NAT
// exits (a block there would cut off the users behind them), reserved/private addresses,
// allowlisted ones and verified crawlers, plus the operator's manual additions under the
// same care, sorted by address and deduplicated (an IPv4-mapped IPv6 spelling is its IPv4
// address), in one of four formats (plain, nginx, ipset, cidr), each beginning with comment
// lines that say what it was built from. The sources are judged at the places of their
// addresses (judge_list_sources), whether or not the report itself was located.
// Pure functions over their arguments; any thread. write_blocklist throws what
// write_replacing throws (std::system_error); judge_list_sources what the locator throws
// (GeoError of kind no_database when an address is neither in the cache nor in a database);
// nothing else throws beyond allocation.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allowlist.h"
#include "analysis_report.h"
#include "crawlers.h"
#include "geo_types.h"
#include "ip_net.h"

namespace orvenlix {

enum class BlocklistFormat : std::uint8_t { plain, nginx, ipset, cidr };

struct BlocklistFormatInfo {
    BlocklistFormat format;
    std::string_view key;    // the console's --blocklist-format value
    std::string_view label;  // what it is, for menus and the file's header
};

inline constexpr std::array<BlocklistFormatInfo, 4> BLOCKLIST_FORMATS = {{
    {BlocklistFormat::plain, "plain", "one address a line"},
    {BlocklistFormat::nginx, "nginx", "nginx deny rules"},
    {BlocklistFormat::ipset, "ipset", "ipset restore file"},
    {BlocklistFormat::cidr, "cidr", "addresses and aggregated networks"},
}};

std::optional<BlocklistFormat> blocklist_format_from_key(std::string_view key) noexcept;
std::string_view blocklist_format_key(BlocklistFormat f) noexcept;

// A source of the report as a block list judges it: at the place of its address, with its
// crawler claim checked.
struct ListSource {
    Verdict verdict = Verdict::suspicious;
    bool nat_risk = false;
    bool reserved = false;  // located as reserved (the address's range is checked apart)
    Crawler crawler = Crawler::none;
    CrawlerCheck check = CrawlerCheck::none;
};

// Every source of report.ip_stats (in its order) judged again at the place `geo` gives its
// address (an IPv4-mapped spelling is asked as its IPv4 address): the verdict and the NAT
// flag from its methods there, the crawler claim against the place's ISP. Only addresses
// outside the reserved ranges are asked, from the cache or the offline database. Without a
// locator (null), the report's own places and verdicts. `report_located`: the report's places
// came from the same service, so only the sources written in another spelling are asked.
std::vector<ListSource> judge_list_sources(const AnalysisReport& report, GeoLocator* geo, bool report_located = false);

// The address a block list knows a source text by (its IPv4 address for a mapped spelling;
// len 0 for a text that is no address).
xdb::IpBytes list_address(std::string_view ip) noexcept;

struct BlocklistOptions {
    BlocklistFormat format = BlocklistFormat::plain;
    // cidr: the confirmed addresses one /24 (IPv4) or /64 (IPv6) needs to be listed whole.
    int cidr_min = 3;
    const Allowlist* allow = nullptr;   // may be null
    std::vector<std::string> inputs;    // the analysed logs, for the header
    std::string set_name = "orvenlix";  // ipset: sets NAME-v4 and NAME-v6
    // Manual additions (addresses or networks the operator chose to block besides the
    // confirmed sources). Listed unless reserved/private, overlapping the allowlist, or
    // holding a source of the report that was left out (a carrier NAT exit above all).
    std::vector<IpNet> extra;
    // The sources as judged by judge_list_sources (parallel to the report's ip_stats); null:
    // judged at the report's own places.
    const std::vector<ListSource>* judged = nullptr;
    // The list is written without knowing the NAT exits (no IP database): its first line
    // says so.
    bool nat_unchecked = false;
};

// A source named in a list's header or in the desktop's messages.
struct NamedSource {
    std::string ip;  // the address as the list writes it
    Crawler crawler = Crawler::none;
};

// The sources as the window and the HTML report name them: "ADDR（Crawler）、…", the first
// `most` of them and then "…共 N 个".
std::string named_sources(const std::vector<NamedSource>& sources, std::size_t most = SIZE_MAX);

// Who is on the list and who was left out, before formatting.
struct Blocklist {
    std::vector<IpNet> entries;         // sorted by address, distinct; networks only for cidr
    std::int64_t confirmed = 0;         // sources judged 确认攻击 in the report
    std::int64_t listed_addresses = 0;  // confirmed addresses the entries cover
    std::int64_t left_nat = 0;          // carrier NAT exits
    std::int64_t left_reserved = 0;     // reserved/private addresses (by range or located so)
    std::int64_t left_allowed = 0;      // on the allowlist
    std::int64_t left_crawler = 0;      // verified crawlers (their network is the crawler's)
    std::int64_t left_invalid = 0;      // source texts that are no address
    std::int64_t networks = 0;          // cidr: entries that are whole networks
    // Manual additions: listed, and left out (carrier NAT exit, reserved/private, allowlisted).
    std::int64_t extra_listed = 0;
    std::int64_t extra_left_nat = 0;
    std::int64_t extra_left_reserved = 0;
    std::int64_t extra_left_allowed = 0;
    // By address: the confirmed carrier NAT exits and verified crawlers left out, and the
    // listed sources whose UA claims a crawler that their network denies (伪装爬虫) or
    // cannot confirm (to be reviewed).
    std::vector<NamedSource> nat_exits, verified_crawlers, spoofed_crawlers, unverified_crawlers;
};

// Selects the entries. For cidr, a /24 or /64 is listed whole when at least cidr_min of its
// confirmed addresses are listed, none of the report's sources in it was left out (NAT
// exit, reserved, allowlisted, verified crawler) or judged a suspected false positive (疑似误判-需复核: a
// real user may share the net), and no allowlist entry overlaps it; the rest stay single.
// Manual additions not covered by an entry already are added after that, in address order.
Blocklist build_blocklist(const AnalysisReport& report, const BlocklistOptions& options);

// The file's text: the header comment lines, then the entries in the format's syntax.
std::string blocklist_text(const Blocklist& list, const AnalysisReport& report, const BlocklistOptions& options);

// Builds, formats and writes the list as the exports are written. Returns the list.
Blocklist write_blocklist(const AnalysisReport& report, const BlocklistOptions& options,
                          const std::filesystem::path& path);

}  // namespace orvenlix
