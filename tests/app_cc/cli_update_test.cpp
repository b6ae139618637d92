// --update-db against a mirror served on 127.0.0.1: the database is installed, and the
// console prints the installed path and the loaded database's description.
#include <gtest/gtest.h>

#include <sstream>

#include "../app_geo/geo_test_support.h"
#include "cli.h"
#include "geo_service.h"
#include "test_util.h"
#include "xdb_writer.h"

namespace orvenlix {
namespace {

TEST(Cli, UpdateDbInstallsFromAMirror) {
    // One range over the whole address space is stored once per bucket: about 1.4 MB,
    // above the download's 1,000,000-byte minimum.
    xdb::testing::XdbLayout layout;
    layout.structure = 3;
    layout.ip_version = 4;
    layout.ranges = {{"0.0.0.0", "255.255.255.255", "中国|广东省|深圳市|电信|CN"}};
    const auto bytes = xdb::testing::build_xdb(layout);
    const std::string body(bytes.begin(), bytes.end());

    geo_testing::LocalServer mirror;
    mirror.server.Get("/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    mirror.start();

    test::TempDir dir;
    std::ostringstream out, err;
    CliEnv env;
    env.exe_dir = dir.path();
    env.err_is_tty = false;
    const std::string url = mirror.url("/{name}");
    env.make_service = [&](const std::filesystem::path& data) {
        GeoServiceOptions o;
        o.mirrors = {{"local", url}};
        return std::make_unique<GeoService>(data, o);
    };
    const auto data = dir.path() / "d";
    int status = run_cli({"--update-db", "--data-dir", data.string()}, out, err, env);
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), "");  // no progress line when stderr is not a terminal
    const std::string printed = out.str();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), (data / "ip2region_v4.xdb").string());
    EXPECT_NE(printed.find("IPv4 ip2region_v4.xdb（IPv4，构建于 "), std::string::npos) << printed;
    EXPECT_EQ(std::filesystem::file_size(data / "ip2region_v4.xdb"), bytes.size());
    EXPECT_TRUE(std::filesystem::exists(data / "ip2region_meta.json"));

    // The installed database answers the next analysis.
    std::ostringstream out2, err2;
    EXPECT_EQ(run_cli({"--geo", "--data-dir", data.string()}, out2, err2, env), 0) << err2.str();
    EXPECT_NE(out2.str().find("scope: {'mainland': 10}"), std::string::npos) << out2.str();
}

}  // namespace
}  // namespace orvenlix
