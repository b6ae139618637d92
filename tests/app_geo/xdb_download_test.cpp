#include "xdb_download.h"

#include <gtest/gtest.h>

#include "geo_test_support.h"
#include "offline_geo.h"

namespace orvenlix {
namespace {

using geo_testing::LocalServer;
using geo_testing::read_file;
using geo_testing::TempDir;
using geo_testing::write_file;

std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// File servers on 127.0.0.1 that misbehave in the ways mirrors do.
class MirrorServer {
public:
    MirrorServer() {
        auto& s = srv_.server;
        s.Get(R"(/ok/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(payload(std::stoul(req.matches[1].str())), "application/octet-stream");
        });
        s.Get(R"(/missing/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get(R"(/broken/.*)", [](const httplib::Request&, httplib::Response& res) {
            // announces 2,000,000 bytes, sends 300,000 and hangs up
            res.set_content_provider(2000000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 300000) return false;
                                         const std::string part = payload(100000);
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        s.Get(R"(/chunked/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1].str());
            res.set_chunked_content_provider("application/octet-stream", [n](size_t offset, httplib::DataSink& sink) {
                if (offset >= n) {
                    sink.done();
                    return true;
                }
                const std::string part = payload(std::min<std::size_t>(100000, n - offset));
                sink.write(part.data(), part.size());
                return true;
            });
        });
        s.Get(R"(/hop/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(srv_.url("/ok/1000000/" + req.matches[1].str()));
        });
        s.Get(R"(/tofile/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        srv_.start();
    }
    std::string url(const std::string& path) const { return srv_.url(path); }

private:
    LocalServer srv_;
};

struct Report {
    std::int64_t done, total;
    std::string text;
    bool operator==(const Report&) const = default;
};

class DownloadTest : public ::testing::Test {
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

TEST_F(DownloadTest, FailedMirrorIsSkippedAndTheNextInstalls) {
    write_file(target(), "old database");
    const auto got = download_xdb(dir.path(), "v4", progress, {},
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

TEST_F(DownloadTest, EveryMirrorFailing) {
    write_file(target(), "old database");
    write_file(meta(), R"({"v4": {"downloaded_at": 1, "source": "x", "size": 2}})");
    struct Case {
        std::string path;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"/missing/{name}", "M: HTTP 404"},
        {"/ok/999999/{name}", "M: 文件过小（999999 字节），可能不是有效的 xdb"},
        {"/broken/{name}", "M: "},   // the client's own text for a broken-off body
        {"/tofile/{name}", "M: "},   // a redirect off http(s) is refused
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        try {
            download_xdb(dir.path(), "v4", {}, {}, options({{"M", cases[i].path}}));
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
        download_xdb(dir.path(), "v4", progress, {},
                     options({{"jsDelivr CDN", "/missing/{name}"}, {"jsDelivr Fastly", "/ok/10/{name}"},
                              {"Statically CDN", "/broken/{name}"}, {"GitHub Raw", "/tofile/{name}"},
                              {"Gitee 镜像", "/missing/{name}"}}));
        FAIL() << "expected GeoError";
    } catch (const GeoError& e) {
        EXPECT_EQ(std::string(e.what()), "所有镜像均下载失败，最后一个错误：Gitee 镜像: HTTP 404");
    }
    EXPECT_EQ(reports.back(), (Report{0, 0, "正在连接 Gitee 镜像 …"}));
    EXPECT_EQ(read_file(meta()), R"({"v4": {"downloaded_at": 1, "source": "x", "size": 2}})");
}

TEST_F(DownloadTest, NoContentLengthAndRedirects) {
    download_xdb(dir.path(), "v4", progress, {}, options({{"C", "/chunked/1200000/{name}"}}));
    EXPECT_EQ(read_file(target()).size(), 1200000u);
    ASSERT_EQ(reports.size(), 7u);  // connect, five blocks, done
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(reports[i].total, 0) << i;
    EXPECT_EQ(reports[5].done, 1200000);
    EXPECT_EQ(reports.back(), (Report{1200000, 1200000, "下载完成（C）"}));

    // http -> http redirect of a plain-http (loopback) mirror is followed
    download_xdb(dir.path(), "v4", {}, {}, options({{"R", "/hop/{name}"}}));
    EXPECT_EQ(read_file(target()), payload(1000000));
    EXPECT_EQ(_load_meta(dir.path())["v4"]["source"], "R");
}

TEST(DownloadProtocolsTest, HttpsNeverDowngrades) {
    EXPECT_EQ(download_protocols("https://cdn.example/x"), "https");
    EXPECT_EQ(download_protocols("HTTPS://cdn.example/x"), "https");
    EXPECT_EQ(download_protocols("http://127.0.0.1:8080/x"), "http,https");
    EXPECT_EQ(download_protocols("ftp://host/x"), std::nullopt);
    EXPECT_EQ(download_protocols("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(download_protocols("no-scheme"), std::nullopt);
    for (const XdbMirror& m : XDB_MIRRORS) EXPECT_EQ(download_protocols(m.url_template), "https") << m.label;
}

TEST_F(DownloadTest, CancelLeavesPartOldDatabaseAndMetadata) {
    write_file(target(), "old database");
    const std::string old_meta = "{\n  \"v4\": {}\n}";
    write_file(meta(), old_meta);
    int blocks = 0;
    EXPECT_THROW(download_xdb(dir.path(), "v4",
                              [&](std::int64_t, std::int64_t t, const std::string&) { blocks += t > 0; },
                              [&] { return blocks >= 1; },
                              options({{"A", "/ok/2000000/{name}"}, {"B", "/ok/2000000/{name}"}})),
                 Canceled);
    EXPECT_EQ(blocks, 1);  // stopped before the second block; mirror B never asked
    EXPECT_EQ(read_file(part()), payload(262144));
    EXPECT_EQ(read_file(target()), "old database");
    EXPECT_EQ(read_file(meta()), old_meta);

    // A cancel check true from the start still leaves an (empty) part file.
    std::filesystem::remove(part());
    EXPECT_THROW(download_xdb(dir.path(), "v4", {}, [] { return true; }, options({{"A", "/ok/2000000/{name}"}})),
                 Canceled);
    EXPECT_EQ(std::filesystem::file_size(part()), 0u);
}

TEST_F(DownloadTest, MetadataKeepsMemberOrderAndOtherNames) {
    write_file(meta(), "{\n  \"v6\": {\"downloaded_at\": 5, \"source\": \"Gitee 镜像\", \"size\": 7},\n"
                       "  \"v4\": {\"downloaded_at\": 1, \"source\": \"x\", \"size\": 2}\n}");
    download_xdb(dir.path(), "v4", {}, {}, options({{"Gitee 镜像", "/ok/1000000/{name}"}}));
    EXPECT_EQ(read_file(meta()),
              "{\n  \"v6\": {\n    \"downloaded_at\": 5,\n    \"source\": \"Gitee 镜像\",\n    \"size\": 7\n  },\n"
              "  \"v4\": {\n    \"downloaded_at\": 1700000000,\n    \"source\": \"Gitee 镜像\",\n"
              "    \"size\": 1000000\n  }\n}");

    EXPECT_EQ(download_xdb(dir.path(), "v6", {}, {}, options({{"A", "/ok/1000000/{name}"}})), dir / XDB_V6_NAME);
    EXPECT_EQ(download_xdb(dir.path(), "odd", {}, {}, options({{"A", "/ok/1000001/{name}"}})), dir / XDB_V6_NAME);
    const auto m = _load_meta(dir.path());
    std::vector<std::string> keys;
    for (const auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v6", "v4", "odd"}));
    EXPECT_EQ(m["odd"]["size"], 1000001);
    EXPECT_EQ(m["v6"]["source"], "A");
}

TEST_F(DownloadTest, BrokenOrUnwritableMetadata) {
    for (const std::string bad : {"{not json", "[1, 2]"}) {
        write_file(meta(), bad);
        EXPECT_TRUE(_load_meta(dir.path()).empty());
        download_xdb(dir.path(), "v4", {}, {}, options({{"A", "/ok/1000000/{name}"}}));
        const auto m = _load_meta(dir.path());
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.begin().key(), "v4");
    }
    std::filesystem::remove(meta());
    std::filesystem::create_directory(meta());  // cannot be written, even by root
    EXPECT_EQ(download_xdb(dir.path(), "v4", {}, {}, options({{"A", "/ok/1000000/{name}"}})), target());
    EXPECT_TRUE(std::filesystem::is_directory(meta()));
}

TEST_F(DownloadTest, DataDirectoryThatCannotBeMade) {
    write_file(dir / "file", "x");
    EXPECT_THROW(download_xdb(dir / "file/data", "v4", {}, {}, options({{"A", "/ok/1000000/{name}"}})),
                 std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace orvenlix
