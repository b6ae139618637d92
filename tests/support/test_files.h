// Scratch files for the tests: a temporary directory removed afterwards, and whole-file
// reads and writes. Test code only; any thread. Throws std::filesystem::filesystem_error when
// the directory cannot be made; read_file gives "" for a file that cannot be read.
#pragma once

#include <filesystem>
#include <string>

namespace orvenlix::testing {

// A fresh directory under the system temp directory, removed (with its contents) afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
// Replaces the file's bytes (creates it); failures are silent, as the tests then see them.
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace orvenlix::testing
