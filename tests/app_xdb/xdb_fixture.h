// Shared fixture of the xdb reader tests: a private temporary directory and xdb files
// written into it with the test writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "xdb_writer.h"

namespace orvenlix::xdb::test {

namespace fs = std::filesystem;
namespace xt = orvenlix::xdb::testing;

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("orvenlix-xdb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string write(const std::string& name, const xt::XdbLayout& layout) {
        const fs::path p = dir_ / name;
        xt::write_xdb(p, layout);
        return p.string();
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        xt::write_bytes(p, bytes);
        return p.string();
    }

    fs::path dir_;
};

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace orvenlix::xdb::test
