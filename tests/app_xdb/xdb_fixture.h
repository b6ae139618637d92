// Shared fixture of the xdb reader tests: a private temporary directory and xdb files
// written into it with the xdb writer. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "test_files.h"
#include "xdb_writer.h"

namespace orvenlix::xdb::test {

namespace fs = std::filesystem;
namespace xt = orvenlix::xdb::testing;

// A test with its own scratch directory (tests/support's TempDir) and xdb files written
// into it.
class TempDirTest : public ::testing::Test {
protected:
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

    ::orvenlix::testing::TempDir temp_;
    const fs::path dir_ = temp_.path();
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
