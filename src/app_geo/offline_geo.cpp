#include "offline_geo.h"

#include "ip_address.h"
#include "xdb_header.h"
#include "xdb_searcher.h"

namespace orvenlix {

namespace {

// The searcher of one file, or none when the file is missing or not a usable database.
std::unique_ptr<xdb::XdbSearcher> _load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    try {
        return std::make_unique<xdb::XdbSearcher>(path.string());
    } catch (const xdb::XdbError&) {
        return nullptr;
    }
}

}  // namespace

OfflineGeo::OfflineGeo(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    v4_ = _load(data_dir_ / XDB_V4_NAME);
    v6_ = _load(data_dir_ / XDB_V6_NAME);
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
