/*
 * Loads the IPv4 and IPv6 xdb files of one data directory into searchers and answers lookups from
 * them. The constructor stamps both files (device, inode, size, modification time in nanoseconds)
 * before loading, so current() can later tell whether either changed. A missing file leaves its
 * searcher null; an unusable one also records the first damage text. query() parses the address,
 * picks the searcher by address length and turns the raw region text into a GeoInfo.
 */
#include "offline_geo.h"

#include <sys/stat.h>

#include <cstdio>

#include "ip_address.h"
#include "xdb_header.h"
#include "xdb_searcher.h"

namespace orvenlix {

OfflineGeo::Stamp OfflineGeo::stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    // A file that cannot be stat-ed gets the default Stamp, so a file absent both at load and at
    // check counts as unchanged.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The searcher of one file, or none when the file is missing or not a usable database (then
// damage_ says so when the file is there).
std::unique_ptr<xdb::XdbSearcher> OfflineGeo::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nullptr;
    const auto damaged = [&](const std::string& why) {
        // Only the first damage is kept; v4 is loaded first, so its fault is the one reported when
        // both files are unusable.
        if (damage_.empty()) {
            damage_facts_ = path.string() + "：" + why;
            damage_ = GeoError(GeoFailure::damaged_database, damage_facts_).what();
        }
        return nullptr;
    };
    if (!std::filesystem::is_regular_file(path, ec)) return damaged("不是普通文件");
    std::unique_ptr<xdb::XdbSearcher> searcher;
    try {
        searcher = std::make_unique<xdb::XdbSearcher>(path.string());
    } catch (const xdb::XdbError& e) {
        return damaged(e.what());
    }
    // A file shorter than the end its index needs is treated as incomplete.
    if (const std::size_t end = searcher->index_end(); searcher->size() < end)
        return damaged("文件不完整，应至少有 " + std::to_string(end) + " 字节，只有 " +
                       std::to_string(searcher->size()) + " 字节");
    return searcher;
}

OfflineGeo::OfflineGeo(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    // Taken before the bytes are read: a file replaced meanwhile makes current() false.
    v4_stamp_ = stamp_of(data_dir_ / XDB_V4_NAME);
    v6_stamp_ = stamp_of(data_dir_ / XDB_V6_NAME);
    v4_ = load(data_dir_ / XDB_V4_NAME);
    v6_ = load(data_dir_ / XDB_V6_NAME);
    // The tag joins each loaded file as key:size:checksum in 16 hex digits (hence the 17-byte
    // buffer with its NUL), separated by ';'; with only v4 loaded it is "v4:<size>:<sum>" alone,
    // and it is empty when neither loaded.
    for (const auto& [key, searcher] : {std::pair{"v4", v4_.get()}, std::pair{"v6", v6_.get()}}) {
        if (!searcher) continue;
        char sum[17];
        std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(searcher->checksum()));
        if (!tag_.empty()) tag_ += ';';
        tag_ += std::string(key) + ":" + std::to_string(searcher->size()) + ":" + sum;
    }
}

bool OfflineGeo::current() const {
    return stamp_of(data_dir_ / XDB_V4_NAME) == v4_stamp_ && stamp_of(data_dir_ / XDB_V6_NAME) == v6_stamp_;
}

OfflineGeo::~OfflineGeo() = default;

std::string OfflineGeo::describe() const {
    std::string out;
    if (v4_) out = "IPv4 " + v4_->describe();
    if (v6_) {
        if (!out.empty()) out += "；";
        out += "IPv6 " + v6_->describe();
    }
    return out.empty() ? std::string("未安装离线库") : out;
}

std::optional<GeoInfo> OfflineGeo::query(std::string_view ip) const { return info_of(region_of(ip)); }

// An unparsable address, or one whose family has no searcher, gives an empty Region, which info_of
// turns into nullopt.
OfflineGeo::Region OfflineGeo::region_of(std::string_view ip) const {
    const xdb::IpBytes parsed = xdb::parse_ip(ip);
    if (!parsed.valid()) return {};
    const xdb::XdbSearcher* searcher = parsed.len == 4 ? v4_.get() : v6_.get();
    if (!searcher) return {};
    return {searcher, searcher->search_raw(ip)};
}

std::optional<GeoInfo> OfflineGeo::info_of(const Region& region) const {
    if (!region.searcher || region.raw.empty()) return std::nullopt;
    xdb::XdbFields f = region.searcher->fields_of(region.raw);
    // An empty country means no usable record. A reserved range gets only a fixed country text,
    // its other fields left empty; asn is never filled here.
    if (f.country.empty()) return std::nullopt;
    GeoInfo info;
    info.source = "offline";
    if (f.country == "Reserved" || f.country == "reserved") {
        info.country = "保留地址";
        return info;
    }
    info.country = std::move(f.country);
    info.province = std::move(f.province);
    info.city = std::move(f.city);
    info.isp = std::move(f.isp);
    info.country_code = std::move(f.country_code);
    return info;
}

}  // namespace orvenlix
