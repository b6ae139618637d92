// The allowlist: addresses and networks that must never be put on a block list. Read from
// a text file of one IPv4/IPv6 address or CIDR network a line, with "#" comments (whole
// lines or the rest of a line) and blank lines.
// A value; build on one thread, then any thread may query it. Throws AllowlistError for a
// bad line (naming the file and the line number) and std::system_error when the file
// cannot be read.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app_cc/rules/ip_net.h"

namespace orvenlix {

class AllowlistError : public std::runtime_error {
public:
    AllowlistError(const std::string& file, std::size_t line, const std::string& what);
    const std::string& file() const noexcept { return file_; }
    std::size_t line() const noexcept { return line_; }

private:
    std::string file_;
    std::size_t line_;
};

class Allowlist {
public:
    Allowlist() = default;

    // Parses the text of an allowlist; `name` is the file name used in error messages.
    static Allowlist parse(std::string_view text, const std::string& name);
    // Reads and parses a file.
    static Allowlist load(const std::filesystem::path& path);

    // True when the address text is an address inside one of the entries. An IPv4-mapped
    // IPv6 address is its IPv4 address here, in the entries and in the queries.
    bool contains(std::string_view ip) const noexcept;
    bool contains(const xdb::IpBytes& addr) const noexcept;
    // True when some entry shares an address with `net`.
    bool overlaps(const IpNet& net) const noexcept;

    const std::vector<IpNet>& entries() const noexcept { return nets_; }
    bool empty() const noexcept { return nets_.empty(); }

private:
    void index();

    std::vector<IpNet> nets_;  // as written
    // The entries grouped by family and prefix length, each group's networks sorted: a query
    // is one binary search per group (at most 33 + 129), whatever the list's length.
    struct Group {
        std::size_t len;  // 4 or 16
        int prefix;
        std::vector<xdb::IpBytes> starts;
    };
    std::vector<Group> groups_;
};

}  // namespace orvenlix
