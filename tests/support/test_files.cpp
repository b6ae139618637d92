/*
 * Backs the scratch-file helpers. TempDir names a fresh directory from two random_device draws and
 * creates it, and its destructor removes the whole tree while ignoring errors. The file helpers
 * read a whole file, or truncate and rewrite it, in binary mode.
 */
#include "test_files.h"

#include <fstream>
#include <iterator>
#include <random>

namespace orvenlix::testing {

TempDir::TempDir() {
    std::random_device rd;
    path_ =
        std::filesystem::temp_directory_path() / ("orvenlix-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace orvenlix::testing
