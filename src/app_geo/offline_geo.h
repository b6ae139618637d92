// OfflineGeo: the location of one address from the two xdb files of the data directory,
// with no network. Complete when constructed and never changed afterwards, so any number
// of threads may query it at once. The constructor throws what reading a file throws
// (an XdbError only makes that database absent); query() never throws for a bad address
// text, but passes on the searcher's std::out_of_range when a damaged database's pointer
// leads outside its bytes. A file that is there but cut short or unreadable as a database
// is not used and named by damage().
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "geo_types.h"

namespace orvenlix {
namespace xdb {
class XdbSearcher;
}

inline constexpr const char* XDB_V4_NAME = "ip2region_v4.xdb";
inline constexpr const char* XDB_V6_NAME = "ip2region_v6.xdb";

class OfflineGeo {
public:
    explicit OfflineGeo(std::filesystem::path data_dir);
    ~OfflineGeo();
    OfflineGeo(const OfflineGeo&) = delete;
    OfflineGeo& operator=(const OfflineGeo&) = delete;

    bool available() const noexcept { return v4_ || v6_; }
    // "离线库文件已损坏（…），" REINSTALL_HINT when a database file is there but cannot be used
    // (cut short, not a database); empty when none is damaged. damage_facts(): the "…" alone
    // (the file and why), for GeoError(GeoFailure::damaged_database, …).
    const std::string& damage() const noexcept { return damage_; }
    const std::string& damage_facts() const noexcept { return damage_facts_; }
    // Which databases answer: their sizes and checksums ("v4:SIZE:SUM;v6:…"), empty when none.
    const std::string& tag() const noexcept { return tag_; }
    // Whether the files are still the ones read (no file replaced, added or removed since).
    bool current() const;
    // "IPv4 <describe>；IPv6 <describe>", or "未安装离线库".
    std::string describe() const;
    // A GeoInfo with source "offline", or nothing.
    std::optional<GeoInfo> query(std::string_view ip) const;

    // query() in two steps, for callers that locate many addresses: the stored region of an
    // address (a view into the bytes of the database that answers it; empty when none does),
    // then the record made of it. query(ip) == info_of(region_of(ip)), and a region's view
    // is the same for every address of it, so its record may be made once and shared.
    struct Region {
        const xdb::XdbSearcher* searcher = nullptr;
        std::string_view raw;
    };
    Region region_of(std::string_view ip) const;
    std::optional<GeoInfo> info_of(const Region& region) const;

    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    const xdb::XdbSearcher* v4() const noexcept { return v4_.get(); }
    const xdb::XdbSearcher* v6() const noexcept { return v6_.get(); }

private:
    // What stat said of a file when it was read; all zero when there was none.
    struct Stamp {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_of(const std::filesystem::path& path);
    std::unique_ptr<xdb::XdbSearcher> load(const std::filesystem::path& path);

    std::filesystem::path data_dir_;
    Stamp v4_stamp_, v6_stamp_;
    std::string damage_, damage_facts_, tag_;
    std::unique_ptr<xdb::XdbSearcher> v4_;
    std::unique_ptr<xdb::XdbSearcher> v6_;
};

}  // namespace orvenlix
