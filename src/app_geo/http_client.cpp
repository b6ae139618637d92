// The libcurl implementation of HttpClient.
#include "app_geo/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

namespace orvenlix {

namespace {

// A failed transfer in the user's language: the usual failures by their code (curl's own
// text adds nothing the user can act on), any other with curl's text for a diagnosis.
std::string failure_text(CURLcode rc, const std::string& original) {
    // Each known code gets a fixed phrase followed by curl's numeric code; any other code returns
    // at once with curl's own text wrapped and no number.
    const char* text = nullptr;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: text = "速度过慢或长时间无响应，已放弃"; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: text = "无法解析服务器地址（请检查网络或 DNS）"; break;
    case CURLE_COULDNT_CONNECT: text = "无法连接服务器"; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: text = "安全连接（TLS/证书）校验失败"; break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: text = "连接中途断开"; break;
    case CURLE_TOO_MANY_REDIRECTS: text = "重定向次数过多"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: text = "地址或重定向使用了不允许的协议"; break;
    default: return "网络错误（" + original + "）";
    }
    return std::string(text) + "（curl " + std::to_string(static_cast<int>(rc)) + "）";
}

// Bytes are passed to std::tolower as unsigned char, because a negative char would be undefined;
// strings of different lengths are unequal without looking at their bytes.
bool _iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Trailing CR and LF are cut as well, because each header line curl hands over ends in CRLF:
// "Content-Length: 42\r\n" splits into "Content-Length" and "42".
std::string_view _trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// curl_global_init must run before other curl calls and is not thread-safe; call_once runs it
// exactly once even when several threads make their first handle together.
void _global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle with its header list, released together.
struct EasyHandle {
    CURL* h = nullptr;
    curl_slist* list = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Headers of the latest response only, because on_header_line clears them at each status line.
    HttpHeaders received;

    EasyHandle() {
        _global_init();
        h = curl_easy_init();
        if (!h) throw HttpError("curl_easy_init failed");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        // NOSIGNAL keeps curl from using signals for its time-outs, as a multi-threaded program
        // needs; the header callback gets this object back as its user pointer.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &EasyHandle::on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    }
    ~EasyHandle() {
        if (list) curl_slist_free_all(list);
        if (h) curl_easy_cleanup(h);
    }
    // Copying is deleted because curl holds pointers into this object (errbuf and the header
    // data), which a copy would leave pointing at the original.
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    // Each call appends to the same list, which the destructor frees; with no headers no list is
    // set.
    void set_headers(const HttpHeaders& headers) {
        for (const auto& [name, value] : headers) {
            // An empty value ("Name:") removes a header that curl would add by itself.
            const std::string line = value.empty() ? name + ":" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    }

    // Connection time-out, stall floor and overall limit.
    void set_limits(const HttpLimits& limits) {
        // The connect time-out is clamped to at least 1 ms. With no stall time, the stall window
        // is that time-out rounded up to whole seconds: 60000 ms gives 60 s, 1500 ms gives 2 s, 0
        // gives 1 ms and 1 s. The speed floor is raised to at least 1 byte/s, so the stall check
        // always applies.
        const long ms = static_cast<long>(std::max<std::int64_t>(1, limits.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
        const long stall = limits.stall_time.count() > 0 ? static_cast<long>(limits.stall_time.count())
                                                         : std::max(1L, (ms + 999) / 1000);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, limits.min_speed));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
        // Without a positive total time-out no overall limit is set, so a transfer that keeps
        // moving may run for any length of time.
        if (limits.total_timeout.count() > 0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    }

    // Runs the transfer on a multi handle, so that `poll` is called every 100 ms even while
    // no byte arrives. Returns curl's result; what `poll` throws propagates.
    CURLcode perform(const HttpLimits& limits) {
        if (!limits.poll) return curl_easy_perform(h);
        CURLM* multi = curl_multi_init();
        if (!multi) throw HttpError("curl_multi_init failed");
        // Release detaches the easy handle and frees the multi handle on every exit, also when
        // poll or a multi error throws, so the EasyHandle destructor can clean up the easy handle
        // afterwards.
        struct Release {
            CURLM* m;
            CURL* e;
            ~Release() {
                curl_multi_remove_handle(m, e);
                curl_multi_cleanup(m);
            }
        } release{multi, h};
        curl_multi_add_handle(multi, h);
        for (;;) {
            // poll runs before each step, so a cancel is seen within about 100 ms even before the
            // first byte; multi_poll waits at most 100 ms for socket activity.
            limits.poll();
            int running = 0;
            if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
                throw HttpError(curl_multi_strerror(mc));
            if (running == 0) break;
            if (const CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 100, nullptr); mc != CURLM_OK)
                throw HttpError(curl_multi_strerror(mc));
        }
        // The transfer's result comes from its DONE message; CURLE_FAILED_INIT is returned when
        // none is found.
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE) return msg->data.result;
        return CURLE_FAILED_INIT;
    }

    [[noreturn]] void fail(CURLcode rc) const {
        // errbuf holds curl's detailed message when it wrote one; otherwise the generic text of
        // the code is used.
        const std::string original = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        throw HttpError(failure_text(rc, original));
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Called for every header line, the status line and the blank line that ends the headers
    // included; the blank line has no colon and is skipped. Returning less than size*n would abort
    // the transfer.
    static size_t on_header_line(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<EasyHandle*>(user);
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

// Collects the POST answer; a max_body of 0 means no cap. With a cap of 1000, 900 bytes held and a
// 200-byte piece, 1100 exceeds the cap, so over is set and the write error aborts, letting post
// report the size.
struct PostSink {
    std::string body;
    std::size_t max_body = 0;
    bool over = false;
    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<PostSink*>(user);
        if (self->max_body && self->body.size() + size * n > self->max_body) {
            self->over = true;
            return CURL_WRITEFUNC_ERROR;
        }
        self->body.append(data, size * n);
        return size * n;
    }
};

// The head is delivered with the first body piece, so status and headers are those of the final
// response. Exceptions from the callbacks cannot pass through curl's C code, so write stores them
// and aborts; get rethrows them after perform.
struct GetSink {
    EasyHandle* easy;
    const HttpClient::HeadCallback* on_head;
    const HttpClient::BodyCallback* on_body;
    bool head_sent = false;
    std::exception_ptr error;

    void send_head() {
        head_sent = true;
        if (*on_head) (*on_head)(static_cast<int>(easy->status()), easy->received);
    }

    static size_t write(char* data, size_t size, size_t n, void* user) {
        auto* self = static_cast<GetSink*>(user);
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

class CurlClient final : public HttpClient {
public:
    HttpResponse post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                      const HttpLimits& limits) override {
        EasyHandle easy;
        PostSink sink;
        sink.max_body = limits.max_body;
        curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy.h, CURLOPT_POST, 1L);
        // CURLOPT_POSTFIELDS does not copy the data, so body must stay alive until perform
        // returns; it is the caller's reference, held for this whole call.
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &PostSink::write);
        curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
        HttpHeaders all = headers;
        all.emplace_back("Expect", "");  // no "100-continue" round trip before the body
        easy.set_headers(all);
        easy.set_limits(limits);
        if (const CURLcode rc = easy.perform(limits); rc != CURLE_OK) {
            // over is checked first because hitting the cap surfaces as a write error, whose curl
            // text would not name the cap.
            if (sink.over) throw HttpError("answer larger than " + std::to_string(limits.max_body) + " bytes");
            easy.fail(rc);
        }
        // The status is returned as it is, error statuses and redirects included; post never
        // enables following redirects.
        HttpResponse out;
        out.status = static_cast<int>(easy.status());
        out.headers = std::move(easy.received);
        out.body = std::move(sink.body);
        return out;
    }

    void get(const std::string& url, const HttpHeaders& headers, const HttpLimits& limits, const HeadCallback& on_head,
             const BodyCallback& on_body) override {
        // The scheme is checked before any handle is made; the same list limits redirects, so an
        // https download cannot be led to plain http.
        const auto protocols = download_protocols(url);
        if (!protocols) throw HttpError("unsupported URL scheme: " + url);
        EasyHandle easy;
        GetSink sink{&easy, &on_head, &on_body, false, nullptr};
        curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, protocols->c_str());
        curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols->c_str());
        curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &GetSink::write);
        curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
        easy.set_headers(headers);
        easy.set_limits(limits);
        const CURLcode rc = easy.perform(limits);
        // A stored callback exception takes priority over rc, which is then only the write error
        // caused by aborting.
        if (sink.error) std::rethrow_exception(sink.error);
        if (rc != CURLE_OK) easy.fail(rc);
        if (!sink.head_sent) sink.send_head();  // a response without body bytes
    }
};

}  // namespace

// A linear scan that returns the first match; a name sent twice yields only its first value.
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

std::shared_ptr<HttpClient> make_curl_client() { return std::make_shared<CurlClient>(); }

}  // namespace orvenlix
