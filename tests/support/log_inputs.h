// Inputs of the engine's and the console's reading tests: a log's gzip and zstd forms
// (whole, in several members or frames, damaged) and standard input read from a file.
// Test code only; header-only (users link zlib, libzstd and gtest). Compression failures
// are reported as test failures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvenlix::testing {

// `text` as one gzip member, with the optional header fields of `header` (none when null).
inline std::string gzip_member(const std::string& text, gz_header* header = nullptr, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (header) deflateSetHeader(&z, header);
    std::string buf(deflateBound(&z, text.size()) + 128, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    buf.resize(z.total_out);
    deflateEnd(&z);
    return buf;
}

// `text` as `members` gzip members one after the other.
inline std::string gzip(const std::string& text, int members) {
    std::string out;
    const std::size_t part = text.size() / static_cast<std::size_t>(members) + 1;
    for (std::size_t at = 0; at < text.size() || out.empty(); at += part) {
        out += gzip_member(text.substr(std::min(at, text.size()), part));
        if (text.empty()) break;
    }
    return out;
}

// `text` as `frames` zstd frames one after the other.
inline std::string zstd(const std::string& text, int frames) {
    std::string out;
    const std::size_t part = text.size() / static_cast<std::size_t>(frames) + 1;
    for (std::size_t at = 0; at < text.size(); at += part) {
        std::string piece = text.substr(at, part);
        std::string buf(ZSTD_compressBound(piece.size()), '\0');
        buf.resize(ZSTD_compress(buf.data(), buf.size(), piece.data(), piece.size(), 3));
        out += buf;
    }
    return out;
}

// Runs `body` with standard input read from `path`.
template <class Body>
void with_stdin(const std::filesystem::path& path, Body body) {
    std::fflush(stdin);
    const int saved = ::dup(STDIN_FILENO);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    ::dup2(::fileno(f), STDIN_FILENO);
    body();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    std::fclose(f);
}

// Compressed copies of `text` that no reader may accept, by file name: cut short, 64 bytes
// garbled in the middle, and a gzip header alone.
inline std::vector<std::pair<std::string, std::string>> damaged_archives(const std::string& text) {
    std::string gz = gzip(text, 1), zs = zstd(text, 1);
    std::string gz_bad = gz, zs_bad = zs;
    for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) gz_bad[i] = static_cast<char>(gz_bad[i] ^ 0x5A);
    for (std::size_t i = zs.size() / 2; i < zs.size() / 2 + 64; ++i) zs_bad[i] = static_cast<char>(zs_bad[i] ^ 0x5A);
    return {
        {"cut.gz", gz.substr(0, gz.size() - 100)},
        {"bad.gz", gz_bad},
        {"cut.zst", zs.substr(0, zs.size() - 100)},
        {"bad.zst", zs_bad},
        {"header.gz", gz.substr(0, 5)},
    };
}

}  // namespace orvenlix::testing
