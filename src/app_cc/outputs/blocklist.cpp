/*
 * Turns an analysis report into a block list and its text. Each source is judged, from the report
 * or again with an offline locator, the spellings of one address are merged, and each address is
 * listed or left out for the first reason that holds: carrier NAT exit, reserved, allowlisted,
 * verified crawler. In the cidr format a run of listed addresses in one /24 or /64 becomes a
 * single network when enough share it and no spared or review address lies there. Manual additions
 * are merged last, and blocklist_text writes counted header comments before the entries in the
 * chosen format.
 */
#include "app_cc/outputs/blocklist.h"

#include <algorithm>
#include <cassert>

#include "app_cc/outputs/exports.h"
#include "app_cc/input/log_record.h"
#include "app_cc/rules/rules.h"

namespace orvenlix {

namespace {

// A header line must stay one comment line whatever a path or a log date holds.
std::string one_line(std::string_view s) {
    std::string out;
    // Every control byte and DEL becomes '?', so no line end can split the header line.
    for (char c : s) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
}

bool same_addr(const xdb::IpBytes& a, const xdb::IpBytes& b) noexcept {
    // Only the first len bytes are compared, so bytes past an IPv4 address play no part.
    return a.len == b.len && std::equal(a.b.begin(), a.b.begin() + static_cast<long>(a.len), b.b.begin());
}

// Addresses are grouped per /24 for IPv4 and per /64 otherwise.
int aggregate_prefix(const xdb::IpBytes& a) noexcept { return a.len == 4 ? 24 : 64; }

bool net_less(const IpNet& x, const IpNet& y) noexcept {
    // Orders by address, then the wider (shorter-prefix) network first, so equal addresses with
    // different prefixes stay distinct.
    return ip_less(x.addr, y.addr) || (!ip_less(y.addr, x.addr) && x.prefix < y.prefix);
}

bool any_inside(const IpNet& net, const std::vector<xdb::IpBytes>& addrs) {
    return std::any_of(addrs.begin(), addrs.end(), [&](const xdb::IpBytes& a) { return net_contains(net, a); });
}

// The manual additions: left out when they hold a carrier NAT exit of the report, are
// reserved/private or overlap the allowlist (the first reason that holds is counted); else
// listed, unless an entry already covers them. The entries are then sorted again.
void add_extra(Blocklist& out, const BlocklistOptions& options, const std::vector<xdb::IpBytes>& nat) {
    if (options.extra.empty()) return;
    std::vector<IpNet> extra = options.extra;
    // Sorting puts equal networks side by side so that unique can drop the duplicates.
    std::sort(extra.begin(), extra.end(), net_less);
    extra.erase(std::unique(extra.begin(), extra.end(),
                            [](const IpNet& a, const IpNet& b) { return !net_less(a, b) && !net_less(b, a); }),
                extra.end());
    const std::size_t before = out.entries.size();
    for (const IpNet& net : extra) {
        // The checks run in this order and only the first that holds is counted, so a reserved net
        // that holds a NAT exit counts as NAT.
        if (any_inside(net, nat)) {
            ++out.extra_left_nat;
        } else if (is_reserved_address(net.addr)) {
            ++out.extra_left_reserved;
        } else if (options.allow && options.allow->overlaps(net)) {
            ++out.extra_left_allowed;
        } else {
            ++out.extra_listed;
            // Coverage is checked only against the entries built from the report, not against
            // other additions; a covered addition is still counted as listed.
            const bool covered =
                std::any_of(out.entries.begin(), out.entries.begin() + static_cast<long>(before),
                            [&](const IpNet& e) { return e.prefix <= net.prefix && net_contains(e, net.addr); });
            if (!covered) out.entries.push_back(net);
        }
    }
    // A manual network takes the place of the entries inside it.
    const std::vector<IpNet> added(out.entries.begin() + static_cast<long>(before), out.entries.end());
    std::erase_if(out.entries, [&](const IpNet& e) {
        return std::any_of(added.begin(), added.end(),
                           [&](const IpNet& m) { return m.prefix < e.prefix && net_contains(m, e.addr); });
    });
    // The additions were appended at the end, so the whole list is sorted again.
    std::sort(out.entries.begin(), out.entries.end(), net_less);
}

// A source's verdict and NAT flag from its methods, at a place of this scope and ISP text.
void judge_at(ListSource& out, const IpSummary& s, Scope scope, std::string_view isp) {
    // Judged per method: one confirmed method makes the source confirmed, else one review method
    // makes it review, else it is suspicious; any NAT risk marks it.
    bool confirmed = false, review = false;
    out.nat_risk = false;
    for (const auto& [method, n] : s.methods) {
        const JudgementId j = judge_class(rule_class_of(method), scope, isp, s.count);
        confirmed |= j.verdict == Verdict::confirmed;
        review |= j.verdict == Verdict::review;
        out.nat_risk |= j.nat_risk;
    }
    out.verdict = confirmed ? Verdict::confirmed : review ? Verdict::review : Verdict::suspicious;
    out.reserved = scope == Scope::reserved;
}

// The first `most` sources as "ADDR<open>Crawler<close><sep>…", the punctuation of the
// text they stand in.
std::string joined_names(const std::vector<NamedSource>& sources, std::size_t most, std::string_view sep,
                         std::string_view open, std::string_view close) {
    std::string out;
    for (std::size_t i = 0; i < sources.size() && i < most; ++i) {
        if (i) out += sep;
        out += sources[i].ip;
        if (sources[i].crawler != Crawler::none) {
            out += open;
            out += crawler_term(sources[i].crawler).label;
            out += close;
        }
    }
    return out;
}

// A name list for a header line: "ADDR (Crawler), …", the first `most` of them.
std::string named_list(const std::vector<NamedSource>& sources, std::size_t most = 50) {
    std::string out = joined_names(sources, most, ", ", " (", ")");
    // The tail counts those not shown: 60 sources with most 50 end in "… 10 more".
    if (sources.size() > most) out += ", … " + std::to_string(sources.size() - most) + " more";
    return out;
}

}  // namespace

std::string named_sources(const std::vector<NamedSource>& sources, std::size_t most) {
    std::string out = joined_names(sources, most, "、", "（", "）");
    // Unlike named_list, the tail gives the total, 60 for 60 sources.
    if (sources.size() > most) out += "、…共 " + std::to_string(sources.size()) + " 个";
    return out;
}

xdb::IpBytes list_address(std::string_view ip) noexcept { return unmapped(xdb::parse_ip(ip)); }

std::vector<ListSource> judge_list_sources(const AnalysisReport& report, GeoLocator* geo, bool report_located) {
    // Starts from the report's own verdicts; the locator only replaces them for the addresses it
    // is asked about.
    std::vector<ListSource> out(report.ip_stats.size());
    std::vector<std::string> ask;
    std::vector<std::size_t> asked;  // the ip_stats index of each address asked
    for (std::size_t i = 0; i < report.ip_stats.size(); ++i) {
        const auto& [ip, s] = report.ip_stats[i];
        ListSource& x = out[i];
        x.verdict = s.verdict;
        x.nat_risk = s.nat_risk;
        x.reserved = s.scope == Scope::reserved;
        x.crawler = s.crawler;
        x.check = check_crawler_isp(s.crawler, s.isp());
        if (!geo) continue;
        const xdb::IpBytes addr = list_address(ip);
        // Invalid and reserved addresses are never looked up.
        if (!addr.valid() || is_reserved_address(addr)) continue;
        std::string text = ip_text(addr);
        // When the report was already located under this very text, its judgement stands and the
        // address is not asked again.
        if (report_located && text == ip) continue;
        ask.push_back(std::move(text));
        asked.push_back(i);
    }
    if (ask.empty()) return out;
    const GeoAnswers got = geo->locate(ask, {.source = GeoSource::offline, .use_cache = true});
    // Answers match questions by position; an address with no answer gets the fallback ISP text
    // and whatever scope region_scope_id gives for no place.
    for (std::size_t k = 0; k < asked.size() && k < got.place_of.size(); ++k) {
        const GeoInfo* g = got.find(k);
        const std::string_view isp = g && !g->isp.empty() ? std::string_view(g->isp) : std::string_view("未知");
        ListSource& x = out[asked[k]];
        judge_at(x, report.ip_stats[asked[k]].second, region_scope_id(g), isp);
        // The crawler check is redone against the ISP just found.
        x.check = check_crawler_isp(x.crawler, isp);
    }
    return out;
}

std::optional<BlocklistFormat> blocklist_format_from_key(std::string_view key) noexcept {
    // Linear over the format table; an unknown key gives nullopt, and an unknown format gives an
    // empty key below.
    for (const auto& f : BLOCKLIST_FORMATS)
        if (f.key == key) return f.format;
    return std::nullopt;
}

std::string_view blocklist_format_key(BlocklistFormat f) noexcept {
    for (const auto& info : BLOCKLIST_FORMATS)
        if (info.format == f) return info.key;
    return {};
}

Blocklist build_blocklist(const AnalysisReport& report, const BlocklistOptions& options) {
    Blocklist out;
    // Sources are judged here only when the caller brought no judgements; the judged list must
    // line up index for index with ip_stats.
    const std::vector<ListSource> own =
        options.judged ? std::vector<ListSource>() : judge_list_sources(report, nullptr);
    const std::vector<ListSource>& judged = options.judged ? *options.judged : own;
    assert(judged.size() == report.ip_stats.size());
    // The sources by address: every spelling of one address is decided together.
    struct Spelling {
        xdb::IpBytes addr;
        std::size_t source;
    };
    std::vector<Spelling> spellings;
    spellings.reserve(report.ip_stats.size());
    for (std::size_t i = 0; i < report.ip_stats.size(); ++i) {
        const xdb::IpBytes addr = list_address(report.ip_stats[i].first);
        if (addr.valid()) {
            spellings.push_back({addr, i});
        } else if (judged[i].verdict == Verdict::confirmed) {
            ++out.confirmed;
            ++out.left_invalid;
        }
    }
    // Stable sorting by address puts the spellings of one address side by side in report order, so
    // the inner loop can walk each run.
    std::stable_sort(spellings.begin(), spellings.end(),
                     [](const Spelling& a, const Spelling& b) { return ip_less(a.addr, b.addr); });

    std::vector<xdb::IpBytes> listed;
    std::vector<xdb::IpBytes> spared;  // addresses left out for a reason that spares their net
    std::vector<xdb::IpBytes> nat;     // carrier NAT exits among them
    std::vector<xdb::IpBytes> review;  // suspected false positives: real users may share their net
    for (std::size_t i = 0; i < spellings.size();) {
        const xdb::IpBytes addr = spellings[i].addr;
        // An address counts as reserved if its bytes are or any of its spellings was judged so;
        // the other flags are ORed over the run the same way.
        bool confirmed = false, is_review = false, is_nat = false, reserved = is_reserved_address(addr);
        Crawler crawler = Crawler::none;
        CrawlerCheck check = CrawlerCheck::none;
        for (; i < spellings.size() && same_addr(spellings[i].addr, addr); ++i) {
            const ListSource& x = judged[spellings[i].source];
            confirmed |= x.verdict == Verdict::confirmed;
            is_review |= x.verdict == Verdict::review;
            is_nat |= x.nat_risk;
            reserved |= x.reserved;
            // The strongest word on a crawler claim: verified, then spoofed, then unverified.
            const auto rank = [](CrawlerCheck c) {
                return c == CrawlerCheck::verified     ? 3
                       : c == CrawlerCheck::spoofed    ? 2
                       : c == CrawlerCheck::unverified ? 1
                                                       : 0;
            };
            // Only a stronger check replaces the one held, so on a tie the first spelling's
            // crawler is kept.
            if (rank(x.check) > rank(check)) {
                check = x.check;
                crawler = x.crawler;
            }
        }
        const NamedSource named{ip_text(addr), crawler};
        if (confirmed) ++out.confirmed;
        // The branch order is the order of reasons: a NAT exit is spared even when it is also
        // allowlisted or a verified crawler. Spared addresses are recorded whether confirmed or
        // not, which keeps their nets from being listed whole below.
        if (is_nat) {
            if (confirmed) {
                ++out.left_nat;
                out.nat_exits.push_back(named);
            }
            spared.push_back(addr);
            nat.push_back(addr);
        } else if (reserved) {
            if (confirmed) ++out.left_reserved;
            spared.push_back(addr);
        } else if (options.allow && options.allow->contains(addr)) {
            if (confirmed) ++out.left_allowed;
            spared.push_back(addr);
        } else if (check == CrawlerCheck::verified) {
            if (confirmed) {
                ++out.left_crawler;
                out.verified_crawlers.push_back(named);
            }
            spared.push_back(addr);
        } else if (confirmed) {
            listed.push_back(addr);
            if (check == CrawlerCheck::spoofed) out.spoofed_crawlers.push_back(named);
            if (check == CrawlerCheck::unverified) out.unverified_crawlers.push_back(named);
        } else if (is_review) {
            // A review address is not listed, but it keeps its /24 or /64 from being listed whole.
            review.push_back(addr);
        }
    }
    out.listed_addresses = static_cast<std::int64_t>(listed.size());

    if (options.format != BlocklistFormat::cidr) {
        // Outside the cidr format each address is one full-length entry, /32 for IPv4 and /128 for
        // IPv6.
        for (const auto& a : listed) out.entries.push_back(network_of(a, int(a.len) * 8));
        add_extra(out, options, nat);
        return out;
    }
    // The listed addresses are sorted, so the members of one net stand together.
    std::vector<IpNet> spared_nets;
    for (const auto* group : {&spared, &review})
        for (const auto& a : *group) spared_nets.push_back(network_of(a, aggregate_prefix(a)));
    // Compares base addresses only: network_of gives every member of a net the same base, so the
    // binary search below finds the net by it.
    auto net_less = [](const IpNet& x, const IpNet& y) { return ip_less(x.addr, y.addr); };
    std::sort(spared_nets.begin(), spared_nets.end(), net_less);
    // A cidr_min below 1 acts as 1.
    const std::int64_t need = std::max(1, options.cidr_min);
    for (std::size_t i = 0; i < listed.size();) {
        const IpNet net = network_of(listed[i], aggregate_prefix(listed[i]));
        // listed is sorted, so the members of net form one run starting at i.
        std::size_t j = i + 1;
        while (j < listed.size() && net_contains(net, listed[j])) ++j;
        const bool whole = static_cast<std::int64_t>(j - i) >= need &&
                           !std::binary_search(spared_nets.begin(), spared_nets.end(), net, net_less) &&
                           !(options.allow && options.allow->overlaps(net));
        if (whole) {
            out.entries.push_back(net);
            ++out.networks;
        } else {
            for (std::size_t k = i; k < j; ++k) out.entries.push_back(network_of(listed[k], int(listed[k].len) * 8));
        }
        i = j;
    }
    // Each network starts at the lowest address of its members, so the order holds.
    assert(std::is_sorted(out.entries.begin(), out.entries.end(),
                          [](const IpNet& x, const IpNet& y) { return ip_less(x.addr, y.addr); }));
    // Additions come after aggregation, and of the spared addresses only NAT exits keep one out.
    add_extra(out, options, nat);
    return out;
}

std::string blocklist_text(const Blocklist& list, const AnalysisReport& report, const BlocklistOptions& options) {
    std::string inputs;
    // Input names are joined by commas, each made one line; no inputs gives "-".
    for (const auto& in : options.inputs) inputs += (inputs.empty() ? "" : ", ") + one_line(in);
    if (inputs.empty()) inputs = "-";
    std::string h;
    auto line = [&](const std::string& s) { h += "# " + s + "\n"; };
    // The NAT warning comes first, so it is the first line of the file.
    if (options.nat_unchecked)
        line(
            "警告：未检查运营商 NAT 出口（没有 IP 库），名单可能含 NAT 出口 / WARNING: carrier NAT exits were not "
            "checked (no IP database)");
    line("Orvenlix block list (" + std::string(blocklist_format_key(options.format)) + ")");
    line("built from: " + inputs);
    line("time range: " + (report.date_min.empty() && report.date_max.empty()
                               ? std::string("- (no dated record)")
                               : one_line(report.date_min) + " .. " + one_line(report.date_max)));
    // The network count and the minimum are shown only for the cidr format.
    line("sources judged 确认攻击: " + std::to_string(list.confirmed) + "; listed: " +
         std::to_string(list.listed_addresses) + " addresses in " + std::to_string(list.entries.size()) + " entries" +
         (options.format == BlocklistFormat::cidr ? " (" + std::to_string(list.networks) + " networks of at least " +
                                                        std::to_string(std::max(1, options.cidr_min)) + " addresses)"
                                                  : std::string()));
    line("left out: " + std::to_string(list.left_nat) + " carrier NAT exits (never blocked: real users share them), " +
         std::to_string(list.left_reserved) + " reserved/private, " + std::to_string(list.left_allowed) +
         " allowlisted, " + std::to_string(list.left_invalid) + " not an address");
    if (list.left_crawler > 0)
        line("left out: " + std::to_string(list.left_crawler) +
             " verified crawlers (their network is the crawler's): " + named_list(list.verified_crawlers));
    if (!list.spoofed_crawlers.empty())
        line("伪装爬虫 (listed: the UA names a crawler that their network is not): " +
             named_list(list.spoofed_crawlers));
    if (!list.unverified_crawlers.empty())
        line("crawler claims not verified (listed; review them): " + named_list(list.unverified_crawlers));
    if (!options.extra.empty())
        line("manual additions: " + std::to_string(list.extra_listed) +
             " listed; left out: " + std::to_string(list.extra_left_nat) + " holding a carrier NAT exit, " +
             std::to_string(list.extra_left_reserved) + " reserved/private, " +
             std::to_string(list.extra_left_allowed) + " allowlisted");

    std::string body;
    switch (options.format) {
    case BlocklistFormat::plain:
    case BlocklistFormat::cidr:
        for (const auto& n : list.entries) body += net_text(n) + "\n";
        break;
    case BlocklistFormat::nginx:
        for (const auto& n : list.entries) body += "deny " + net_text(n) + ";\n";
        break;
    case BlocklistFormat::ipset: {
        std::size_t v4 = 0;
        for (const auto& n : list.entries) v4 += n.is_v4() ? 1 : 0;
        const std::size_t v6 = list.entries.size() - v4;
        // Each family gets its own set, set_name with -v4 or -v6 appended; maxelem is at least
        // 65536 and grows to the entry count.
        auto set = [&](const char* suffix, const char* family, std::size_t count, bool want_v4) {
            const std::string name = options.set_name + suffix;
            body += "create " + name + " hash:net family " + family + " hashsize 1024 maxelem " +
                    std::to_string(std::max<std::size_t>(65536, count)) + "\n";
            for (const auto& n : list.entries)
                if (n.is_v4() == want_v4) body += "add " + name + " " + net_text(n) + "\n";
        };
        set("-v4", "inet", v4, true);
        set("-v6", "inet6", v6, false);
        break;
    }
    }
    // The header comments come before the entries.
    return h + body;
}

Blocklist write_blocklist(const AnalysisReport& report, const BlocklistOptions& options,
                          const std::filesystem::path& path) {
    // The list is returned so the caller can report its counts once the file is written.
    Blocklist list = build_blocklist(report, options);
    write_replacing(path, blocklist_text(list, report, options));
    return list;
}

}  // namespace orvenlix
