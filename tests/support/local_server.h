// A plain-HTTP server on an ephemeral port of 127.0.0.1 for tests, serving on its own
// thread (cpp-httplib). Register handlers on `server` before start(); the destructor stops
// and joins it. Test code only: start() and the destructor on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace orvenlix::testing {

class LocalServer {
public:
    httplib::Server server;

    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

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
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace orvenlix::testing
