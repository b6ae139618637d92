// Types shared by the geolocation service and its callers: the location record of one
// address, the errors of a geolocation operation, the progress and cancel callbacks, and
// the interface through which the analysis asks for locations.
// Plain values; any thread. Nothing here throws beyond allocation failures.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvenlix {

// Location of one IP address. The empty text means "not known".
// source: "offline", "online", "online-fail", "missing", or the source stored in the cache
// ("cache" for a stored row without one).
struct GeoInfo {
    std::string country;
    std::string province;
    std::string city;
    std::string isp;
    std::string asn;
    std::string country_code;
    std::string source;
    std::string error;

    bool operator==(const GeoInfo&) const = default;
};

using GeoMap = std::unordered_map<std::string, GeoInfo>;

// The records of a list of addresses, in the list's order: address k's record is
// places[place_of[k]], or none when place_of[k] is ABSENT. Addresses with the same record may
// share one entry of `places`, so that a long list costs a number per address.
struct GeoAnswers {
    static constexpr std::uint32_t ABSENT = 0xFFFFFFFFu;
    std::vector<GeoInfo> places;
    std::vector<std::uint32_t> place_of;

    const GeoInfo* find(std::size_t k) const noexcept { return place_of[k] == ABSENT ? nullptr : &places[place_of[k]]; }
};

// How the window words the failures that a front end may word its own way: no offline
// database, and how a damaged one is put right (the console names its option instead).
inline constexpr const char* NO_OFFLINE_DB = "离线库尚未安装，请先点击「更新离线库」下载";
inline constexpr const char* REINSTALL_HINT = "请点击「更新离线库」重新下载";

// What kind of failure a GeoError is.
enum class GeoFailure : std::uint8_t {
    other,             // the message says it all, for the user
    no_database,       // no offline database is installed
    damaged_database,  // a database file cannot be used; facts(): which and why
};

// A failed geolocation operation. Its kind and facts let a front end word it; what() is the
// window's wording (of `other`: the message as given, shown to the user unchanged).
class GeoError : public std::runtime_error {
public:
    explicit GeoError(const std::string& message) : std::runtime_error(message) {}
    GeoError(GeoFailure kind, std::string facts);

    GeoFailure kind() const noexcept { return kind_; }
    const std::string& facts() const noexcept { return facts_; }

private:
    GeoFailure kind_ = GeoFailure::other;
    std::string facts_;  // empty for a GeoError made from its message alone
};

// The user asked a long operation to stop. Carries no message and is never shown.
class Canceled : public std::exception {
public:
    const char* what() const noexcept override { return "canceled"; }
};

// progress(done, total, text): called synchronously on the working thread. Whatever it
// throws propagates unchanged out of the operation that called it. A total of 0 means
// "unknown" (a progress bar then stays where it is).
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total, const std::string& text)>;

// canceled(): true when the long operation is to stop; the operation then throws Canceled.
using CancelCheck = std::function<bool()>;

// Which stages of a query may answer an address that the cache (when used) does not hold.
enum class GeoSource : std::uint8_t {
    automatic,   // the offline database, then the online service for what it misses or answers thinly
    offline,     // the offline database only; an error when none is installed
    online,      // the online service only
    cache_only,  // no lookup: what the cache does not hold ends as "missing"
};

// How one query runs. The defaults: every stage, the cache read and written, no progress,
// no cancel check.
struct GeoQueryOptions {
    GeoSource source = GeoSource::automatic;
    bool use_cache = true;
    ProgressCallback progress{};
    CancelCheck canceled{};
};

// What the analysis needs of a geolocation service: one call that locates a list of
// addresses. GeoService implements it; tests hand in fakes.
class GeoLocator {
public:
    virtual ~GeoLocator() = default;
    // Returns a record for every distinct address of `ips`. Throws GeoError, Canceled, or
    // whatever `options.progress` throws; the cache's SQLite errors as std::runtime_error.
    virtual GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) = 0;
    // The same query, answered in the order of `ips` (an address that query() leaves out is
    // ABSENT); throws what query() throws. This form asks query() and picks its answers; a
    // service can answer without the map.
    virtual GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) {
        const GeoMap map = query(ips, options);
        GeoAnswers out;
        out.place_of.reserve(ips.size());
        for (const std::string& ip : ips) {
            const auto it = map.find(ip);
            if (it == map.end()) {
                out.place_of.push_back(GeoAnswers::ABSENT);
                continue;
            }
            out.place_of.push_back(static_cast<std::uint32_t>(out.places.size()));
            out.places.push_back(it->second);
        }
        return out;
    }
};

}  // namespace orvenlix
