// --update-db against a mirror served on 127.0.0.1: the database is installed, and the
// console prints the installed path and the loaded database's description.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <tuple>

#include "geo_test_support.h"
#include "app_cli/cli.h"
#include "app_geo/geo_cache.h"
#include "app_geo/geo_service.h"
#include "test_files.h"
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
    // The body is built once and captured by reference; it is declared before the mirror, so it is
    // destroyed after the server that reads it.
    const std::string body(bytes.begin(), bytes.end());

    geo_testing::LocalServer mirror;
    mirror.server.Get("/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    // Routes are registered before start, so the server never sees a request for a path without a
    // handler.
    mirror.start();

    testing::TempDir dir;
    std::ostringstream out, err;
    CliEnv env;
    env.exe_dir = dir.path();
    env.err_is_tty = false;
    // The only route is /ip2region_v4.xdb, so the download can succeed only if {name} is replaced
    // by the database's file name.
    const std::string url = mirror.url("/{name}");
    // run_cli calls this with the data directory; the options replace the service's mirror list
    // with the one local address, labelled "local".
    env.make_service = [&](const std::filesystem::path& data) {
        GeoServiceOptions o;
        o.mirrors = {{"local", url}};
        return std::make_unique<GeoService>(data, o);
    };
    const auto data = dir.path() / "d";
    // The data directory "d" does not exist yet, so the update is expected to create it along with
    // the installed file.
    int status = run_cli({"--update-db", "--data-dir", data.string()}, out, err, env);
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), "");  // no progress line when stderr is not a terminal
    const std::string printed = out.str();
    // The first line on stdout must be exactly the installed database's full path; the loaded
    // database's description is searched for further on.
    EXPECT_EQ(printed.substr(0, printed.find('\n')), (data / "ip2region_v4.xdb").string());
    EXPECT_NE(printed.find("IPv4 ip2region_v4.xdb（IPv4，构建于 "), std::string::npos) << printed;
    // Equal sizes show the whole served body was written unchanged, not truncated or re-encoded.
    EXPECT_EQ(std::filesystem::file_size(data / "ip2region_v4.xdb"), bytes.size());
    EXPECT_TRUE(std::filesystem::exists(data / "ip2region_meta.json"));

    // The installed database answers the next analysis.
    std::ostringstream out2, err2;
    // The same env is reused, so this run opens the database the update just installed rather than
    // downloading anything.
    EXPECT_EQ(run_cli({"--geo", "--data-dir", data.string()}, out2, err2, env), 0) << err2.str();
    EXPECT_NE(out2.str().find("scope: {'mainland': 10}"), std::string::npos) << out2.str();
}

// --mirror replaces the built-in list (a plain-http address is fine when the user names
// it); --clear-cache empties the cache; a bad mirror body is an error naming the mirror.
TEST(Cli, MirrorOptionAndClearCache) {
    xdb::testing::XdbLayout layout;
    layout.ranges = {{"0.0.0.0", "255.255.255.255", "中国|广东省|深圳市|电信|CN"}};
    const auto bytes = xdb::testing::build_xdb(layout);
    geo_testing::LocalServer mirror;
    mirror.server.Get("/own/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    });
    mirror.server.Get("/html/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        // 1,100,000 characters is above the 1,000,000-byte minimum, so the rejection must come
        // from the content check and not from the size.
        res.set_content(std::string(1100000, '<'), "text/html");
    });
    mirror.start();
    testing::TempDir dir;
    const std::string data = (dir.path() / "d").string();
    // Each call builds a fresh CliEnv with no make_service, so the mirrors come only from the
    // --mirror flags; each call also gets its own output streams.
    const auto run = [&](std::vector<std::string> args) {
        std::ostringstream out, err;
        CliEnv env;
        env.exe_dir = dir.path();
        const int status = run_cli(args, out, err, env);
        return std::tuple{status, out.str(), err.str()};
    };

    // The rejection message is about an invalid xdb, which shows that a mirror given without
    // {name} had the file name appended and reached /html/ip2region_v4.xdb.
    auto [bad, bad_out, bad_err] = run({"--update-db", "--mirror", mirror.url("/html"), "--data-dir", data});
    EXPECT_EQ(bad, 1);
    EXPECT_NE(bad_err.find(mirror.url("/html") + ": 下载的文件不是有效的 xdb"), std::string::npos) << bad_err;
    // A rejected download installs nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "d" / "ip2region_v4.xdb"));

    // The first mirror again serves the bad body and the second serves the good one; exit 0 shows
    // a failing mirror is followed by the next, in the order given.
    auto [ok, ok_out, ok_err] = run(
        {"--update-db", "--mirror", mirror.url("/html/"), "--mirror", mirror.url("/own/{name}"), "--data-dir", data});
    ASSERT_EQ(ok, 0) << ok_err;
    auto [geo, geo_out, geo_err] = run({"--geo", "--data-dir", data});
    ASSERT_EQ(geo, 0) << geo_err;
    {
        GeoService service(dir.path() / "d");
        EXPECT_EQ(service.cache().count(), 9);
    }
    auto [cleared, cleared_out, cleared_err] = run({"--clear-cache", "--data-dir", data});
    EXPECT_EQ(cleared, 0) << cleared_err;
    EXPECT_EQ(cleared_out,
              "cleared 9 cached locations from " + (dir.path() / "d" / "geo_cache.sqlite").string() + "\n");
    GeoService service(dir.path() / "d");
    EXPECT_EQ(service.cache().count(), 0);

    // No --data-dir is needed: --mirror alone is a usage error with status 2.
    EXPECT_EQ(std::get<0>(run({"--mirror", mirror.url("/own")})), 2);  // only with --update-db
}

// Two consoles updating one data directory at once (another process, forked): the second
// is refused while the first runs, and the installed file and its metadata are the first's.
TEST(Cli, SecondProcessUpdatingTheSameDirectoryIsRefused) {
    // Both databases differ only in the city, so the installed file shows which of the two updates
    // won.
    const auto database = [](const char* city) {
        xdb::testing::XdbLayout layout;
        layout.ranges = {{"0.0.0.0", "255.255.255.255", std::string("中国|广东省|") + city + "|电信|CN"}};
        const auto bytes = xdb::testing::build_xdb(layout);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string slow_db = database("深圳市"), fast_db = database("广州市");
    geo_testing::LocalServer mirror;
    // Each provider call sleeps 50 ms and writes at most 100,000 bytes, so a 1,000,000-byte body,
    // for example, takes about ten calls, about half a second, which keeps the first update
    // running while the second starts.
    mirror.server.Get("/slow/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(slow_db.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return sink.write(slow_db.data() + offset, std::min<std::size_t>(length, 100000));
                                 });
    });
    mirror.server.Get("/fast/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(fast_db, "application/octet-stream");
    });
    mirror.start();
    testing::TempDir dir;
    const auto data = dir.path() / "d";
    // label and url are captured by value, so the returned env does not depend on this lambda's
    // locals.
    const auto env_for = [&](const std::string& label, const std::string& path) {
        CliEnv env;
        env.exe_dir = dir.path();
        env.make_service = [label, url = mirror.url(path)](const std::filesystem::path& d) {
            GeoServiceOptions o;
            o.mirrors = {{label, url}};
            return std::make_unique<GeoService>(d, o);
        };
        return env;
    };
    // The first console is the program itself, started afresh: a forked copy of this process
    // would inherit the mirror's threads' locks (the allocator's among them) in whatever state
    // they were at the fork.
    const std::string slow_url = mirror.url("/slow/{name}"), data_arg = data.string();
    const char* argv[] = {ORVENLIX_CLI_PATH, "--update-db",    "--mirror", slow_url.c_str(),
                          "--data-dir",      data_arg.c_str(), nullptr};
    // The child's stdout and stderr are reopened on /dev/null, so its messages do not mix into the
    // test's output.
    posix_spawn_file_actions_t quiet;
    ASSERT_EQ(posix_spawn_file_actions_init(&quiet), 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // posix_spawn returns an error number rather than setting errno; environ passes this process's
    // environment on to the child.
    const int spawned =
        posix_spawn(&child, ORVENLIX_CLI_PATH, &quiet, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0) << ORVENLIX_CLI_PATH;
    // The .part file appearing is taken as the sign that the child's download is under way; the
    // wait gives up after 20 s, polling every 2 ms, and the assertions below then fail.
    const auto part = data / "ip2region_v4.xdb.part";
    const auto start = std::chrono::steady_clock::now();
    while (!std::filesystem::exists(part) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ostringstream out, err;
    // The second update runs in this process against the fast mirror while the child is still
    // downloading; it is expected to fail with status 1.
    const int second = run_cli({"--update-db", "--data-dir", data.string()}, out, err, env_for("fast", "/fast/{name}"));
    int status = 0;
    // Reaping the child waits for its download to finish, so the checks below see its completed
    // install.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(second, 1);
    EXPECT_NE(err.str().find("另一个离线库更新正在进行"), std::string::npos) << err.str();
    EXPECT_TRUE(testing::read_file(data / "ip2region_v4.xdb") == slow_db);
    GeoService service(data);
    // The recorded source is the mirror template as given, {name} included, and the recorded size
    // is the slow database's.
    EXPECT_EQ(service.meta().install(XdbFamily::v4)->source, slow_url);
    EXPECT_EQ(service.meta().install(XdbFamily::v4)->size, static_cast<std::int64_t>(slow_db.size()));
}

// SIGINT while the database downloads ends the update with its partial file removed and
// the installed database as it was.
TEST(Cli, InterruptedUpdateRemovesItsPartialFile) {
    // The flag releases the server's blocked provider once the update has ended, so the mirror can
    // stop.
    std::atomic<bool> closing{false};
    geo_testing::LocalServer mirror;
    mirror.server.Get("/ip2region_v4.xdb", [&](const httplib::Request&, httplib::Response& res) {
        // The first call (offset 0) sends 300,000 bytes; every later call waits until closing and
        // then returns false, ending the response, so the download stalls with a partial file.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                const std::string some(300000, 'x');
                return sink.write(some.data(), some.size());
            }
            while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    });
    mirror.start();
    testing::TempDir dir;
    const auto data = dir.path() / "d";
    std::filesystem::create_directories(data);
    testing::write_file(data / "ip2region_v4.xdb", "old database");
    CliEnv env;
    env.exe_dir = dir.path();
    const std::string url = mirror.url("/{name}");
    env.make_service = [&](const std::filesystem::path& d) {
        GeoServiceOptions o;
        o.mirrors = {{"local", url}};
        return std::make_unique<GeoService>(d, o);
    };
    std::ostringstream out, err;
    int status = -1;
    // The update runs on its own thread so this thread can watch the partial file and raise the
    // signal.
    std::thread update([&] { status = run_cli({"--update-db", "--data-dir", data.string()}, out, err, env); });
    const auto part = data / "ip2region_v4.xdb.part";
    // A non-empty .part file means the first 300,000-byte chunk has started arriving.
    while (!std::filesystem::exists(part) || std::filesystem::file_size(part) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGINT);  // the update's handler takes it
    update.join();
    // closing is set only after the join, so the download is still stalled when the signal ends
    // the update, and the update cannot finish on its own.
    closing = true;
    // 130 is 128 plus SIGINT's number 2, the usual status of a process ended by Ctrl-C.
    EXPECT_EQ(status, 130);
    EXPECT_EQ(err.str(), "interrupted: the database was not changed\n");
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(testing::read_file(data / "ip2region_v4.xdb"), "old database");
}

}  // namespace
}  // namespace orvenlix
