// Fixtures shared by the geolocation tests: a scratch directory, a plain-HTTP server on
// 127.0.0.1, a scripted HTTP client, and a fake clock that records the sleeps asked of it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace orvenlix::geo_testing {

// A fresh directory under the system temp directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("orvenlix-geo-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An httplib server on an ephemeral port of 127.0.0.1, serving on its own thread.
// Register handlers on `server` before calling start().
class LocalServer {
public:
    httplib::Server server;

    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join below would never return.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    std::thread thread_;
};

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

    HttpResponse post(const std::string&, const HttpHeaders&, const std::string& body,
                      const HttpLimits&) override {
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
