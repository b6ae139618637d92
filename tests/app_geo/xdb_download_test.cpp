#include "xdb_download.h"
#include "xdb_download_internal.h"

#include <gtest/gtest.h>

#include "geo_test_support.h"
#include "mirror_server.h"
#include "offline_geo.h"
#include "xdb_writer.h"

#include <sys/stat.h>

#include <atomic>
#include <cassert>
#include <mutex>
#include <map>
#include <thread>

namespace orvenlix {
namespace {

using geo_testing::read_file;
using geo_testing::TempDir;
using geo_testing::write_file;

namespace xt = xdb::testing;

std::string db_bytes(const xt::XdbLayout& layout) {
    const auto bytes = xt::build_xdb(layout);
    return std::string(bytes.begin(), bytes.end());
}

// A small usable database: 60 ranges in 60 buckets spread over the address space.
xt::XdbLayout small_layout(bool v6) {
    xt::XdbLayout layout;
    layout.ip_version = v6 ? 6 : 4;
    for (int i = 0; i < 60; ++i) {
        char start[64], end[64];
        if (v6) {
            std::snprintf(start, sizeof start, "%x::", 0x2400 + i * 16);
            std::snprintf(end, sizeof end, "%x:0:ffff:ffff:ffff:ffff:ffff:ffff", 0x2400 + i * 16);
        } else {
            std::snprintf(start, sizeof start, "%d.0.0.0", 1 + i * 4);
            std::snprintf(end, sizeof end, "%d.0.255.255", 1 + i * 4);
        }
        layout.ranges.push_back({start, end, "中国|广东省|广州市|电信|CN"});
    }
    return layout;
}

// A usable database of the family of exactly n bytes (its index ending at the file's end:
// filler ranges with long region texts make up the size), or the small one cut to n bytes.
std::string payload(std::size_t n, bool v6 = false) {
    static std::mutex mutex;  // the mirror's threads call it too
    static std::map<std::pair<std::size_t, bool>, std::string> made;
    const std::lock_guard lock(mutex);
    if (const auto it = made.find({n, v6}); it != made.end()) return it->second;
    xt::XdbLayout layout = small_layout(v6);
    std::string s = db_bytes(layout);
    const std::size_t entry = v6 ? 38 : 14;
    if (n > s.size() + entry) {
        // Ranges in buckets the small database leaves free, after its last one.
        std::size_t left = n - s.size();
        for (int i = 0; left > 0; ++i) {
            const std::size_t text = std::min<std::size_t>(60000, left - entry);
            char start[64], end[64];
            if (v6) {
                std::snprintf(start, sizeof start, "%x::", 0x3000 + i * 16);
                std::snprintf(end, sizeof end, "%x:0:ffff:ffff:ffff:ffff:ffff:ffff", 0x3000 + i * 16);
            } else {
                std::snprintf(start, sizeof start, "250.%d.0.0", i);
                std::snprintf(end, sizeof end, "250.%d.255.255", i);
            }
            std::string region = "填充|" + std::to_string(i) + "|";
            region += std::string(text - region.size(), 'x');
            layout.ranges.push_back({start, end, region});
            left -= entry + text;
            if (left > 0 && left < entry + 16) {  // too little for another range: shorten this one
                layout.ranges.back().region.resize(region.size() - (entry + 16 - left));
                left = entry + 16;
            }
        }
        s = db_bytes(layout);
        // The writer may lay out a little more or less than counted: the last text makes it up.
        for (int tries = 0; tries < 4 && s.size() != n; ++tries) {
            std::string& last = layout.ranges.back().region;
            last.resize(last.size() + n - s.size());
            s = db_bytes(layout);
        }
    }
    assert(n <= s.size());
    s.resize(n);
    made.emplace(std::pair{n, v6}, s);
    return s;
}

// The mirrors of tests/support, serving the databases above: one of 1,100,000 bytes, or
// `n` bytes.
struct MirrorServer : orvenlix::testing::MirrorServer {
    MirrorServer()
        : orvenlix::testing::MirrorServer([](std::size_t n, bool v6) { return payload(n == 0 ? 1100000 : n, v6); }) {}
};

struct Report {
    std::int64_t done, total;
    std::string text;
    bool operator==(const Report&) const = default;
};

class Download : public ::testing::Test {
protected:
    MirrorServer server;
    TempDir dir;
    std::vector<Report> reports;
    ProgressCallback progress = [this](std::int64_t d, std::int64_t t, const std::string& s) {
        reports.push_back({d, t, s});
    };
    DownloadOptions options(std::vector<std::pair<std::string, std::string>> mirrors) {
        DownloadOptions o;
        for (auto& [label, path] : mirrors) o.mirrors.push_back({label, server.url(path)});
        o.clock = [] { return std::int64_t{1700000000}; };
        return o;
    }
    std::filesystem::path target() const { return dir / XDB_V4_NAME; }
    std::filesystem::path part() const { return dir / (std::string(XDB_V4_NAME) + ".part"); }
    std::filesystem::path meta() const { return dir / META_NAME; }
};

TEST_F(Download, FailedMirrorIsSkippedAndTheNextInstalls) {
    write_file(target(), "old database");
    const auto got =
        download_xdb(dir.path(), XdbFamily::v4, progress, {},
                     options({{"jsDelivr CDN", "/missing/{name}"}, {"jsDelivr Fastly", "/ok/1000000/{name}"}}));
    EXPECT_EQ(got, target());
    EXPECT_EQ(read_file(target()), payload(1000000));  // exactly 1,000,000 bytes are accepted
    EXPECT_FALSE(std::filesystem::exists(part()));
    const std::string dl = "从 jsDelivr Fastly 下载中…";
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0, "正在连接 jsDelivr CDN …"},
                                            {0, 0, "正在连接 jsDelivr Fastly …"},
                                            {262144, 1000000, dl},
                                            {524288, 1000000, dl},
                                            {786432, 1000000, dl},
                                            {1000000, 1000000, dl},
                                            {1000000, 1000000, "下载完成（jsDelivr Fastly）"}}));
    EXPECT_EQ(read_file(meta()),
              "{\n  \"v4\": {\n    \"downloaded_at\": 1700000000,\n    \"source\": \"jsDelivr Fastly\",\n"
              "    \"size\": 1000000\n  }\n}");
}

TEST_F(Download, EveryMirrorFailing) {
    write_file(target(), "old database");
    write_file(meta(), R"({"v4": {"downloaded_at": 1, "source": "x", "size": 2}})");
    struct Case {
        std::string path;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"/missing/{name}", "M: HTTP 404"},
        {"/ok/999999/{name}", "M: 文件过小（999999 字节），可能不是有效的 xdb"},
        {"/broken/{name}", "M: "},  // the client's own text for a broken-off body
        {"/tofile/{name}", "M: "},  // a redirect off http(s) is refused
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        try {
            download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"M", cases[i].path}}));
            FAIL() << "expected GeoError";
        } catch (const GeoError& e) {
            const std::string want = "所有镜像均下载失败，最后一个错误：" + cases[i].error_prefix;
            EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
            if (cases[i].error_prefix == "M: ") {
                EXPECT_GT(std::string(e.what()).size(), want.size());
            }
        }
        EXPECT_FALSE(std::filesystem::exists(part()));
        EXPECT_EQ(read_file(target()), "old database");
    }
    // Five failing mirrors: the message names the fifth.
    try {
        download_xdb(dir.path(), XdbFamily::v4, progress, {},
                     options({{"jsDelivr CDN", "/missing/{name}"},
                              {"jsDelivr Fastly", "/ok/10/{name}"},
                              {"Statically CDN", "/broken/{name}"},
                              {"GitHub Raw", "/tofile/{name}"},
                              {"Gitee 镜像", "/missing/{name}"}}));
        FAIL() << "expected GeoError";
    } catch (const GeoError& e) {
        EXPECT_EQ(std::string(e.what()), "所有镜像均下载失败，最后一个错误：Gitee 镜像: HTTP 404");
    }
    EXPECT_EQ(reports.back(), (Report{0, 0, "正在连接 Gitee 镜像 …"}));
    // A mirror named by its address template (one the user gave) shows the address asked.
    try {
        download_xdb(dir.path(), XdbFamily::v4, progress, {},
                     options({{"https://m.example/d/{name}", "/missing/{name}"}}));
        FAIL() << "expected GeoError";
    } catch (const GeoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "所有镜像均下载失败，最后一个错误：https://m.example/d/ip2region_v4.xdb: HTTP 404");
    }
    EXPECT_EQ(reports.back(), (Report{0, 0, "正在连接 https://m.example/d/ip2region_v4.xdb …"}));
    EXPECT_EQ(read_file(meta()), R"({"v4": {"downloaded_at": 1, "source": "x", "size": 2}})");
}

TEST_F(Download, NoContentLengthAndRedirects) {
    download_xdb(dir.path(), XdbFamily::v4, progress, {}, options({{"C", "/chunked/1200000/{name}"}}));
    EXPECT_EQ(read_file(target()).size(), 1200000u);
    ASSERT_EQ(reports.size(), 7u);  // connect, five blocks, done
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(reports[i].total, 0) << i;
    EXPECT_EQ(reports[5].done, 1200000);
    EXPECT_EQ(reports.back(), (Report{1200000, 1200000, "下载完成（C）"}));

    // http -> http redirect of a plain-http (loopback) mirror is followed
    download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"R", "/hop/{name}"}}));
    EXPECT_EQ(read_file(target()), payload(1000000));
    EXPECT_EQ(_load_meta(dir.path()).install(XdbFamily::v4)->source, "R");
}

TEST(DownloadProtocols, HttpsNeverDowngrades) {
    EXPECT_EQ(download_protocols("https://cdn.example/x"), "https");
    EXPECT_EQ(download_protocols("HTTPS://cdn.example/x"), "https");
    EXPECT_EQ(download_protocols("http://127.0.0.1:8080/x"), "http,https");
    EXPECT_EQ(download_protocols("ftp://host/x"), std::nullopt);
    EXPECT_EQ(download_protocols("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(download_protocols("no-scheme"), std::nullopt);
    for (const XdbMirror& m : XDB_MIRRORS) EXPECT_EQ(download_protocols(m.url_template), "https") << m.label;
}

TEST_F(Download, CancelRemovesPartKeepsOldDatabaseAndMetadata) {
    write_file(target(), "old database");
    const std::string old_meta = "{\n  \"v4\": {}\n}";
    write_file(meta(), old_meta);
    int blocks = 0;
    EXPECT_THROW(
        download_xdb(
            dir.path(), XdbFamily::v4, [&](std::int64_t, std::int64_t t, const std::string&) { blocks += t > 0; },
            [&] { return blocks >= 1; }, options({{"A", "/ok/2000000/{name}"}, {"B", "/ok/2000000/{name}"}})),
        Canceled);
    EXPECT_EQ(blocks, 1);  // stopped before the second block; mirror B never asked
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_EQ(read_file(target()), "old database");
    EXPECT_EQ(read_file(meta()), old_meta);

    EXPECT_THROW(download_xdb(
                     dir.path(), XdbFamily::v4, {}, [] { return true; }, options({{"A", "/ok/2000000/{name}"}})),
                 Canceled);
    EXPECT_FALSE(std::filesystem::exists(part()));
}

// Two updates of one data directory at once: the second is refused while the first runs,
// and what is installed is one whole download with the metadata of that download.
TEST_F(Download, SecondUpdateOfTheDirectoryIsRefusedWhileOneRuns) {
    std::atomic<bool> first_started{false};
    std::thread first([&] {
        download_xdb(
            dir.path(), XdbFamily::v4, [&](std::int64_t, std::int64_t, const std::string&) { first_started = true; },
            {}, options({{"Slow", "/slow/{name}"}}));
    });
    while (!first_started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    try {
        download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"Other", "/ok/1500000/{name}"}}));
        ADD_FAILURE() << "a second update ran beside the first";
    } catch (const GeoError& e) {
        EXPECT_NE(std::string(e.what()).find("另一个离线库更新正在进行"), std::string::npos) << e.what();
    }
    first.join();
    const std::string installed = read_file(target());
    EXPECT_EQ(installed, payload(1100000));
    const auto install = _load_meta(dir.path()).install(XdbFamily::v4);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->source, "Slow");
    EXPECT_EQ(install->size, static_cast<std::int64_t>(installed.size()));
    // Once it is over, the next update runs.
    download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"Other", "/ok/1500000/{name}"}}));
    EXPECT_EQ(read_file(target()), payload(1500000));
    EXPECT_EQ(_load_meta(dir.path()).install(XdbFamily::v4)->source, "Other");
}

// A body past the database's end, past the cap, or longer than the deadline is given up;
// the next mirror is tried and nothing of the bad answer stays.
TEST_F(Download, OverlongEndlessAndSlowBodiesAreGivenUp) {
    server.bodies["tail"] = payload(1200000) + std::string(300000, '\0');
    struct Case {
        const char* path;
        std::int64_t max_bytes;
        std::chrono::milliseconds deadline;
        const char* said;
    };
    const Case cases[] = {
        {"/body/tail/{name}", XDB_MAX_BYTES, std::chrono::minutes(1), "超出数据库末尾（第 1200014 字节之后）"},
        {"/endless/{name}", 3000000, std::chrono::minutes(1), "超过 3000000 字节的上限"},
        {"/ok/1200000/{name}", 1100000, std::chrono::minutes(1), "超过 1100000 字节的上限"},
        {"/drip/{name}", XDB_MAX_BYTES, std::chrono::milliseconds(700),
         "Bad: 速度过慢或长时间无响应，已放弃（curl 28）"},
    };
    for (const Case& c : cases) {
        auto o = options({{"Bad", c.path}});
        o.max_bytes = c.max_bytes;
        o.deadline = c.deadline;
        const auto start = std::chrono::steady_clock::now();
        try {
            download_xdb(dir.path(), XdbFamily::v4, {}, {}, o);
            ADD_FAILURE() << c.path << " was installed";
        } catch (const GeoError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.path << ": " << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
        EXPECT_FALSE(std::filesystem::exists(target())) << c.path;
        EXPECT_FALSE(std::filesystem::exists(part())) << c.path;
    }
    auto o = options({{"Bad", "/body/tail/{name}"}, {"Good", "/ok/1200000/{name}"}});
    EXPECT_EQ(download_xdb(dir.path(), XdbFamily::v4, {}, {}, o), target());
    EXPECT_EQ(read_file(target()), payload(1200000));
}

// A metadata file or database path that is not a regular file is refused before anything is
// downloaded (opening a FIFO would block for ever).
TEST_F(Download, NonRegularFilesInTheDataDirectoryAreRefused) {
    ASSERT_EQ(::mkfifo(meta().c_str(), 0600), 0);
    try {
        download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"A", "/ok/1000000/{name}"}}));
        ADD_FAILURE() << "installed beside a FIFO";
    } catch (const GeoError& e) {
        EXPECT_NE(std::string(e.what()).find("不是普通文件"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(target()));
    std::filesystem::remove(meta());
    std::filesystem::create_directory(target());
    EXPECT_THROW(download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"A", "/ok/1000000/{name}"}})), GeoError);
}

TEST_F(Download, MetadataKeepsMemberOrderAndOtherNames) {
    write_file(meta(),
               "{\n  \"v6\": {\"downloaded_at\": 5, \"source\": \"Gitee 镜像\", \"size\": 7},\n"
               "  \"v4\": {\"downloaded_at\": 1, \"source\": \"x\", \"size\": 2}\n}");
    download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"Gitee 镜像", "/ok/1000000/{name}"}}));
    EXPECT_EQ(read_file(meta()),
              "{\n  \"v6\": {\n    \"downloaded_at\": 5,\n    \"source\": \"Gitee 镜像\",\n    \"size\": 7\n  },\n"
              "  \"v4\": {\n    \"downloaded_at\": 1700000000,\n    \"source\": \"Gitee 镜像\",\n"
              "    \"size\": 1000000\n  }\n}");

    EXPECT_EQ(download_xdb(dir.path(), XdbFamily::v6, {}, {}, options({{"A", "/ok/1000000/{name}"}})),
              dir / XDB_V6_NAME);
    const XdbMeta m = _load_meta(dir.path());
    std::vector<std::string> keys;
    for (const auto& [k, v] : meta_json(m).items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v6", "v4"}));
    EXPECT_EQ(m.install(XdbFamily::v6), (XdbMeta::Install{1700000000, "A", 1000000}));

    // A member written for the first time goes at the end; one of another name stays.
    write_file(meta(), R"({"other": [1, "x"]})");
    download_xdb(dir.path(), XdbFamily::v6, {}, {}, options({{"A", "/ok/1000001/{name}"}}));
    download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"B", "/ok/1000000/{name}"}}));
    keys.clear();
    const XdbMeta fresh = _load_meta(dir.path());
    for (const auto& [k, v] : meta_json(fresh).items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"other", "v6", "v4"}));
    EXPECT_EQ(meta_json(fresh)["other"].dump(), R"([1,"x"])");
    EXPECT_EQ(fresh.install(XdbFamily::v6)->size, 1000001);
}

TEST_F(Download, BrokenOrUnwritableMetadata) {
    for (const std::string bad : {"{not json", "[1, 2]"}) {
        write_file(meta(), bad);
        EXPECT_TRUE(_load_meta(dir.path()).empty());
        download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"A", "/ok/1000000/{name}"}}));
        const auto m = _load_meta(dir.path());
        ASSERT_EQ(meta_json(m).size(), 1u);
        EXPECT_EQ(meta_json(m).begin().key(), "v4");
    }
    // A metadata file that cannot be replaced (the name is taken by a directory in the
    // way of the temporary file) never fails the download.
    std::filesystem::create_directory(dir / (std::string(META_NAME) + ".tmp"));
    std::filesystem::create_directory(dir / (std::string(META_NAME) + ".tmp") / "x");
    EXPECT_EQ(download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"A", "/ok/1000000/{name}"}})), target());
}

// Bodies of a plausible size that are no usable database of the family asked for: each is
// an error naming the mirror, and the old database and metadata stay.
TEST_F(Download, BadBodiesAreNeverInstalled) {
    xt::XdbLayout nul_regions;  // a well-formed file whose regions are NUL bytes
    nul_regions.ranges = {{"0.0.0.0", "255.255.255.255", std::string(12, '\0')}};
    xt::XdbLayout header_only;  // a valid header over an empty index
    std::string html = "<!DOCTYPE html><html><body>503 Service Unavailable</body></html>";
    while (html.size() < 1200000) html += html;
    std::string scrambled = payload(1000000);  // the index pointing outside the file
    for (std::size_t i = 256; i < 256 + 524288; i += 8) scrambled[i + 3] = '\x7f';
    server.bodies = {
        {"html", html},
        {"zeros", std::string(1000000, '\0')},
        {"v6", payload(1000000, true)},
        {"nul", db_bytes(nul_regions) + std::string(600000, 'x')},
        {"empty", db_bytes(header_only) + std::string(600000, 'x')},
        {"scrambled", scrambled},
    };
    const std::string old_meta = R"({"v4": {"downloaded_at": 1, "source": "x", "size": 2}})";
    write_file(target(), "old database");
    write_file(meta(), old_meta);
    for (const auto& [key, body] : server.bodies) {
        SCOPED_TRACE(key);
        try {
            download_xdb(dir.path(), XdbFamily::v4, {}, {}, options({{"Bad Mirror", "/body/" + key + "/{name}"}}));
            ADD_FAILURE() << "installed";
        } catch (const GeoError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("所有镜像均下载失败，最后一个错误：Bad Mirror: 下载的文件不是有效的 xdb（") ||
                        what.starts_with("所有镜像均下载失败，最后一个错误：Bad Mirror: 镜像发送的数据超出数据库末尾"))
                << what;
        }
        EXPECT_EQ(read_file(target()), "old database");
        EXPECT_EQ(read_file(meta()), old_meta);
        EXPECT_FALSE(std::filesystem::exists(part()));
    }
    // The IPv6 file is right for "v6", and a bad first mirror does not stop a good second one.
    EXPECT_EQ(download_xdb(dir.path(), XdbFamily::v6, {}, {},
                           options({{"A", "/body/html/{name}"}, {"B", "/body/v6/{name}"}})),
              dir / XDB_V6_NAME);
}

// A downloaded file is installed only when the region texts it answers are well-formed
// UTF-8 without control characters.
TEST_F(Download, RegionTextsMustBeCleanUtf8) {
    const struct {
        const char* name;
        std::string region;
        bool clean;
    } cases[] = {
        {"plain", "中国|0|广东省|深圳市|电信", true}, {"four-byte", "\xF0\x9F\x98\x80|0|0|0|0", true},
        {"control", "中国\x01|0|0|0|0", false},       {"surrogate", "\xED\xA0\x80|0|0|0|0", false},
        {"overlong", "\xE0\x80\xAF|0|0|0|0", false},  {"past U+10FFFF", "\xF4\x90\x80\x80|0|0|0|0", false},
        {"cut", "\xE4\xB8|0|0|0|0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xt::XdbLayout layout;
        layout.ranges = {{"0.0.0.0", "255.255.255.255", c.region}};
        write_file(target(), db_bytes(layout));
        EXPECT_EQ(detail::check_xdb(target(), XdbFamily::v4).empty(), c.clean)
            << detail::check_xdb(target(), XdbFamily::v4);
    }
}

// A mirror that drips bytes is given up once its speed stays under the floor for the stall
// time; one that never answers can be cancelled at once.
TEST_F(Download, DrippingMirrorIsGivenUpAndHangingOneCancelled) {
    auto o = options({{"Drip", "/drip/{name}"}, {"Good", "/ok/1000000/{name}"}});
    o.stall_time = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download_xdb(dir.path(), XdbFamily::v4, progress, {}, o), target());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(_load_meta(dir.path()).install(XdbFamily::v4)->source, "Good");

    write_file(target(), "old database");
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_THROW(download_xdb(
                     dir.path(), XdbFamily::v4, {}, [&] { return stop.load(); }, options({{"Hang", "/hang/{name}"}})),
                 Canceled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1) + std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(target()), "old database");
}

TEST(UserMirrors, TemplatesAndSchemes) {
    const auto m = user_mirrors(
        {"https://mirror.example/xdb/{name}?raw=1", "http://10.0.0.5/ip2region", "https://files.example/data/"});
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].url_template, "https://mirror.example/xdb/{name}?raw=1");
    EXPECT_EQ(m[1].url_template, "http://10.0.0.5/ip2region/{name}");
    EXPECT_EQ(m[2].url_template, "https://files.example/data/{name}");
    EXPECT_EQ(m[1].label, "http://10.0.0.5/ip2region");
    EXPECT_THROW(user_mirrors({"ftp://files.example/x"}), GeoError);
    EXPECT_THROW(user_mirrors({"/local/path"}), GeoError);
}

TEST(Metadata, DeepOrHugeFilesReadAsEmpty) {
    TempDir dir;
    for (const std::size_t depth : {65u, 200000u}) {
        write_file(dir / META_NAME, std::string(depth, '[') + std::string(depth, ']'));
        EXPECT_TRUE(_load_meta(dir.path()).empty()) << depth;
    }
    write_file(dir / META_NAME, "{\"v4\": {\"source\": \"" + std::string(2 << 20, 'x') + "\"}}");
    EXPECT_TRUE(_load_meta(dir.path()).empty());
    write_file(dir / META_NAME, R"({"v4": {"a": [[["deep enough"]]]}})");
    EXPECT_EQ(meta_json(_load_meta(dir.path()))["v4"]["a"][0][0][0], "deep enough");
}

// Members written by hand or by another version: a field of another type reads as its
// default, a member that is no object as no install; recording one keeps the others as written.
TEST(Metadata, InstallsReadFromOddMembers) {
    TempDir dir;
    write_file(dir / META_NAME, R"({"v4": {"downloaded_at": "soon", "source": 7, "size": 12}, "v6": [1]})");
    XdbMeta meta = _load_meta(dir.path());
    EXPECT_EQ(meta.install(XdbFamily::v4), (XdbMeta::Install{0, "", 12}));
    EXPECT_EQ(meta.install(XdbFamily::v6), std::nullopt);
    meta.set_install(XdbFamily::v6, {5, "M", 9});
    EXPECT_EQ(meta.text(),
              "{\n  \"v4\": {\n    \"downloaded_at\": \"soon\",\n    \"source\": 7,\n    \"size\": 12\n  },\n"
              "  \"v6\": {\n    \"downloaded_at\": 5,\n    \"source\": \"M\",\n    \"size\": 9\n  }\n}");
    EXPECT_TRUE(XdbMeta().empty());
    EXPECT_EQ(XdbMeta(meta), meta);
}

TEST_F(Download, DataDirectoryThatCannotBeMade) {
    write_file(dir / "file", "x");
    EXPECT_THROW(download_xdb(dir / "file/data", XdbFamily::v4, {}, {}, options({{"A", "/ok/1000000/{name}"}})),
                 std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace orvenlix
