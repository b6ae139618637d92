/*
 * Locates a batch of addresses by posting them as one JSON array to the online service and turning
 * its JSON answer into a GeoMap keyed by address. query_batch() waits out min_interval since the
 * last response, posts through the HttpClient given in the options, and retries a failed attempt
 * with growing pauses. After a 2xx answer it honours the rate-limit headers before parsing. While
 * query_batch() runs, canceled_ holds the running batch's cancel check, so that wait() and the
 * default sleep can read it; it is reset on every way out.
 */
#include "app_geo/online_geo.h"
#include "app_geo/online_geo_internal.h"

#include "app_xdb/json_string.h"
#include "app_xdb/utf8.h"

#include <nlohmann/json.hpp>

#include "app_geo/json_guard.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace orvenlix {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length and code point, or length 0 for
// an invalid sequence (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_next(std::string_view s, std::size_t i, char32_t& cp) { return utf8::decode(s, i, cp); }

// The text with every invalid UTF-8 byte dropped.
std::string drop_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t len = utf8_next(s, i, cp);
        // Dropping one byte at a time, not a whole bad run, keeps the valid sequences that follow.
        // For the bytes C3 28, C3 does not start a valid sequence because 28 is not a continuation
        // byte, so C3 is dropped and '(' is kept.
        if (len == 0) {
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// A member as text: absent, null, empty or not text at all give "".
std::string member_text(const nlohmann::json& obj, const char* name) {
    const auto it = obj.find(name);
    // A number, boolean or null under the name also gives "", so a member of the wrong type yields
    // an empty field instead of the type_error that get<std::string>() would throw.
    if (it == obj.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A whole number as the service writes it (blanks and a sign allowed).
std::optional<long long> whole_number(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The '+' is stripped here because std::from_chars takes a leading '-' but not '+'.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text that is only blanks, or a lone "+", leaves s empty and is refused. " +3 " gives 3,
    // while "3s" fails because from_chars stops before the 's'.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The default clock, in fractional seconds since the epoch; last_call_ and min_interval are
// compared in these units.
double system_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Fills in each option left empty. The default sleep captures this and reads canceled_ each time
// it wakes, and only query_batch() sets that pointer.
OnlineGeo::OnlineGeo(double timeout_s, double min_interval_s, OnlineGeoOptions options)
    : timeout(timeout_s), min_interval(min_interval_s), options_(std::move(options)) {
    if (options_.endpoint.empty()) options_.endpoint = ONLINE_ENDPOINT;
    if (!options_.http) options_.http = make_curl_client();
    if (!options_.clock) options_.clock = system_clock_seconds;
    if (!options_.sleep) {
        // Sleeps in short steps so that a cancelled batch does not sit out a long pause.
        options_.sleep = [this](double seconds) {
            using namespace std::chrono;
            // The deadline is fixed once, so waking every 100 ms does not stretch the pause: a
            // 0.25 s wait sleeps 100, 100, then 50 ms.
            const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
            for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
                // Returning early only ends the sleep; wait() then checks again and throws
                // Canceled.
                if (canceled_ && *canceled_ && (*canceled_)()) return;
                std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(100)));
            }
        };
    }
}

void OnlineGeo::wait(double seconds) {
    options_.sleep(seconds);
    if (canceled_ && *canceled_ && (*canceled_)()) throw Canceled();
}

// Each address becomes {"query": …, "fields": …, "lang": "zh-CN"}. The items are joined by ", "
// inside one pair of brackets, and an empty list gives "[]".
std::string OnlineGeo::request_body(const std::vector<std::string>& ips) {
    std::string out = "[";
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (i) out += ", ";
        out += "{\"query\": ";
        append_json_string(out, ips[i], JsonNonAscii::escaped);
        out += ", \"fields\": ";
        append_json_string(out, ONLINE_FIELDS, JsonNonAscii::escaped);
        out += ", \"lang\": \"zh-CN\"}";
    }
    out += "]";
    return out;
}

void OnlineGeo::throttle_from_headers(const HttpHeaders& headers) {
    // Absent headers count as X-Rl 1 and X-Ttl 60, which means no pause. A value that is not a
    // whole number skips the pacing entirely.
    const auto rl = whole_number(find_header(headers, "X-Rl").value_or("1"));
    const auto ttl = whole_number(find_header(headers, "X-Ttl").value_or("60"));
    if (!rl || !ttl) return;
    // The TTL is clamped to 1..ONLINE_MAX_TTL_S and one second is added: X-Ttl 30 waits 31 s, 0
    // waits 2 s, and 500 waits 121 s.
    if (*rl <= 0) wait(static_cast<double>(std::clamp(*ttl, 1LL, ONLINE_MAX_TTL_S) + 1));
}

GeoMap detail::parse_batch_answer(std::string_view body, const std::vector<std::string>& ips) {
    // Depth is checked on the raw text, so deeply nested input is refused before the recursive
    // parser sees it. The parse call does not throw; bad JSON comes back as a discarded value.
    if (!json_depth_within(body)) throw GeoError(ONLINE_UNPARSABLE);
    nlohmann::json doc = nlohmann::json::parse(drop_invalid_utf8(body), nullptr, false);
    if (doc.is_discarded()) throw GeoError(ONLINE_UNPARSABLE);
    // A single object is treated as a one-item batch.
    if (doc.is_object()) doc = nlohmann::json::array({std::move(doc)});
    if (!doc.is_array()) throw GeoError("在线接口返回的内容不是数组或对象");
    GeoMap out;
    std::size_t i = 0;
    for (const auto& item : doc) {
        if (!item.is_object()) throw GeoError("在线接口返回的数组元素不是对象");
        std::string ip = member_text(item, "query");
        // An item without "query" takes the address asked at the same position. An item past the
        // end of ips with no "query" is skipped, and a later item for the same address replaces an
        // earlier one.
        if (ip.empty() && i < ips.size()) ip = ips[i];
        ++i;
        if (ip.empty()) continue;
        GeoInfo info;
        if (member_text(item, "status") == "success") {
            info.country = member_text(item, "country");
            info.province = member_text(item, "regionName");
            info.city = member_text(item, "city");
            info.isp = member_text(item, "isp");
            if (info.isp.empty()) info.isp = member_text(item, "org");
            info.asn = member_text(item, "as");
            info.country_code = member_text(item, "countryCode");
            info.source = "online";
        } else {
            info.source = "online-fail";
            info.error = member_text(item, "message");
        }
        out.insert_or_assign(std::move(ip), std::move(info));
    }
    return out;
}

namespace {
// Attempts per batch, and the pauses after a failed one: 1.5 s more one second per attempt,
// or 6 s more 4 s per attempt when the service said it is busy (HTTP 429).
constexpr int ONLINE_ATTEMPTS = 3;
constexpr double ONLINE_RETRY_PAUSE_S = 1.5;
constexpr int HTTP_TOO_MANY_REQUESTS = 429;
constexpr double ONLINE_BUSY_PAUSE_S = 6.0;
constexpr double ONLINE_BUSY_PAUSE_STEP_S = 4.0;
}  // namespace

GeoMap OnlineGeo::query_batch(const std::vector<std::string>& ips, const CancelCheck& canceled) {
    if (ips.empty()) return {};
    // The cancel check runs before any state changes. Forget clears canceled_ on return or throw,
    // so the stored pointer never outlives the caller's check.
    if (canceled && canceled()) throw Canceled();
    canceled_ = &canceled;
    struct Forget {
        const CancelCheck** slot;
        ~Forget() { *slot = nullptr; }
    } forget{&canceled_};
    if (min_interval > 0) {
        // With min_interval 2, a last response at 100.0 and the clock at 101.5, the wait is 0.5 s.
        // last_call_ starts at 0, so the first batch never waits.
        const double since = options_.clock() - last_call_;
        if (since < min_interval) wait(min_interval - since);
    }
    const std::string body = request_body(ips);
    const HttpHeaders headers = {{"Content-Type", "application/json"}, {"User-Agent", "Mozilla/5.0"}};
    // `timeout` bounds the whole exchange, not only each stall of it.
    HttpLimits limit(std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000)));
    limit.total_timeout = limit.connect_timeout;
    limit.max_body = ONLINE_MAX_BODY;
    if (canceled)
        limit.poll = [&canceled] {
            if (canceled()) throw Canceled();
        };
    std::string last_error;
    for (int a = 0; a < ONLINE_ATTEMPTS; ++a) {
        // The pauses after attempts 0, 1 and 2 are 1.5, 2.5 and 3.5 s, or 6, 10 and 14 s after a
        // 429. The last pause is also taken before the final GeoError.
        double pause = ONLINE_RETRY_PAUSE_S + a;
        try {
            HttpResponse resp = options_.http->post(options_.endpoint, headers, body, limit);
            if (resp.status < 200 || resp.status >= 300) {
                last_error = "HTTP " + std::to_string(resp.status);
                if (resp.status == HTTP_TOO_MANY_REQUESTS) pause = ONLINE_BUSY_PAUSE_S + ONLINE_BUSY_PAUSE_STEP_S * a;
            } else {
                // Only a 2xx answer moves last_call_ and the count. The rate-limit wait comes
                // before parsing, and a GeoError from parsing is caught below and retried like a
                // failed request.
                last_call_ = options_.clock();
                ++request_count_;
                throttle_from_headers(resp.headers);
                return detail::parse_batch_answer(resp.body, ips);
            }
        } catch (const HttpError& e) {
            last_error = e.what();
        } catch (const GeoError& e) {
            last_error = e.what();
        }
        wait(pause);
    }
    throw GeoError("在线查询失败：" + last_error);
}

}  // namespace orvenlix
