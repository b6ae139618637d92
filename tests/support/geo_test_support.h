// Fixtures of the geolocation tests (and the console's update tests): a scripted HTTP
// client and a fake clock that records the sleeps asked of it, beside the shared scratch
// directory and local server. Test code only.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app_geo/http_client.h"
#include "local_server.h"
#include "test_files.h"

namespace orvenlix::geo_testing {

using ::orvenlix::testing::LocalServer;
using ::orvenlix::testing::read_file;
using ::orvenlix::testing::TempDir;
using ::orvenlix::testing::write_file;

// A clock that only moves when told to, and a sleep that records its argument and moves
// the clock by it.
struct FakeTime {
    double now = 1000.0;
    std::vector<double> sleeps;
    std::function<double()> clock() {
        return [this] { return now; };
    }
    std::function<void(double)> sleep() {
        return [this](double s) {
            sleeps.push_back(s);
            now += s;
        };
    }
};

// An HttpClient whose POST answers come from a function; GET is not used by these tests.
class ScriptedHttp : public HttpClient {
public:
    std::function<HttpResponse(const std::string& body)> answer;
    std::vector<std::string> bodies;
    std::mutex mutex;

    HttpResponse post(const std::string&, const HttpHeaders&, const std::string& body, const HttpLimits&) override {
        {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
        }
        return answer(body);
    }
    void get(const std::string&, const HttpHeaders&, const HttpLimits&, const HeadCallback&,
             const BodyCallback&) override {
        throw HttpError("no network in tests");
    }
};

}  // namespace orvenlix::geo_testing
