/*
 * Runs the console program in-process, mostly through run_console with a CliEnv that stands in for
 * the environment (program folder, data directory variable, XDG and home paths, writability check,
 * service factory, terminal flag), and checks exit status, standard output and standard error. The
 * tests show the statuses: 0 on success, 1 when a run fails, 2 for bad usage. They cover the
 * built-in sample summary, log file summaries and faults, data directory resolution, exports to
 * files or to file descriptor 1, and count-map rendering. SAMPLE_SUMMARY is shared as the expected
 * six lines of a run with no logs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_run.h"
#include "app_cc/version.h"
#include "app_cc/outputs/exports.h"
#include "test_files.h"

namespace orvenlix {
namespace {

using testing::read_file;
using testing::TempDir;

// The six summary lines printed for the built-in sample when no log is given; the export tests
// reuse it to show the summary stays on stdout for file exports and moves to stderr for "-"
// exports.
const std::string SAMPLE_SUMMARY =
    "total=10 unique_ips=9\n"
    "scope: {'unknown': 10}\n"
    "method: {'已知恶意IP黑名单命中': 3, '空/短 UA 隐匿探测': 3, '恶意工具/扫描器 UA': 2, '挑战验证洪水 (CC洪水)': 2}\n"
    "verdict: {'确认攻击': 7, '疑似误判-需复核': 3}\n"
    "target: {'信访模块自动化枚举': 3, '敏感文件/配置/框架路径探测': 4, '站点根路径/通用扫描': 2, '站点路径探测': 1}\n"
    "hour peak: 2\n";

using test::CliRun;
using test::run_console;

TEST(Cli, SampleSixLines) {
    // With no arguments the sample is summarised; the default exe_dir does not exist, so no real
    // data directory is touched.
    CliRun r = run_console({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, SAMPLE_SUMMARY);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, LogFileSummary) {
    TempDir dir;
    // Two records separated by a blank line; the second has an empty IP field, so total=2 but
    // unique_ips=1, and both times fall in hour 7, giving hour peak 7.
    testing::write_file(dir / "a.log",
                        "2026-09-21 07:00:00\tBLOCK\tua\t1.1.1.1\tua_blacklist:zgrab\t/\t-\n\n"
                        "2026-09-21 07:00:01\tBLOCK\tua\t\tempty_or_short_ua\t/x\t-\n");
    CliRun r = run_console({(dir / "a.log").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "total=2 unique_ips=1\n"
              "scope: {'unknown': 2}\n"
              "method: {'恶意工具/扫描器 UA': 1, '空/短 UA 隐匿探测': 1}\n"
              "verdict: {'确认攻击': 1, '疑似误判-需复核': 1}\n"
              "target: {'站点根路径/通用扫描': 1, '站点路径探测': 1}\n"
              "hour peak: 7\n");
}

TEST(Cli, EmptyLogGivesZeroPeak) {
    TempDir dir;
    testing::write_file(dir / "e.log", "");
    CliRun r = run_console({(dir / "e.log").string()});
    // With no records every map renders as {} and the peak is 0.
    EXPECT_EQ(r.out, "total=0 unique_ips=0\nscope: {}\nmethod: {}\nverdict: {}\ntarget: {}\nhour peak: 0\n");
}

// A log path that is no log file is an error that says what the path is.
TEST(Cli, MissingLogFileIsAnError) {
    TempDir dir;
    // A link to itself and a link to a missing target; the dangling one has an exact message, the
    // self-loop is only checked for the words "symbolic links".
    std::filesystem::create_symlink(dir / "loop", dir / "loop");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/no/such/file.log", "no such log file: "},
        {"/tmp", "log file is a directory: "},
        {"/dev/null", "log file is a character device: "},
        {(dir / "dangling").string(), "log file is a broken symbolic link: "},
    };
    for (const auto& [path, prefix] : cases) {
        CliRun r = run_console({path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Each message is the prefix, then the path exactly as given, then one newline and nothing
        // else.
        EXPECT_EQ(r.err, prefix + path + "\n");
    }
    CliRun loop = run_console({(dir / "loop").string()});
    EXPECT_EQ(loop.status, 1);
    EXPECT_NE(loop.err.find("symbolic links"), std::string::npos) << loop.err;
}

// Standard output that cannot be written (a full disk, /dev/full) fails the run.
TEST(Cli, FailedStandardOutputIsAnError) {
    // A stream buffer that refuses every write; both overflow and xsputn report failure, so any
    // way the console writes leaves the stream failed.
    struct FullBuf : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } full;
    std::ostream out(&full);
    std::ostringstream err;
    CliEnv env;
    env.exe_dir = "/nonexistent-exe-dir";
    EXPECT_EQ(run_cli({}, out, err, env), 1);
    // rfind(..., 0) == 0 checks that the message begins with this text; whatever follows is not
    // checked.
    EXPECT_EQ(err.str().rfind("cannot write to standard output", 0), 0u) << err.str();
}

// Bad usage names what is at fault first, then shows the usage.
TEST(Cli, BadUsage) {
    // Each case pairs arguments with the reason expected after "orvenlix-cli: ": unknown options,
    // missing, empty or out-of-range values, logs placed after options, and --mirror without
    // --update-db.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--json"}, "--json needs a value"},
        {{"a.log", "--geo", "b.log"}, "unexpected argument (the logs come before the options): b.log"},
        {{"--geo", "x"}, "unexpected argument (the logs come before the options): x"},
        {{"--threads", "0"}, "--threads: not a whole number from 1 to 9999: '0'"},
        {{"--threads", "many"}, "--threads: not a whole number from 1 to 9999: 'many'"},
        {{"--cidr-min", "0"}, "--cidr-min: not a whole number from 1 to 999999: '0'"},
        {{"--blocklist-format", "csv"}, "--blocklist-format: unknown format 'csv' (plain, nginx, ipset or cidr)"},
        {{"--mirror", "http://m"}, "--mirror is used only with --update-db"},
        {{"--geo", "--data-dir", ""}, "--data-dir: the path is empty"},
        {{"--since", ""}, "--since: the time is empty"},
        {{"--until", ""}, "--until: the time is empty"},
    };
    for (const auto& [args, why] : cases) {
        CliRun r = run_console(args);
        EXPECT_EQ(r.status, 2) << why;
        EXPECT_EQ(r.out, "");
        // Usage errors exit 2, write nothing to stdout, and follow the reason with a blank line
        // and the full usage text.
        EXPECT_EQ(r.err, "orvenlix-cli: " + why + "\n\n" + CLI_USAGE);
    }
    CliRun h = run_console({"--help"});
    EXPECT_EQ(h.status, 0);
    // --help exits 0 and appends the data directory line, here the exe_dir default with "data"
    // added.
    EXPECT_EQ(h.out, std::string(CLI_USAGE) + "\ndata directory: /nonexistent-exe-dir/data (beside the program)\n");
    CliRun v = run_console({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "orvenlix-cli " + std::string(ORVENLIX_VERSION) + "\n");
}

// The directory --help names is the one the service is built over.
TEST(Cli, HelpNamesTheDataDirectoryInUse) {
    TempDir dir;
    std::filesystem::create_directory(dir / "bin");
    std::filesystem::create_directory(dir / "beside");
    // A case gives extra arguments, the ORVENLIX_DATA_DIR value, whether the program's folder
    // counts as writable, and the directory and reason --help must print.
    struct Case {
        std::vector<std::string> extra;
        std::optional<std::string> variable;
        bool beside;
        std::string dir, why;
    };
    const std::string xdg = (dir / "xdg").string();
    // Precedence traced by the cases: --data-dir over the variable, the variable over the folder
    // beside the program, that folder (only when writable) over xdg_data_home plus "/orvenlix".
    const Case cases[] = {
        {{}, std::nullopt, false, xdg + "/orvenlix", "the user's data directory"},
        {{}, std::nullopt, true, (dir / "bin" / "data").string(), "beside the program"},
        {{}, (dir / "v").string(), true, (dir / "v").string(), "from ORVENLIX_DATA_DIR"},
        {{"--data-dir", (dir / "o").string()}, (dir / "v").string(), true, (dir / "o").string(), "from --data-dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        CliEnv env;
        env.exe_dir = dir / "bin";
        env.data_dir_variable = c.variable;
        env.xdg_data_home = xdg;
        env.home = (dir / "home").string();
        // writable_dir replaces the real permission check, so c.beside alone decides whether the
        // beside-program case applies.
        env.writable_dir = [&](const std::filesystem::path&) { return c.beside; };
        std::filesystem::path used;
        // make_service records the directory the GeoService is built over, so the --clear-cache
        // run proves the directory --help named is the one used.
        env.make_service = [&](const std::filesystem::path& data) {
            used = data;
            return std::make_unique<GeoService>(data);
        };
        std::vector<std::string> help = c.extra;
        help.push_back("--help");
        std::ostringstream out, err;
        ASSERT_EQ(run_cli(help, out, err, env), 0) << err.str();
        EXPECT_NE(out.str().find("\ndata directory: " + c.dir + " (" + c.why + ")\n"), std::string::npos) << out.str();
        std::vector<std::string> clear = c.extra;
        clear.push_back("--clear-cache");
        // out and err are reused, so this run appends to them; only its status and the recorded
        // directory are checked.
        ASSERT_EQ(run_cli(clear, out, err, env), 0) << err.str();
        EXPECT_EQ(used, std::filesystem::path(c.dir));
        EXPECT_TRUE(std::filesystem::exists(used / "geo_cache.sqlite"));  // created on first use
    }
}

TEST(Cli, JsonAndCsvExports) {
    TempDir dir;
    CliRun r = run_console({"--json", (dir / "r.json").string(), "--csv", (dir / "ip.csv").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, SAMPLE_SUMMARY);
    std::string json = read_file(dir / "r.json");
    // The JSON must end with flood_counts then _source "sample" in exactly this two-space layout;
    // a clean run has no _errors key.
    EXPECT_NE(json.find("  \"flood_counts\": [\n    131,\n    58\n  ],\n  \"_source\": \"sample\"\n}"),
              std::string::npos);
    EXPECT_EQ(json.find("_errors"), std::string::npos);
    // The CSV starts with a UTF-8 byte order mark before its header; the review list is written
    // beside it under the IP list's name plus "_误判复核.csv".
    EXPECT_EQ(read_file(dir / "ip.csv").substr(0, 6), "\xEF\xBB\xBFip,");
    EXPECT_NE(read_file(dir / "ip_误判复核.csv").find("183.199.17.8,疑似误判-需复核"), std::string::npos);

    testing::write_file(dir / "a.log", "t\tBLOCK\tua\t1.1.1.1\tx\t/\t-\n");
    CliRun f = run_console({(dir / "a.log").string(), "--json", (dir / "f.json").string()});
    // With one log argument, _source is that log's path as a string instead of "sample".
    EXPECT_NE(read_file(dir / "f.json").find("\"_source\": \"" + (dir / "a.log").string() + "\""), std::string::npos);

    // An export whose parent directory does not exist fails the run with status 1 and names the
    // file.
    CliRun bad = run_console({"--json", (dir / "nodir" / "x.json").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("x.json"), std::string::npos);
}

// Smaller faults of the exports and inputs: the CSV pair is checked before either file is
// replaced; an allowlist that is no regular file is named and never blocks; a replaced
// export keeps its owner and group when root replaces it.
TEST(Cli, ExportTargetsAndAllowlistsThatCannotBeUsed) {
    TempDir dir;
    testing::write_file(dir / "ip.csv", "old ip list");
    // The review list's name (the IP list's name + "_误判复核.csv") is too long for the file system.
    const std::string long_name = std::string(240, 'n') + ".csv";
    testing::write_file(dir / long_name, "old long list");
    // Only the derived review-list name is too long; status 1 and the untouched old content show
    // the pair is checked before either file is written.
    CliRun pair = run_console({"--csv", (dir / long_name).string()});
    EXPECT_EQ(pair.status, 1);
    EXPECT_EQ(read_file(dir / long_name), "old long list");  // not replaced without its review list

    std::filesystem::create_directory(dir / "adir");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A directory and a FIFO as allowlist; each is refused with its path and kind, and opening the
    // FIFO for reading with no writer would hang the test.
    for (const char* allow : {"adir", "fifo"}) {
        CliRun r = run_console({"--allow", (dir / allow).string()});
        EXPECT_EQ(r.status, 1) << allow;
        EXPECT_TRUE(r.err.starts_with("cannot read " + (dir / allow).string() + ": it is a ")) << r.err;
    }

    // Only root can give a file another owner, so this part runs only as root and is skipped
    // otherwise.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "ip.csv").c_str(), 4321, 4322), 0);
        CliRun r = run_console({"--csv", (dir / "ip.csv").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "ip.csv").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        // Changed content shows the file was really replaced, so the kept owner and group are not
        // just the old file left alone.
        EXPECT_NE(read_file(dir / "ip.csv"), "old ip list");
    }
}

// A data directory that is a file is named as such, for every use of it.
TEST(Cli, DataDirectoryThatIsAFile) {
    TempDir dir;
    testing::write_file(dir / "data", "x");
    // --geo, --update-db and --clear-cache each use the data directory; all three must exit 1 with
    // the same message.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--geo", "--data-dir", (dir / "data").string()},
                                               {"--update-db", "--data-dir", (dir / "data").string()},
                                               {"--clear-cache", "--data-dir", (dir / "data").string()}}) {
        CliRun r = run_console(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "the data directory is not a directory: " + (dir / "data").string() + "\n");
    }
    // The file standing where the directory should be is neither removed nor overwritten.
    EXPECT_EQ(read_file(dir / "data"), "x");
}

// A line over 64 MiB is not analysed, and says so with its place.
TEST(Cli, OverlongLineIsCountedAndSaid) {
    TempDir dir;
    std::string text = "2026-09-21 07:00:00\tBLOCK\tua\t1.1.1.1\tua_blacklist:zgrab\t/\t-\n";
    text += "2026-09-21 07:00:01\tBLOCK\tua\t2.2.2.2\tx\t/" + std::string(65u << 20, 'a') + "\t-\n";
    text += "2026-09-21 07:00:02\tBLOCK\tua\t3.3.3.3\tua_blacklist:zgrab\t/\t-\n";
    testing::write_file(dir / "a.log", text);
    // Frees the large buffer before the run reads the file back.
    text.clear();
    text.shrink_to_fit();
    CliRun r = run_console({(dir / "a.log").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("total=2 unique_ips=2\n")) << r.out;
    // The note names the file and the line number counted from 1, goes to stderr, and the status
    // stays 0.
    EXPECT_EQ(r.err, (dir / "a.log").string() + ": line 2 is longer than 64 MiB and was not analysed\n");
}

TEST(Cli, GeoWithoutDatabaseFails) {
    TempDir dir;
    // A data directory that does not exist yet holds no offline database.
    CliRun r = run_console({"--geo", "--data-dir", (dir / "data").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "离线库尚未安装，请先运行 orvenlix-cli --update-db 下载\n");

    // A damaged database is named with the console's way to reinstall it.
    testing::write_file(dir / "data" / "ip2region_v4.xdb", std::string(600000, 'x'));
    CliRun damaged = run_console({"--geo", "--data-dir", (dir / "data").string()});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(damaged.err.starts_with("离线库文件已损坏（" + (dir / "data" / "ip2region_v4.xdb").string() + "："))
        << damaged.err;
    EXPECT_TRUE(damaged.err.ends_with("），请运行 orvenlix-cli --update-db 重新下载\n")) << damaged.err;
    std::filesystem::remove(dir / "data" / "ip2region_v4.xdb");

    // The default data directory is "data" beside the program.
    CliRun d = run_console({"--geo"}, dir.path());
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data"));
}

// The cache's notices (here: a damaged file moved aside when the service is made, beside
// the reading of the log) reach standard error once, whether the analysis then succeeds or
// fails; a failed analysis reports its own error.
TEST(Cli, CacheNoticesArePrintedWhetherTheAnalysisSucceedsOrFails) {
    TempDir dir;
    testing::write_file(dir / "a.log", "2026-09-21 07:00:00\tBLOCK\tua\t1.1.1.1\tua_blacklist:zgrab\t/\t-\n");
    // The first bytes look like a gzip header, but the rest cannot be inflated, giving a damaged
    // archive.
    testing::write_file(dir / "bad.gz", std::string("\x1f\x8b\x08\x00", 4) + "not deflate data");
    for (const char* log : {"a.log", "bad.gz"}) {
        SCOPED_TRACE(log);
        std::filesystem::create_directories(dir / "data");
        // Rewritten each round, because the damaged cache is moved aside when the service is made.
        testing::write_file(dir / "data" / "geo_cache.sqlite", "not a database");
        CliRun r = run_console({(dir / log).string(), "--geo", "--data-dir", (dir / "data").string()});
        EXPECT_EQ(r.status, 1);  // no offline database, or a damaged archive
        const std::string warning = "warning: 缓存文件已损坏";
        ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
        // find equal to rfind means the warning appears exactly once.
        EXPECT_EQ(r.err.find(warning), r.err.rfind(warning));
        EXPECT_NE(r.err.find(log == std::string("a.log") ? "离线库尚未安装" : "bad.gz"), std::string::npos) << r.err;
    }
}

TEST(Cli, UpdateDbFailureGoesToStderr) {
    TempDir dir;
    std::ostringstream out, err;
    CliEnv env;
    env.exe_dir = dir.path();
    env.err_is_tty = true;
    // The only mirror points at a local port nothing listens on, so the download fails without
    // leaving the machine; err_is_tty is set so the failure is checked with terminal output
    // enabled.
    env.make_service = [](const std::filesystem::path& data) {
        GeoServiceOptions o;
        o.mirrors = {{"local", "http://127.0.0.1:1/{name}"}};  // nothing listens there
        return std::make_unique<GeoService>(data, o);
    };
    int status = run_cli({"--update-db", "--data-dir", (dir / "d").string()}, out, err, env);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(err.str().empty());
    // A failed update leaves no database file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "d" / "ip2region_v4.xdb"));
}

// What is written to file descriptor 1 (where the exports' "-" goes) while `run` runs.
template <class Run>
std::string written_to_stdout(const TempDir& dir, Run run) {
    const std::filesystem::path file = dir / "stdout";
    // stdout is flushed before and after so buffered bytes land in the right file; the dup keeps
    // the original descriptor 1 so it can be restored.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    // run writes through descriptor 1 while it points at the temporary file.
    run();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return read_file(file);
}

// An export on standard output gets it alone: the six lines go to standard error, so that
// the data can be piped on (`--records - | jq`).
TEST(Cli, ExportOnStandardOutputKeepsItClean) {
    TempDir dir;
    for (const char* option : {"--records", "--json", "--timeline", "--csv"}) {
        CliRun r{};
        // run_console's own out stream must stay empty; the export goes to the real descriptor 1,
        // captured into dir/stdout.
        const std::string data = written_to_stdout(dir, [&] { r = run_console({option, "-"}); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_NE(r.err.find(SAMPLE_SUMMARY), std::string::npos) << option;
        if (std::string(option) == "--records") {
            std::istringstream lines(data);
            int n = 0;
            // Each NDJSON line must parse as JSON on its own; the sample has 10 records, hence 10
            // lines.
            for (std::string line; std::getline(lines, line); ++n) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
            EXPECT_EQ(n, 10);
        } else if (std::string(option) == "--json") {
            EXPECT_TRUE(nlohmann::json::accept(data));
        } else if (std::string(option) == "--csv") {
            // The IP summary alone: its review list has no file to go beside.
            EXPECT_EQ(data.rfind("\xEF\xBB\xBF"
                                 "ip,",
                                 0),
                      0u)
                << data;
            // With "-" as the CSV target there is no path to add the review suffix to, so a notice
            // goes to stderr and no "-_误判复核.csv" appears in the working directory.
            EXPECT_NE(r.err.find("the review list is written only beside a file"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists("-_误判复核.csv"));
        } else {
            EXPECT_EQ(data.rfind("\xEF\xBB\xBF"
                                 "minute,total,",
                                 0),
                      0u);
        }
    }
    // A file export leaves the six lines where they were.
    const CliRun r = run_console({"--json", (dir / "r.json").string()});
    // Without a "-" export, the summary goes to the out stream unchanged.
    EXPECT_EQ(r.out, SAMPLE_SUMMARY);
}

TEST(Cli, RenderCountMapEscapesQuotes) {
    CountMap m;
    m.add("it's");
    m.add("a\\b\n");
    // Keys are rendered in single quotes; a quote, a backslash and a newline are each written as a
    // backslash escape.
    EXPECT_EQ(render_count_map(m), "{'it\\'s': 1, 'a\\\\b\\n': 1}");
}

}  // namespace
}  // namespace orvenlix
