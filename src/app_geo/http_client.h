// HttpClient: the two HTTP operations the geolocation service needs — a POST whose whole
// response is returned (the online batch client) and a streamed GET that follows redirects
// (the database download) — behind an interface that tests can replace. make_curl_client()
// gives the libcurl implementation.
// Threads: one client may be used from several threads; each call is independent.
// Throws: HttpError for a network failure (connection, time-out, a transfer slower than
// its floor, a body over its cap, broken-off body, refused redirect); an HTTP error status
// is not thrown but returned / handed to on_head. Whatever the callbacks (the GET's and
// HttpLimits::poll) throw aborts the transfer and propagates unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvenlix {

// Header fields in the order received; names keep their spelling.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name`, compared without regard to ASCII case.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name);

// A failed transfer; the text says it in Chinese (the usual failures with curl's code, any
// other with curl's own description).
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the final response
    std::string body;     // raw bytes
};

// Protocols a download of `url` may use, for itself and for every redirect it follows:
// "https" for an https address (a redirect can never downgrade it), "http,https" for a
// plain-http address (loopback test servers), std::nullopt for any other scheme.
std::optional<std::string> download_protocols(std::string_view url);

// How long a transfer may take and how slow it may be.
struct HttpLimits {
    // Connecting; and, with the defaults below, the longest stall (no byte at all).
    std::chrono::milliseconds connect_timeout{60000};
    // The whole transfer, body included; 0: no limit.
    std::chrono::milliseconds total_timeout{0};
    // The transfer fails when its average speed stays under `min_speed` bytes per second
    // for `stall_time` (whole seconds; 0: the connect time-out rounded up).
    long min_speed = 1;
    std::chrono::seconds stall_time{0};
    // The largest body accepted (POST only); 0: no cap.
    std::size_t max_body = 0;
    // Called about every 100 ms while the transfer waits or runs; whatever it throws
    // (Canceled) ends the transfer at once and propagates.
    std::function<void()> poll;

    HttpLimits() = default;
    HttpLimits(std::chrono::milliseconds timeout) : connect_timeout(timeout) {}  // NOLINT: implicit on purpose
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends a POST and returns the response, whatever its status.
    virtual HttpResponse post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                              const HttpLimits& limits) = 0;

    // Sends a GET, follows redirects within download_protocols(url), and streams the final
    // response: on_head(status, headers) once before any body bytes (also for an error
    // status and for an empty body), then on_body for each piece as it arrives. The
    // transfer stops at once when a callback throws; the exception then propagates.
    using HeadCallback = std::function<void(int status, const HttpHeaders& headers)>;
    using BodyCallback = std::function<void(std::string_view bytes)>;
    virtual void get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits,
                     const HeadCallback& on_head, const BodyCallback& on_body) = 0;
};

// The libcurl client. TLS certificates are always verified.
std::shared_ptr<HttpClient> make_curl_client();

}  // namespace orvenlix
