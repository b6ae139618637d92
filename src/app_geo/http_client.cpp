// The libcurl implementation of HttpClient.
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

namespace orvenlix {

namespace {

bool _iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view _trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void _global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle with its header list, released together.
struct _Easy {
    CURL* h = nullptr;
    curl_slist* list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    HttpHeaders received;

    _Easy() {
        _global_init();
        h = curl_easy_init();
        if (!h) throw HttpError("curl_easy_init failed");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &_Easy::on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    }
    ~_Easy() {
        if (list) curl_slist_free_all(list);
        if (h) curl_easy_cleanup(h);
    }
    _Easy(const _Easy&) = delete;
    _Easy& operator=(const _Easy&) = delete;

    void set_headers(const HttpHeaders& headers) {
        for (const auto& [name, value] : headers) {
            // An empty value ("Name:") removes a header that curl would add by itself.
            const std::string line = value.empty() ? name + ":" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    }

    // Connection time-out plus a stall limit: the transfer fails when it moves no byte for
    // the whole time-out, however long the complete transfer takes.
    void set_timeout(std::chrono::milliseconds timeout) {
        const long ms = static_cast<long>(std::max<std::int64_t>(1, timeout.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));
    }

    [[noreturn]] void fail(CURLcode rc) const {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        throw HttpError(text);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t on_header_line(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<_Easy*>(user);
        const std::string_view line(data, size * n);
        if (line.rfind("HTTP/", 0) == 0) {
            self->received.clear();  // a new response (after a redirect or an interim one)
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            self->received.emplace_back(std::string(_trim(line.substr(0, colon))),
                                        std::string(_trim(line.substr(colon + 1))));
        }
        return size * n;
    }
};

struct _PostSink {
    std::string body;
    static size_t write(char* data, size_t size, size_t n, void* user) {
        static_cast<_PostSink*>(user)->body.append(data, size * n);
        return size * n;
    }
};

struct _GetSink {
    _Easy* easy;
    const HttpClient::HeadCallback* on_head;
    const HttpClient::BodyCallback* on_body;
    bool head_sent = false;
    std::exception_ptr error;

    void send_head() {
        head_sent = true;
        if (*on_head) (*on_head)(static_cast<int>(easy->status()), easy->received);
    }

    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<_GetSink*>(user);
        try {
            if (!self->head_sent) self->send_head();
            if (*self->on_body) (*self->on_body)(std::string_view(data, size * n));
        } catch (...) {
            self->error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return size * n;
    }
};

class _CurlClient final : public HttpClient {
public:
    HttpResponse post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                      std::chrono::milliseconds timeout) override {
        _Easy easy;
        _PostSink sink;
        curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy.h, CURLOPT_POST, 1L);
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &_PostSink::write);
        curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
        HttpHeaders all = headers;
        all.emplace_back("Expect", "");  // no "100-continue" round trip before the body
        easy.set_headers(all);
        easy.set_timeout(timeout);
        if (const CURLcode rc = curl_easy_perform(easy.h); rc != CURLE_OK) easy.fail(rc);
        HttpResponse out;
        out.status = static_cast<int>(easy.status());
        out.headers = std::move(easy.received);
        out.body = std::move(sink.body);
        return out;
    }

    void get(const std::string& url, const HttpHeaders& headers, std::chrono::milliseconds timeout,
             const HeadCallback& on_head, const BodyCallback& on_body) override {
        const auto protocols = download_protocols(url);
        if (!protocols) throw HttpError("unsupported URL scheme: " + url);
        _Easy easy;
        _GetSink sink{&easy, &on_head, &on_body, false, nullptr};
        curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, protocols->c_str());
        curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols->c_str());
        curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &_GetSink::write);
        curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
        easy.set_headers(headers);
        easy.set_timeout(timeout);
        const CURLcode rc = curl_easy_perform(easy.h);
        if (sink.error) std::rethrow_exception(sink.error);
        if (rc != CURLE_OK) easy.fail(rc);
        if (!sink.head_sent) sink.send_head();  // a response without body bytes
    }
};

}  // namespace

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (_iequals(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> download_protocols(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    if (_iequals(scheme, "https")) return std::string("https");
    if (_iequals(scheme, "http")) return std::string("http,https");
    return std::nullopt;
}

std::shared_ptr<HttpClient> make_curl_client() { return std::make_shared<_CurlClient>(); }

}  // namespace orvenlix
