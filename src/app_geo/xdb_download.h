// download_xdb: fetches an ip2region xdb file from the mirrors in order, streams it into a
// ".part" file, checks that file as a database of the expected address family, moves it
// onto ip2region_v4.xdb / ip2region_v6.xdb in one step and records the install in
// ip2region_meta.json (_load_meta / _save_meta). A mirror slower than a floor, one that
// sends more than the database's end (its header says where that is) or than a cap, and
// one that takes longer than a deadline are given up.
// Threads: runs on the caller's thread (the update worker). One update at a time per data
// directory, across processes: a lock file (UPDATE_LOCK_NAME) is held while it runs.
// Throws: download_xdb() GeoError when every mirror failed, when another update of the data
// directory runs, or when the database or metadata file is not a regular file; Canceled
// when the cancel check turned true (checked every block and about every 100 ms while a
// mirror is silent; the ".part" file is removed, the old database and the metadata stay as
// they are), std::filesystem errors when the data directory cannot be created, and
// whatever `progress` throws.
// user_mirrors() GeoError for an address that is not http(s). _load_meta, _save_meta and
// load_mirror_setting never throw (std::bad_alloc aside); neither do XdbMeta's members.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_geo/geo_types.h"
#include "app_geo/http_client.h"

namespace orvenlix {

// The address family of a database file: which file is downloaded and which metadata
// member records it.
enum class XdbFamily : std::uint8_t { v4, v6 };

// "v4" / "v6": the metadata member of the family.
const char* family_key(XdbFamily family) noexcept;
// XDB_V4_NAME / XDB_V6_NAME.
const char* family_file_name(XdbFamily family) noexcept;

// The metadata of the data directory (ip2region_meta.json): one member per database
// downloaded, in the order of the file; members of other names are kept as they are. A
// plain value; any thread.
class XdbMeta {
public:
    // What one download recorded.
    struct Install {
        std::int64_t downloaded_at = 0;  // seconds since the epoch
        std::string source;              // the mirror's label
        std::int64_t size = 0;           // bytes
        bool operator==(const Install&) const = default;
    };

    XdbMeta();
    ~XdbMeta();
    XdbMeta(const XdbMeta& other);
    XdbMeta(XdbMeta&& other) noexcept;
    XdbMeta& operator=(XdbMeta other) noexcept;

    bool empty() const noexcept;
    // The recorded download of `family`; nothing when there is no such member or it is not an
    // object. A field of another type than recorded reads as its default.
    std::optional<Install> install(XdbFamily family) const;
    // Records a download: replaces the family's member in place, or adds it at the end.
    void set_install(XdbFamily family, const Install& install);
    // The file's text: indent 2, non-ASCII as is, no final line break.
    std::string text() const;

    bool operator==(const XdbMeta& other) const noexcept;

    struct Document;  // the JSON behind it (xdb_download_internal.h)

private:
    friend const Document& meta_document(const XdbMeta& meta) noexcept;
    friend XdbMeta _load_meta(const std::filesystem::path& data_dir);
    std::unique_ptr<Document> doc_;  // null only when moved from (then empty)
};

// One download mirror: a label shown to the user and an address template holding "{name}"
// where the file name goes.
struct XdbMirror {
    std::string label;
    std::string url_template;
};

inline const std::vector<XdbMirror> XDB_MIRRORS = {
    {"jsDelivr CDN", "https://cdn.jsdelivr.net/gh/lionsoul2014/ip2region@master/data/{name}"},
    {"jsDelivr Fastly", "https://fastly.jsdelivr.net/gh/lionsoul2014/ip2region@master/data/{name}"},
    {"Statically CDN", "https://cdn.statically.io/gh/lionsoul2014/ip2region/master/data/{name}"},
    {"GitHub Raw", "https://raw.githubusercontent.com/lionsoul2014/ip2region/master/data/{name}"},
    {"Gitee 镜像", "https://gitee.com/lionsoul/ip2region/raw/master/data/{name}"},
};

inline constexpr const char* META_NAME = "ip2region_meta.json";
inline constexpr const char* DOWNLOAD_USER_AGENT = "Mozilla/5.0";
inline constexpr int DOWNLOAD_TIMEOUT_S = 60;
inline constexpr std::size_t DOWNLOAD_BLOCK = 262144;
inline constexpr std::int64_t XDB_MIN_BYTES = 1000000;
// A mirror whose average speed stays under DOWNLOAD_MIN_SPEED bytes per second for
// DOWNLOAD_STALL_S seconds is given up (the database is about 11 MB).
inline constexpr long DOWNLOAD_MIN_SPEED = 4096;
inline constexpr int DOWNLOAD_STALL_S = 20;
// The largest file accepted: well above the real databases (about 11 MB for IPv4, some
// tens of MB for IPv6).
inline constexpr std::int64_t XDB_MAX_BYTES = std::int64_t{256} << 20;
// The longest one mirror's whole transfer may take.
inline constexpr std::chrono::minutes DOWNLOAD_DEADLINE{15};
// The lock file of the data directory, held while an update runs.
inline constexpr const char* UPDATE_LOCK_NAME = "ip2region_update.lock";

struct DownloadOptions {
    std::vector<XdbMirror> mirrors;       // empty: XDB_MIRRORS
    std::shared_ptr<HttpClient> http;     // null: the libcurl client
    std::function<std::int64_t()> clock;  // whole seconds since the epoch; null: system clock
    long min_speed = DOWNLOAD_MIN_SPEED;  // the stall floor, bytes per second
    std::chrono::seconds stall_time{DOWNLOAD_STALL_S};
    std::int64_t max_bytes = XDB_MAX_BYTES;                 // a larger file is refused
    std::chrono::milliseconds deadline{DOWNLOAD_DEADLINE};  // per mirror, the whole transfer
};

// Mirrors named by the user: each address is a template with "{name}", or gets "/" and the
// file name appended. The label is the address as given. Plain http is allowed here, since
// the user named it.
std::vector<XdbMirror> user_mirrors(const std::vector<std::string>& urls);

// The desktop's settings file in the data directory: {"mirrors": ["https://…/{name}", …]}.
inline constexpr const char* SETTINGS_NAME = "settings.json";
// The mirror addresses of the settings file, in order; empty when the file is missing,
// unreadable, not JSON of that form, or lists none. Members that are not text are skipped.
std::vector<std::string> load_mirror_setting(const std::filesystem::path& data_dir);
// A true/false member of the settings file ({"verify_crawlers": true} has the block-list
// export check crawler claims by reverse DNS); false when missing or of another kind.
bool load_flag_setting(const std::filesystem::path& data_dir, const std::string& key);

// Installs the database of `family` (ip2region_v4.xdb or ip2region_v6.xdb) and returns the
// installed path. Progress numbers are byte counts.
std::filesystem::path download_xdb(const std::filesystem::path& data_dir, XdbFamily family,
                                   const ProgressCallback& progress, const CancelCheck& canceled,
                                   const DownloadOptions& options = {});

// The metadata of the data directory; empty when the file is missing, unreadable, larger
// than 1 MiB, nested too deeply, not JSON or not a JSON object.
XdbMeta _load_meta(const std::filesystem::path& data_dir);
// Writes the metadata (XdbMeta::text()); failures ignored.
void _save_meta(const std::filesystem::path& data_dir, const XdbMeta& meta);

}  // namespace orvenlix
