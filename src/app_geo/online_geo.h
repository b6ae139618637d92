// OnlineGeo: locates a batch of addresses in one plain-HTTP POST to an online batch
// geolocation service, three attempts per batch, keeping to the rate limit the service
// announces in its headers.
// Threads: one batch at a time, from the thread that runs the service's query; it keeps
// unguarded state (last_call, request_count) and blocks for the request and every wait.
// Throws: query_batch() Canceled (cancel check true at its start, during a request, or
// after any wait) and GeoError (the batch failed three times: "在线查询失败：…"). The
// constructor and request_body() throw nothing but std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_geo/geo_types.h"
#include "app_geo/http_client.h"

namespace orvenlix {

inline constexpr const char* ONLINE_ENDPOINT = "http://ip-api.com/batch";
inline constexpr const char* ONLINE_FIELDS = "status,message,country,countryCode,regionName,city,isp,org,as,query";
inline constexpr const char* ONLINE_UNPARSABLE = "在线接口返回了无法解析的内容";
// The largest answer accepted (100 addresses take about 30 KB).
inline constexpr std::size_t ONLINE_MAX_BODY = 4 << 20;
// The longest rate-limit pause, whatever X-Ttl says.
inline constexpr long long ONLINE_MAX_TTL_S = 120;
// The time one request may take, and the least time between the end of one batch and the
// next (none: the service's own rate limit paces the batches).
inline constexpr double ONLINE_TIMEOUT_S = 25.0;
inline constexpr double ONLINE_MIN_INTERVAL_S = 0.0;

struct OnlineGeoOptions {
    std::string endpoint;              // empty: ONLINE_ENDPOINT
    std::shared_ptr<HttpClient> http;  // null: the libcurl client
    std::function<double()> clock;     // wall clock, seconds since the epoch; null: system clock
    // Sleeps for the given seconds; null: this thread sleeps, waking early when the batch's
    // cancel check turns true. Every wait is followed by a cancel check.
    std::function<void(double)> sleep;
};

class OnlineGeo {
public:
    explicit OnlineGeo(double timeout = ONLINE_TIMEOUT_S, double min_interval = ONLINE_MIN_INTERVAL_S,
                       OnlineGeoOptions options = {});

    // Locations of the batch's addresses: source "online" for an answer, "online-fail"
    // (error = the service's message) for an address the service could not locate.
    GeoMap query_batch(const std::vector<std::string>& ips, const CancelCheck& canceled = {});

    // The request body for `ips`: a JSON array written with ", " and ": " separators and
    // every character outside ASCII escaped (json_string.h; ill-formed UTF-8 as U+FFFD).
    static std::string request_body(const std::vector<std::string>& ips);

    double timeout;       // seconds, per request
    double min_interval;  // seconds between the last response and the next batch

    double last_call() const noexcept { return last_call_; }
    long request_count() const noexcept { return request_count_; }
    const std::string& endpoint() const noexcept { return options_.endpoint; }

private:
    // Waits (max(1, min(X-Ttl, ONLINE_MAX_TTL_S)) + 1) seconds when X-Rl is 0 or less.
    void throttle_from_headers(const HttpHeaders& headers);
    void wait(double seconds);

    OnlineGeoOptions options_;
    const CancelCheck* canceled_ = nullptr;  // the running batch's cancel check
    double last_call_ = 0.0;                 // when the body of the last response was read
    long request_count_ = 0;                 // responses whose body was read
};

}  // namespace orvenlix
