// download_xdb: fetches an ip2region xdb file from the mirrors in order, streams it into a
// ".part" file, checks that file as a database of the expected address family, moves it
// onto ip2region_v4.xdb / ip2region_v6.xdb in one step and records the install in
// ip2region_meta.json (_load_meta / _save_meta). A mirror slower than a floor is given up.
// Threads: runs on the caller's thread (the update worker); nothing here is locked.
// Throws: download_xdb() GeoError when every mirror failed, Canceled when the cancel check
// turned true (checked every block and about every 100 ms while a mirror is silent; the
// ".part" file, the old database and the metadata stay as they are), and std::filesystem
// errors when the data directory cannot be created. user_mirrors() GeoError for an address
// that is not http(s). The metadata helpers and check_xdb never throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geo_types.h"
#include "http_client.h"

namespace orvenlix {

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

struct DownloadOptions {
    std::vector<XdbMirror> mirrors;              // empty: XDB_MIRRORS
    std::shared_ptr<HttpClient> http;            // null: the libcurl client
    std::function<std::int64_t()> clock;         // whole seconds since the epoch; null: system clock
    long min_speed = DOWNLOAD_MIN_SPEED;         // the stall floor, bytes per second
    std::chrono::seconds stall_time{DOWNLOAD_STALL_S};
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

namespace detail {
// The metadata / settings text as a JSON object; empty when larger than 1 MiB, nested
// deeper than JSON_MAX_DEPTH, not JSON or not an object.
nlohmann::ordered_json parse_small_json(std::string_view text) noexcept;
// Why the file at `path` is not a usable database of the family of `which` ("v4": IPv4,
// anything else IPv6): header, index bounds, and a few lookups that must find clean region
// texts. Empty when it is usable.
std::string check_xdb(const std::filesystem::path& path, const std::string& which);
}  // namespace detail

// Installs the database for `which` ("v4": ip2region_v4.xdb, anything else:
// ip2region_v6.xdb) and returns the installed path. Progress numbers are byte counts.
std::filesystem::path download_xdb(const std::filesystem::path& data_dir, const std::string& which = "v4",
                                   const ProgressCallback& progress = {}, const CancelCheck& canceled = {},
                                   const DownloadOptions& options = {});

// The metadata of the data directory; empty when the file is missing, unreadable, larger
// than 1 MiB, nested too deeply, not JSON or not a JSON object.
nlohmann::ordered_json _load_meta(const std::filesystem::path& data_dir);
// Writes the metadata (indent 2, non-ASCII as is, no final line break); failures ignored.
void _save_meta(const std::filesystem::path& data_dir, const nlohmann::ordered_json& meta);

}  // namespace orvenlix
