// The two gzip inflaters (ISA-L where built in, zlib) read the same bytes to the same text
// and fail on the same damaged or truncated bytes with the same message and offset.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_cc/input/gzip_inflate.h"
#include "app_cc/input/input_source.h"
#include "app_cc/input/input_source_internal.h"
#include "log_inputs.h"
#include "test_util.h"

namespace orvenlix {
namespace {

using detail::GzipEngine;

// A member with every optional header field (extra, name, comment, header CRC).
std::string gzip_with_header_fields(const std::string& text) {
    std::string extra = "AB\x04\x00wxyz", name = "access.log", comment = "rotated";
    gz_header h{};
    h.extra = reinterpret_cast<Bytef*>(extra.data());
    h.extra_len = static_cast<uInt>(extra.size());
    h.name = reinterpret_cast<Bytef*>(name.data());
    h.comment = reinterpret_cast<Bytef*>(comment.data());
    h.hcrc = 1;
    return testing::gzip_member(text, &h, 9);
}

struct Outcome {
    std::string text;
    std::optional<std::pair<std::string, std::uint64_t>> error;  // message, offset
};

Outcome read_all(InputSource& src, GzipEngine engine, std::size_t chunk) {
    detail::InputSourceSeam::use_gzip_engine(src, engine);
    Outcome o;
    std::string buf(chunk, '\0');
    try {
        while (std::size_t got = src.read(buf.data(), buf.size())) o.text.append(buf, 0, got);
    } catch (const InputError& e) {
        o.error.emplace(e.what(), e.offset());
    }
    return o;
}

// The inputs: whole files in one or several members, members with header fields, and
// damaged forms of them (cut anywhere, bytes flipped anywhere, bytes after a member).
std::vector<std::pair<std::string, std::string>> inputs() {
    const std::string text = test::varied_log(6000);
    const std::string one = testing::gzip(text, 1), three = testing::gzip(text, 3);
    const std::string fields = gzip_with_header_fields(text.substr(0, 50000));
    std::vector<std::pair<std::string, std::string>> v = {
        {"one member", one},
        {"three members", three},
        {"an empty member between two", testing::gzip(text.substr(0, 999), 1) + testing::gzip("", 1) + one},
        {"header fields", fields + one},
        {"garbage after a member", one + "garbage"},
        {"zeros after a member", one + std::string(512, '\0')},
        {"a lone magic after a member", one + "\x1f\x8b"},
        {"method not deflate",
         [&] {
             std::string s = one;
             s[2] = 7;
             return s;
         }()},
        {"reserved flag bits",
         [&] {
             std::string s = one;
             s[3] = static_cast<char>(0xE0);
             return s;
         }()},
    };
    for (std::size_t cut : {std::size_t{3}, std::size_t{10}, std::size_t{11}, one.size() / 3, one.size() - 8,
                            one.size() - 4, one.size() - 1})
        v.emplace_back("cut at " + std::to_string(cut), one.substr(0, cut));
    for (std::size_t cut : {std::size_t{12}, std::size_t{20}, std::size_t{25}, fields.size() - 3})
        v.emplace_back("header fields cut at " + std::to_string(cut), fields.substr(0, cut));
    for (int k = 0; k < 24; ++k) {
        const std::string& base = k % 3 == 0 ? three : one;
        std::string s = base;
        const std::size_t at = 10 + (base.size() - 11) * static_cast<std::size_t>(k) / 23;
        s[at] = static_cast<char>(s[at] ^ (1 << (k % 8)));
        v.emplace_back("bit flipped at " + std::to_string(at) + (k % 3 == 0 ? " (three members)" : ""), s);
    }
    for (std::size_t at : {std::size_t{14}, std::size_t{16}, std::size_t{30}, fields.size() - 2}) {
        std::string s = fields + one;
        s[at] = static_cast<char>(s[at] ^ 0x21);
        v.emplace_back("header fields flipped at " + std::to_string(at), s);
    }
    return v;
}

TEST(GzipInflaters, SameTextAndSameErrorsOnTheSameBytes) {
    if (!detail::gzip_has_isal()) GTEST_SKIP() << "built without ISA-L: zlib is the only inflater";
    test::TempDir dir;
    int damaged = 0;
    for (const auto& [what, bytes] : inputs()) {
        const std::string path = (dir / "in.gz").string();
        test::write_file(path, bytes);
        for (std::size_t chunk : {std::size_t{777}, std::size_t{1} << 20}) {
            InputSource zm("in.gz", bytes), im("in.gz", bytes), zf(path), isf(path);
            const Outcome want = read_all(zm, GzipEngine::zlib, chunk);
            const Outcome mem = read_all(im, GzipEngine::fastest, chunk);
            const Outcome file = read_all(isf, GzipEngine::fastest, chunk);
            const Outcome zfile = read_all(zf, GzipEngine::zlib, chunk);
            // (what comes before a fault may differ: the run stops there and shows nothing)
            if (!want.error) {
                EXPECT_TRUE(mem.text == want.text && file.text == want.text) << what;
            }
            EXPECT_EQ(mem.error, want.error) << what << ", chunk " << chunk;
            EXPECT_EQ(file.error, zfile.error) << what << ", chunk " << chunk;
            if (want.error) {
                EXPECT_NE(want.error->first.find("in.gz: "), std::string::npos) << what;
                EXPECT_LE(want.error->second, bytes.size()) << what;
            }
            damaged += want.error ? 1 : 0;
        }
    }
    EXPECT_GT(damaged, 40);  // the table above really holds damaged inputs
}

// A descriptor handed in part-way through a file counts offsets from where it stood; from
// a pipe the bytes cannot be read again, and the fault is still reported.
TEST(GzipInflaters, DescriptorsPartWayAndPipes) {
    if (!detail::gzip_has_isal()) GTEST_SKIP() << "built without ISA-L: zlib is the only inflater";
    const std::string one = testing::gzip(test::varied_log(3000), 1);
    std::string bad = one;
    bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
    InputSource mem("bad.gz", bad);
    const Outcome want = read_all(mem, GzipEngine::zlib, 1 << 16);
    ASSERT_TRUE(want.error.has_value());

    test::TempDir dir;
    test::write_file(dir / "bad.gz", "JUNK!" + bad);
    const int fd = ::open((dir / "bad.gz").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    InputSource part(fd, "bad.gz", true);
    EXPECT_EQ(read_all(part, GzipEngine::fastest, 1 << 16).error, want.error);

    // From a pipe: a fault in the deflate data is reported near where zlib reports it; one
    // in a member's header or trailer exactly there.
    auto from_pipe = [](const std::string& bytes) {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t k = ::write(p[1], bytes.data() + at, bytes.size() - at);
                if (k <= 0) break;
                at += static_cast<std::size_t>(k);
            }
            ::close(p[1]);
        });
        InputSource pipe(p[0], "bad.gz", true);
        const Outcome o = read_all(pipe, GzipEngine::fastest, 1 << 16);
        char rest[4096];
        while (::read(p[0], rest, sizeof rest) > 0) {}
        writer.join();
        return o;
    };
    const Outcome o = from_pipe(bad);
    ASSERT_TRUE(o.error.has_value());
    EXPECT_NE(o.error->first.find("bad.gz: damaged gzip data at offset "), std::string::npos);
    EXPECT_LE(o.error->second, bad.size());
    // (a wrong CRC in members of several lengths: the trailer's bytes reach the inflater
    // in its bit buffer or not, depending on where the data ends)
    for (int lines : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233}) {
        std::string s = testing::gzip(test::varied_log(lines), 1);
        s[s.size() - 8] = static_cast<char>(s[s.size() - 8] ^ 0x01);
        InputSource z("bad.gz", s);
        EXPECT_EQ(from_pipe(s).error, read_all(z, GzipEngine::zlib, 1 << 16).error) << lines << " lines";
    }
    const std::string two = one + one;
    for (std::size_t at : {one.size() - 8, one.size() - 7, one.size() - 6, one.size() - 5, one.size() - 3, one.size(),
                           one.size() + 1, one.size() + 2, one.size() + 3}) {
        std::string s = two;
        s[at] = static_cast<char>(s[at] ^ 0x40);
        InputSource z("bad.gz", s);
        EXPECT_EQ(from_pipe(s).error, read_all(z, GzipEngine::zlib, 1 << 16).error) << "byte " << at;
    }
}

}  // namespace
}  // namespace orvenlix
