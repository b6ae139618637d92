// MirrorServer: database mirrors on an ephemeral port of 127.0.0.1 for the download tests
// of the geolocation unit and of the desktop, serving on its own thread (cpp-httplib). The
// first part of a request's path says how the mirror behaves; NAME is the file asked for
// (a name ending in "_v6.xdb" is the IPv6 database, any other the IPv4 one):
//   /ok/NAME          the database
//   /ok/N/NAME        the database cut or padded to N bytes
//   /slow/NAME        the database in blocks of 16 KB, 40 ms apart
//   /chunked/N/NAME   the IPv4 database of N bytes, chunked (no length announced)
//   /broken/...       announces 2,000,000 bytes, sends 300,000 and hangs up
//   /drip/...         3 bytes a second, for as long as the client listens
//   /endless/...      zeros as fast as the client takes them, without end
//   /hang/...         no answer at all until the server closes
//   /body/KEY/...     bodies[KEY]
//   /hop/REST         a redirect to /ok/1000000/REST
//   /tofile/...       a redirect to a file: URL
//   anything else     404
// Test code only: construct and destroy on the test's thread, set `bodies` before the
// requests that read it. Framework-neutral (no gtest, no QtTest). Throws std::runtime_error
// when no port of 127.0.0.1 can be bound.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvenlix::testing {

class MirrorServer {
public:
    // database(size, v6): the bytes of the family's database file, cut or padded to `size`
    // bytes; size 0: the file as it is. Called on the server's threads.
    using Database = std::function<std::string(std::size_t size, bool v6)>;

    explicit MirrorServer(Database database) : database_(std::move(database)) {
        add_routes();
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("MirrorServer: no port of 127.0.0.1 to bind");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would never return.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~MirrorServer() {
        closing_ = true;  // ends the hanging and dripping answers
        server_.stop();
        thread_.join();
    }
    MirrorServer(const MirrorServer&) = delete;
    MirrorServer& operator=(const MirrorServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // Bodies served under /body/<key>/.
    std::map<std::string, std::string> bodies;

private:
    static bool is_v6(const std::string& name) { return name.ends_with("_v6.xdb"); }

    void add_routes() {
        auto& s = server_;
        s.Get(R"(/ok/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(database_(std::stoul(req.matches[1].str()), is_v6(req.matches[2].str())),
                            "application/octet-stream");
        });
        s.Get(R"(/ok/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(database_(0, is_v6(req.matches[1].str())), "application/octet-stream");
        });
        s.Get(R"(/slow/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            auto bytes = std::make_shared<std::string>(database_(0, is_v6(req.matches[1].str())));
            res.set_content_provider(bytes->size(), "application/octet-stream",
                                     [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                         sink.write(bytes->data() + offset, std::min<std::size_t>(length, 16384));
                                         return true;
                                     });
        });
        s.Get(R"(/chunked/(\d+)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1].str());
            res.set_chunked_content_provider("application/octet-stream", [this, n](std::size_t offset,
                                                                                   httplib::DataSink& sink) {
                if (offset >= n) {
                    sink.done();
                    return true;
                }
                const std::string part = database_(n, false).substr(offset, std::min<std::size_t>(100000, n - offset));
                sink.write(part.data(), part.size());
                return true;
            });
        });
        s.Get(R"(/broken/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2000000, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= 300000) return false;
                                         const std::string part = database_(100000, false);
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        s.Get(R"(/drip/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 10 && !closing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return !closing_ && sink.write("abc", 3);
            });
        });
        s.Get(R"(/endless/.*)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                static const std::string zeros(65536, '\0');
                return !closing_ && sink.write(zeros.data(), zeros.size());
            });
        });
        s.Get(R"(/hang/.*)", [this](const httplib::Request&, httplib::Response& res) {
            while (!closing_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.status = 503;
        });
        s.Get(R"(/body/(\w+)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(bodies.at(req.matches[1].str()), "application/octet-stream");
        });
        s.Get(R"(/hop/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(url("/ok/1000000/" + req.matches[1].str()));
        });
        s.Get(R"(/tofile/.*)",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    }

    Database database_;
    std::atomic<bool> closing_{false};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace orvenlix::testing
