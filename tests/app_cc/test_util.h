// Helpers shared by the analysis core's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <cstdint>
#include <random>
#include <string>

#include "log_parser.h"

namespace orvenlix::test {

// Parses lines joined by LF (the records point into the returned ParsedLog).
inline ParsedLog parse_lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (auto& l : lines) text += l + "\n";
    return parse_log_text(std::move(text));
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("orvenlix_cc_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// A few thousand varied lines: repeated and new IPs, lines without an IP, every method,
// challenge counts, places from the locator.
inline std::string varied_log(int lines) {
    const char* types[] = {"iplist", "ua", "challenge", "ua", "other"};
    const char* reasons[] = {"in_blacklist", "empty_or_short_ua", "challenge_flood count=", "ua_blacklist:nmap", "x"};
    const char* urls[] = {"/xinfang/1", "/.env", "/", "/api/v1?x=1", "/中文/路径"};
    std::string text;
    std::uint32_t x = 12345;
    for (int i = 0; i < lines; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned k = (x >> 8) % 5;
        std::string ip = (x >> 20) % 13 == 0 ? "" : std::to_string((x >> 12) % 7 + 1) + "." + std::to_string((x >> 4) % 50) + ".0.1";
        std::string reason = reasons[k];
        if (k == 2) reason += std::to_string((x >> 16) % 300);
        text += "2026-09-" + std::to_string(10 + i % 20) + " " + std::to_string(i % 24) + ":00:00\tBLOCK\t" + types[k] +
                "\t" + ip + "\t" + reason + "\t" + urls[(x >> 24) % 5] + "\t" + (k == 1 ? "-" : "Mozilla/5.0") + "\n";
    }
    return text;
}

}  // namespace orvenlix::test
