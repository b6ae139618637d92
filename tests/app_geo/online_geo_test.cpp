#include "app_geo/online_geo.h"
#include "app_geo/online_geo_internal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "geo_test_support.h"

namespace orvenlix {
namespace {

using geo_testing::FakeTime;
using geo_testing::LocalServer;
using geo_testing::ScriptedHttp;

struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A batch endpoint on 127.0.0.1 that answers with the scripted replies in turn (the last
// one repeats) and keeps what it was sent.
class BatchServer {
public:
    // Each request is stored and answered under the lock. Request n, counting from one, gets
    // script entry min(n, size) - 1, so a two-entry script answers the first request with entry 0
    // and every later request with entry 1.
    explicit BatchServer(std::vector<Reply> script) : script_(std::move(script)) {
        srv_.server.Post("/batch", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests.push_back(req);
            const Reply& r = script_[std::min(requests.size(), script_.size()) - 1];
            res.status = r.status;
            for (const auto& [k, v] : r.headers) res.set_header(k, v);
            res.set_content(r.body, "application/json");
        });
        srv_.start();
    }
    std::string url() const { return srv_.url("/batch"); }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return requests.size();
    }
    std::vector<httplib::Request> requests;

private:
    std::mutex mutex_;
    std::vector<Reply> script_;
    // Declared last so it is destroyed first: its destructor stops and joins the serving thread
    // before the script, the mutex and the request list that the handler touches go away.
    LocalServer srv_;
};

// When no http client is passed, http stays null and requests still reach the local server, as the
// first test shows. The FakeTime clock and sleep make every pause visible in time.sleeps.
OnlineGeo client(const std::string& endpoint, FakeTime& time, double min_interval = 0.0,
                 std::shared_ptr<HttpClient> http = nullptr) {
    OnlineGeoOptions o;
    o.endpoint = endpoint;
    o.http = std::move(http);
    o.clock = time.clock();
    o.sleep = time.sleep();
    return OnlineGeo(ONLINE_TIMEOUT_S, min_interval, std::move(o));
}

TEST(OnlineGeo, SendsTheExactRequestAndParsesTheAnswers) {
    const std::string answer = R"([
      {"status": "success", "query": "1.2.3.4", "country": "中国", "countryCode": "CN", "regionName": "广东",
       "city": "深圳", "isp": "", "org": "Org X", "as": "AS4134 Chinanet"},
      {"status": "fail", "message": "private range", "query": "10.0.0.1", "country": "ignored"},
      {"status": "success", "country": "日本", "isp": "KDDI"},
      {"status": "success", "country": "beyond the batch"},
      {"query": "8.8.8.8", "country": "no status"}
    ])";
    BatchServer server({{200, answer, {}}});
    FakeTime time;
    OnlineGeo geo = client(server.url(), time);
    const std::vector<std::string> ips = {"1.2.3.4", "10.0.0.1", "中文\"\\"};
    const GeoMap got = geo.query_batch(ips);

    ASSERT_EQ(server.count(), 1u);
    const httplib::Request& req = server.requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(req.get_header_value("User-Agent"), "Mozilla/5.0");
    const std::string f = std::string("\"fields\": \"") + ONLINE_FIELDS + "\", \"lang\": \"zh-CN\"}";
    EXPECT_EQ(req.body, "[{\"query\": \"1.2.3.4\", " + f + ", {\"query\": \"10.0.0.1\", " + f +
                            ", {\"query\": \"\\u4e2d\\u6587\\\"\\\\\", " + f + "]");

    // Five records answer three addresses. The fourth has no query and no asked address at its
    // position, so it is dropped; the fifth names its own address.
    ASSERT_EQ(got.size(), 4u);
    // The empty isp is replaced by org, and the as member fills the fifth field.
    EXPECT_EQ(got.at("1.2.3.4"), (GeoInfo{"中国", "广东", "深圳", "Org X", "AS4134 Chinanet", "CN", "online", ""}));
    // A failed record keeps only the source online-fail and its message as error; its country is
    // not copied.
    EXPECT_EQ(got.at("10.0.0.1"), (GeoInfo{"", "", "", "", "", "", "online-fail", "private range"}));
    EXPECT_EQ(got.at("中文\"\\").country, "日本");       // no query member: the asked address at its position
    EXPECT_EQ(got.at("8.8.8.8").source, "online-fail");  // no status counts as failure
    EXPECT_EQ(got.at("8.8.8.8").error, "");
    EXPECT_EQ(geo.request_count(), 1);
    // last_call holds the fake clock's value at the request, and with a zero minimum interval
    // nothing was slept.
    EXPECT_EQ(geo.last_call(), time.now);
    EXPECT_TRUE(time.sleeps.empty());
}

struct RetryCase {
    const char* name;
    std::vector<Reply> script;
    std::vector<double> sleeps;
    std::size_t requests;
    long counted;       // request_count afterwards
    std::string error;  // empty: success expected
    std::size_t records = 0;
};

class OnlineRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OnlineRetry, PausesAndOutcome) {
    const RetryCase& c = GetParam();
    BatchServer server(c.script);
    FakeTime time;
    OnlineGeo geo = client(server.url(), time);
    if (c.error.empty()) {
        EXPECT_EQ(geo.query_batch({"1.1.1.1"}).size(), c.records);
    } else {
        try {
            geo.query_batch({"1.1.1.1"});
            FAIL() << "expected GeoError";
        } catch (const GeoError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A pause also follows the last failed attempt, so three attempts give three sleeps.
    EXPECT_EQ(time.sleeps, c.sleeps);
    EXPECT_EQ(server.count(), c.requests);
    EXPECT_EQ(geo.request_count(), c.counted);
}

const std::string OK1 = R"({"status": "success", "query": "1.1.1.1", "country": "A"})";

// Read each case as name, replies, sleeps, requests, counted, error, records. A 429 pauses 6, 10
// and 14 seconds and is not counted. Other failed attempts pause 1.5, 2.5 and 3.5 seconds, and a
// 200 answer is counted even when it cannot be parsed. After a good answer, X-Rl (in any case) at
// 0 or below pauses X-Ttl plus one second: 2 seconds for a TTL of 0 and 61 with no TTL. A TTL that
// is not a number, or X-Rl above 0, gives no pause.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnlineRetry,
    ::testing::Values(
        RetryCase{"TooManyRequests", {{429, "", {}}}, {6, 10, 14}, 3, 0, "在线查询失败：HTTP 429"},
        RetryCase{"ServerErrorThenSuccess", {{500, "", {}}, {200, "[" + OK1 + "]", {}}}, {1.5}, 2, 1, "", 1},
        RetryCase{
            "NotJson", {{200, "<html>", {}}}, {1.5, 2.5, 3.5}, 3, 3, "在线查询失败：在线接口返回了无法解析的内容"},
        RetryCase{"NotArrayOrObject",
                  {{200, "7", {}}},
                  {1.5, 2.5, 3.5},
                  3,
                  3,
                  "在线查询失败：在线接口返回的内容不是数组或对象"},
        RetryCase{"SingleObject", {{200, OK1, {}}}, {}, 1, 1, "", 1},
        RetryCase{"EmptyArray", {{200, "[]", {}}}, {}, 1, 1, "", 0},
        RetryCase{"RateLimitPause", {{200, "[]", {{"X-Rl", "0"}, {"X-Ttl", "30"}}}}, {31}, 1, 1, "", 0},
        RetryCase{"RateLimitZeroTtl", {{200, "[]", {{"x-rl", "0"}, {"x-ttl", "0"}}}}, {2}, 1, 1, "", 0},
        RetryCase{"RateLimitNoTtl", {{200, "[]", {{"X-RL", "-1"}}}}, {61}, 1, 1, "", 0},
        RetryCase{"RateLimitLeft", {{200, "[]", {{"X-Rl", "3"}, {"X-Ttl", "30"}}}}, {}, 1, 1, "", 0},
        RetryCase{"RateLimitBadTtl", {{200, "[]", {{"X-Rl", "0"}, {"X-Ttl", "soon"}}}}, {}, 1, 1, "", 0}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST(OnlineGeo, NetworkFailureIsRetriedWithTheClientText) {
    FakeTime time;
    OnlineGeo geo = client("http://127.0.0.1:9/batch", time);  // nothing listens on port 9
    try {
        geo.query_batch({"1.1.1.1"});
        FAIL() << "expected GeoError";
    } catch (const GeoError& e) {
        const std::string msg = e.what();
        // The message is the fixed prefix followed by the HTTP client's own error text. Attempts
        // that never got an answer add nothing to request_count.
        EXPECT_EQ(msg.rfind("在线查询失败：", 0), 0u);
        EXPECT_GT(msg.size(), std::string("在线查询失败：").size());
    }
    EXPECT_EQ(time.sleeps, (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(geo.request_count(), 0);
}

TEST(OnlineGeo, EmptyBatchCancelAndSpacing) {
    auto http = std::make_shared<ScriptedHttp>();
    http->answer = [](const std::string&) { return HttpResponse{200, {}, "[]"}; };
    FakeTime time;
    OnlineGeo geo = client("http://unused.invalid/batch", time, 2.0, http);

    bool asked = false;
    // An empty batch returns at once, without asking the cancel callback.
    EXPECT_TRUE(geo.query_batch({}, [&] { return asked = true; }).empty());
    EXPECT_FALSE(asked);
    // A cancel that is already set stops the batch before anything is posted.
    EXPECT_THROW(geo.query_batch({"1.1.1.1"}, [] { return true; }), Canceled);
    EXPECT_TRUE(http->bodies.empty());

    geo.query_batch({"1.1.1.1"});  // last call 0.0, long ago: no spacing
    EXPECT_TRUE(time.sleeps.empty());
    time.now += 0.5;
    geo.query_batch({"1.1.1.1"});
    // The previous call was at 1000.0 and the clock now reads 1000.5, so the 2-second spacing
    // leaves 1.5 seconds to sleep.
    EXPECT_EQ(time.sleeps, (std::vector<double>{1.5}));
    EXPECT_EQ(http->bodies.size(), 2u);

    OnlineGeo unspaced = client("http://unused.invalid/batch", time, 0.0, http);
    unspaced.query_batch({"1.1.1.1"});
    unspaced.query_batch({"1.1.1.1"});
    EXPECT_EQ(time.sleeps.size(), 1u);
}

TEST(OnlineGeo, ParseDropsInvalidUtf8AndKeepsTheLastDuplicate) {
    const GeoMap got = detail::parse_batch_answer(
        "[{\"status\": \"success\", \"query\": \"1.1.1.1\", \"country\": \"A\"},"
        " {\"status\": \"success\", \"query\": \"1.1.1.1\", \"country\": \"\xff\xe4\xb8\xad\"},"
        " {\"status\": \"success\", \"query\": \"\", \"country\": \"dropped\"}]",
        {});
    // Of the three records, one address survives. The second record replaces the first, invalid
    // UTF-8 bytes are removed from its country, and the empty query is dropped because no
    // addresses were asked.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at("1.1.1.1").country, "中");
    // An array element that is not an object fails the whole parse.
    EXPECT_THROW(detail::parse_batch_answer("[1]", {}), GeoError);
}

// Hostile or broken answers: each is a failed attempt or an absent member, never a crash,
// an unbounded allocation or an unbounded wait.
TEST(OnlineGeo, HostileAnswers) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_THROW(detail::parse_batch_answer(deep, {"1.1.1.1"}), GeoError);
    // Even 70 levels of nesting inside a member are refused, just as the 200000-level document is.
    EXPECT_THROW(detail::parse_batch_answer("[{\"a\": " + std::string(70, '[') + std::string(70, ']') + "}]", {}),
                 GeoError);

    // Members that are not text count as absent: the address falls back to the position.
    const GeoMap got = detail::parse_batch_answer(
        R"([{"status": "success", "query": 77, "country": 12345, "regionName": "R", "city": false,)"
        R"( "isp": {"x": 1}, "org": "Org", "as": [1]}])",
        {"1.1.1.1"});
    ASSERT_EQ(got.size(), 1u);
    const GeoInfo& g = got.at("1.1.1.1");
    EXPECT_EQ(g.country, "");
    EXPECT_EQ(g.city, "");
    // isp is an object, so it counts as absent and falls back to org.
    EXPECT_EQ(g.isp, "Org");
    EXPECT_EQ(g.asn, "");
    // A status that is not the text success makes a failure, and a message that is not text leaves
    // error empty.
    EXPECT_EQ(detail::parse_batch_answer(R"({"status": 1, "message": 2, "query": "2.2.2.2"})", {}).at("2.2.2.2").error,
              "");

    // A huge X-Ttl is clamped (no overflow, no day-long wait) ...
    auto http = std::make_shared<ScriptedHttp>();
    http->answer = [](const std::string&) {
        return HttpResponse{200, {{"X-Rl", "0"}, {"X-Ttl", "9223372036854775807"}}, "[]"};
    };
    FakeTime time;
    OnlineGeo geo = client("http://unused.invalid/batch", time, 0.0, http);
    geo.query_batch({"1.1.1.1"});
    // The clamped value replaces the TTL, and the usual extra second is still added.
    EXPECT_EQ(time.sleeps, (std::vector<double>{ONLINE_MAX_TTL_S + 1.0}));
    // ... and a cancel during any wait ends the batch right after it.
    bool stop = false;
    OnlineGeoOptions o;
    o.endpoint = "http://unused.invalid/batch";
    o.http = http;
    o.clock = time.clock();
    o.sleep = [&](double) { stop = true; };
    // Its sleep only raises the stop flag, which the cancel callback reads once the rate-limit
    // pause is over.
    OnlineGeo cancelled(25.0, 0.0, std::move(o));
    EXPECT_THROW(cancelled.query_batch({"1.1.1.1"}, [&] { return stop; }), Canceled);
    // One body came from geo above and one from this batch, so the cancel after the pause ends the
    // batch with no further request.
    EXPECT_EQ(http->bodies.size(), 2u);  // no second request after the cancel
}

// Against a real server: the time-out bounds the whole answer, and a body over the cap is
// cut off; both are failed attempts.
TEST(OnlineGeo, SlowAndOversizedAnswersFail) {
    std::atomic<bool> closing{false};
    LocalServer srv;
    srv.server.Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            // closing makes both providers end at once when the test finishes, so a stream still
            // open then does not hold up the server's stop and join.
            if (closing || offset >= 40) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // "[", blanks, "]": a good answer, one byte every 100 ms for 4 s
            return sink.write(offset == 0 ? "[" : offset == 39 ? "]" : " ", 1);
        });
    });
    srv.server.Post("/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            // The stream ends past 64 MiB; the test expects the client to give up on its size cap
            // before that.
            if (closing || offset > 64u << 20) {
                sink.done();
                return true;
            }
            const std::string block(1 << 16, ' ');
            return sink.write(block.data(), block.size());
        });
    });
    srv.start();
    for (const std::string path : {"/slow", "/huge"}) {
        SCOPED_TRACE(path);
        FakeTime time;
        OnlineGeoOptions o;
        o.endpoint = srv.url(path);
        o.clock = time.clock();
        o.sleep = time.sleep();
        // The time-out is 1 second, while the slow body needs 4 seconds in all, so the time-out
        // must bound the whole answer and not each read.
        OnlineGeo geo(1.0, 0.0, std::move(o));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(geo.query_batch({"1.1.1.1"}), GeoError);
        // Three attempts, each no longer than one full slow body, must fit under 12 seconds;
        // attempts cut off by time or size add nothing to request_count.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4 * 3));
        EXPECT_EQ(geo.request_count(), 0);
    }
    closing = true;
}

}  // namespace
}  // namespace orvenlix
