/*
 * Runs a throwaway ClickHouse server for tests and talks to it over HTTP. find_clickhouse_server
 * takes the binary from ORVENLIX_CLICKHOUSE_SERVER when that is set and non-empty, otherwise from
 * two system paths. start must be called once. It writes a config for two kernel-chosen loopback
 * ports into dir_, forks and execs the server with its output in server.log, and polls /ping until
 * the server answers. query posts through the client that start made, and the destructor kills and
 * reaps the child; pid_ and client_ are the state these share.
 */
#include "clickhouse_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace orvenlix::testing {

namespace {

// A port of 127.0.0.1 that nobody listens on now (the kernel's choice).
int free_port() {
    // Binding to port 0 lets the kernel pick a port, and getsockname reads it back. 0 means
    // failure, which start rejects.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The search resumes after the inserted text, so a replacement containing from is not replaced
// again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Percent-encodes every byte except letters, digits, _, . and -, in uppercase hex. A space becomes
// %20, and a multibyte UTF-8 character becomes one %XX per byte.
std::string url_encoded(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> find_clickhouse_server() {
    std::vector<std::filesystem::path> places = {"/usr/sbin/clickhouse-server", "/usr/bin/clickhouse-server"};
    // A set, non-empty variable replaces the default paths entirely, so a wrong path yields
    // nullopt instead of falling back.
    if (const char* given = std::getenv("ORVENLIX_CLICKHOUSE_SERVER"); given && *given) places = {given};
    for (const auto& p : places)
        if (std::filesystem::exists(p)) return p;
    return std::nullopt;
}

void ClickHouseServer::start(const std::filesystem::path& program, const std::string& config_extra) {
    // ASSERT returns from start on failure, leaving pid_ and client_ unset.
    ASSERT_EQ(pid_, 0) << "started twice";
    tcp_port_ = free_port();
    http_port_ = free_port();
    // The two ports come from separate calls, hence the check that they differ.
    ASSERT_TRUE(tcp_port_ > 0 && http_port_ > 0 && tcp_port_ != http_port_);
    // Ends with a slash because the tmp, user_files and format_schemas paths are built by
    // appending to it.
    const std::string data = (dir_ / "data").string() + "/";
    // Small caches: the server shares the machine with the other tests.
    write_file(dir_ / "config.xml",
               "<?xml version=\"1.0\"?>\n<yandex>\n"
               "  <logger><level>warning</level><console>1</console></logger>\n"
               "  <listen_host>127.0.0.1</listen_host>\n"
               "  <tcp_port>" +
                   std::to_string(tcp_port_) +
                   "</tcp_port>\n"
                   "  <http_port>" +
                   std::to_string(http_port_) +
                   "</http_port>\n"
                   "  <path>" +
                   data + "</path>\n  <tmp_path>" + data +
                   "tmp/</tmp_path>\n"
                   "  <user_files_path>" +
                   data +
                   "user_files/</user_files_path>\n"
                   "  <format_schema_path>" +
                   data +
                   "format_schemas/</format_schema_path>\n"
                   "  <timezone>UTC</timezone>\n"
                   "  <mark_cache_size>67108864</mark_cache_size>\n"
                   "  <uncompressed_cache_size>67108864</uncompressed_cache_size>\n"
                   "  <users><default><password></password><networks><ip>127.0.0.1</ip></networks>"
                   "<profile>default</profile><quota>default</quota></default></users>\n"
                   "  <profiles><default></default></profiles>\n  <quotas><default></default></quotas>\n" +
                   replace_all(config_extra, "{TCP_PORT}", std::to_string(tcp_port_)) + "\n</yandex>\n");

    // Everything the child needs is made before fork (only async-signal-safe calls after).
    const std::string exe = program.string(), config = "--config-file=" + (dir_ / "config.xml").string(),
                      log = (dir_ / "server.log").string();
    // argv points into strings made before the fork; execv needs the trailing null pointer.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(config.c_str()), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        // The server dies with the test process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Both stdout and stderr go to server.log, which server_log reads when start fails.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    // The short connect timeout keeps each ping attempt quick; the 60 s read timeout covers slow
    // queries.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", http_port_);
    client_->set_connection_timeout(1);
    client_->set_read_timeout(60);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited is reaped here, and pid_ goes back to 0 so the
        // destructor skips it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            FAIL() << exe << " ended at its start:\n" << server_log();
        }
        // Returns as soon as /ping answers 200; otherwise it retries every 50 ms until the 60 s
        // deadline.
        if (auto res = client_->Get("/ping"); res && res->status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << exe << " did not answer within 60 s:\n" << server_log();
}

ClickHouseServer::~ClickHouseServer() {
    // Nothing to stop if start never forked or the child already ended.
    if (pid_ <= 0) return;
    client_.reset();
    // Its data is thrown away with the folder: nothing to shut down cleanly.
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

ClickHouseServer::Answer ClickHouseServer::query(const std::string& statement, const std::string& database,
                                                 const std::string& data) {
    if (!client_) return {false, "the server is not running"};
    // 64-bit integers are asked to come back as JSON numbers instead of quoted strings.
    std::string path = "/?database=" + url_encoded(database) + "&output_format_json_quote_64bit_integers=0";
    std::string body = statement;
    // With data, the statement moves into the query parameter and data becomes the body, as for an
    // INSERT followed by its rows. Otherwise the statement itself is the body.
    if (!data.empty()) {
        path += "&query=" + url_encoded(statement);
        body = data;
    }
    const auto res = client_->Post(path.c_str(), body, "text/plain; charset=UTF-8");
    // A transport failure returns httplib's error text; a server error returns the body with ok
    // false.
    if (!res) return {false, "no answer: " + httplib::to_string(res.error())};
    return {res->status == 200, res->body};
}

std::string ClickHouseServer::server_log() const {
    const std::string text = read_file(dir_ / "server.log");
    // Keeps only the last 4000 bytes of the log for failure messages.
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

}  // namespace orvenlix::testing
