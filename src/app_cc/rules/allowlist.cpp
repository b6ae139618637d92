/*
 * Turns allowlist text into networks and answers membership and overlap queries against them.
 * parse keeps each entry as written in nets_, then index() builds groups_ from them; contains and
 * overlaps read only groups_, so whatever fills nets_ must call index() before any query. A query
 * masks the address to each group's prefix and binary-searches that group's sorted starts, with
 * IPv4-mapped IPv6 addresses unmapped on both sides.
 */
#include "app_cc/rules/allowlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app_cc/rules/text_utils.h"

namespace orvenlix {

AllowlistError::AllowlistError(const std::string& file, std::size_t line, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + what), file_(file), line_(line) {}

Allowlist Allowlist::parse(std::string_view text, const std::string& name) {
    Allowlist out;
    std::size_t line_no = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++line_no;
        // A UTF-8 byte order mark is dropped from the first line only, so a file saved with one
        // still parses its first entry.
        if (line_no == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        // Everything from the first '#' on is a comment; a line that is only a comment or spaces
        // ends up empty and is skipped, but it still counts toward line_no.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;
        const auto net = parse_net(line);
        if (!net) {
            // The message quotes at most the first 80 bytes of the bad line, decoded for display,
            // so one huge bad line does not make a huge error.
            std::string shown = decode_utf8(line.substr(0, 80));
            throw AllowlistError(name, line_no, "not an IP address or CIDR network: \"" + shown + "\"");
        }
        out.nets_.push_back(*net);
    }
    out.index();
    return out;
}

void Allowlist::index() {
    groups_.clear();
    // An address is known by its IPv4 form: a mapped entry is indexed as IPv4, and an IPv6
    // entry that holds all of ::ffff:0:0/96 holds every IPv4 address too.
    const IpNet all_mapped = *parse_net("::ffff:0.0.0.0/96");
    std::vector<IpNet> indexed;
    for (const auto& n : nets_) {
        // Entries are stored unmapped because contains and overlaps unmap their input the same way
        // before searching.
        indexed.push_back(unmapped(n));
        if (n.addr.len == 16 && n.prefix < 96 && net_contains(n, all_mapped.addr))
            indexed.push_back(*parse_net("0.0.0.0/0"));
    }
    for (const auto& n : indexed) {
        auto g = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& x) { return x.len == n.addr.len && x.prefix == n.prefix; });
        if (g == groups_.end()) g = groups_.insert(groups_.end(), Group{n.addr.len, n.prefix, {}});
        g->starts.push_back(n.addr);
    }
    // Sorting with ip_less is what lets contains and overlaps binary-search with the same
    // comparator.
    for (auto& g : groups_) std::sort(g.starts.begin(), g.starts.end(), ip_less);
}

Allowlist Allowlist::load(const std::filesystem::path& path) {
    // Only a regular file is read: a directory cannot be, and a FIFO would block.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::system_error(
            std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument),
            "cannot read " + path.string() + ": it is " +
                (S_ISDIR(st.st_mode)    ? "a directory"
                 : S_ISFIFO(st.st_mode) ? "a FIFO"
                                        : "no regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    return parse(bytes, path.string());
}

bool Allowlist::contains(std::string_view ip) const noexcept { return contains(xdb::parse_ip(ip)); }

bool Allowlist::contains(const xdb::IpBytes& written) const noexcept {
    if (!written.valid()) return false;
    const xdb::IpBytes addr = unmapped(written);
    for (const auto& g : groups_) {
        if (g.len != addr.len) continue;
        const IpNet key = network_of(addr, g.prefix);
        if (std::binary_search(g.starts.begin(), g.starts.end(), key.addr, ip_less)) return true;
    }
    return false;
}

bool Allowlist::overlaps(const IpNet& written) const noexcept {
    const IpNet net = unmapped(written);
    for (const auto& g : groups_) {
        if (g.len != net.addr.len) continue;
        if (g.prefix <= net.prefix) {
            // An entry as wide or wider: the one that would hold the net's start.
            const IpNet key = network_of(net.addr, g.prefix);
            if (std::binary_search(g.starts.begin(), g.starts.end(), key.addr, ip_less)) return true;
        } else {
            // Narrower entries: the first one at or after the net's start, if inside it.
            auto it = std::lower_bound(g.starts.begin(), g.starts.end(), net.addr, ip_less);
            if (it != g.starts.end() && net_contains(net, *it)) return true;
        }
    }
    return false;
}

}  // namespace orvenlix
