// A ClickHouse server of a test's own: started as a child process on 127.0.0.1 with free
// ports and a data directory in a scratch folder, asked over its HTTP interface, and killed
// (with its data) by the destructor, or by the kernel when the test process dies first.
// Test code only (needs cpp-httplib and gtest); one thread. start() reports a failure
// through gtest and leaves the server not running; nothing throws but allocation failures.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_files.h"

namespace orvenlix::testing {

// The installed server program: $ORVENLIX_CLICKHOUSE_SERVER when set, else the first of the
// usual places; nothing when that does not exist (ClickHouse is not installed).
std::optional<std::filesystem::path> find_clickhouse_server();

class ClickHouseServer {
public:
    ClickHouseServer() = default;
    ~ClickHouseServer();
    ClickHouseServer(const ClickHouseServer&) = delete;
    ClickHouseServer& operator=(const ClickHouseServer&) = delete;

    // Starts `program` and waits until it answers (at most 60 s). `config_extra` is put into
    // the configuration as it is ({TCP_PORT} in it stands for the native port).
    void start(const std::filesystem::path& program, const std::string& config_extra = {});
    bool running() const { return pid_ > 0; }
    int tcp_port() const { return tcp_port_; }

    struct Answer {
        bool ok = false;
        std::string body;  // the result, or the server's error text
    };
    // Runs one statement in `database`; `data` follows it as the rows of an INSERT.
    Answer query(const std::string& statement, const std::string& database = "default", const std::string& data = {});

private:
    std::string server_log() const;

    TempDir dir_;
    int pid_ = 0;
    int tcp_port_ = 0, http_port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace orvenlix::testing
