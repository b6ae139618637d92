// orvenlix-cli --follow: a log the test appends to, rotates and truncates, driven through the
// loop's seams without waiting; the attack window lines and the alert command's facts; the
// outputs replaced whole while a reader polls them; SIGTERM to the program itself; the
// options it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "app_cli/cli.h"
#include "cli_run.h"
#include "app_cli/follow.h"
#include "planted_bursts_log.h"
#include "test_files.h"

extern char** environ;

namespace orvenlix {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

void append_file(const std::filesystem::path& p, const std::string& bytes) { write_file(p, read_file(p) + bytes); }

// The planted bursts' lines of minutes [from, to) of 10:00 (to 60: the unreadable line too).
std::string minutes(int from, int to) {
    std::istringstream in(test::planted_bursts_log());
    std::string out, line;
    while (std::getline(in, line)) {
        const bool readable = line.starts_with("2026-09-21 10:");
        const int minute = readable ? std::stoi(line.substr(14, 2)) : 60;
        if (minute >= from && (minute < to || (to == 60 && !readable))) out += line + "\n";
    }
    return out;
}

// The lines of `out` that start with `prefix`.
std::vector<std::string> lines_with(const std::string& out, const std::string& prefix) {
    std::vector<std::string> got;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) got.push_back(line);
    return got;
}

// A log of the planted bursts' first ten minutes, followed by the loop itself (the test sets
// the writer and the seams).
struct FollowedLog {
    TempDir dir;
    std::filesystem::path log = dir / "waf.log";
    std::ostringstream out, err;
    FollowRequest request;
    FollowedLog() {
        write_file(log, minutes(0, 10));
        request.logs = {log.string()};
    }
};

// Runs the console with --follow, each of its sleeps doing the next step; it is asked to
// stop after the last one.
struct Follow {
    std::vector<std::function<void()>> steps;
    std::vector<std::vector<std::string>> alerts;  // the alert command's variables, per call
    test::CliRun run(std::vector<std::string> args) {
        std::size_t next = 0;
        bool stop = false;
        FollowSeams seams;
        seams.sleep = [&](std::chrono::nanoseconds) {
            if (next < steps.size()) steps[next++]();
            stop = next == steps.size();
        };
        seams.now = [] { return std::chrono::steady_clock::time_point{}; };
        seams.stop_requested = [&] { return stop; };
        seams.spawn = [&](const std::vector<std::string>&, const std::vector<std::string>& env) {
            alerts.push_back(env);
        };
        CliEnv env;
        env.exe_dir = "/nonexistent-exe-dir";
        env.follow = &seams;
        std::ostringstream out, err;
        const int status = run_cli(args, out, err, env);
        return {status, out.str(), err.str()};
    }
};

// Appended, rotated (the old file's last line unended), truncated: every window line in
// its interval, and at the end the six lines of a normal run over the bytes read.
TEST(CliFollow, AppendRotateTruncateAndTheWindowsOfAPlantedBurst) {
    TempDir dir;
    const auto log = dir / "waf.log";
    write_file(log, minutes(0, 22));
    std::string rotated_tail = minutes(30, 35);
    rotated_tail.pop_back();  // (its last line without its end)
    std::vector<std::vector<std::string>> opened_by_step;
    Follow f;
    std::ostringstream seen;
    f.steps = {
        [&] { append_file(log, minutes(22, 30)); },
        [&] {
            std::filesystem::rename(log, dir / "waf.log.1");
            append_file(dir / "waf.log.1", rotated_tail);
            write_file(log, minutes(35, 42));
        },
        [&] {
            write_file(dir / "before_truncation.log", read_file(log));
            std::filesystem::resize_file(log, 0);
            append_file(log, minutes(42, 60));
        },
    };
    const test::CliRun r = f.run({log.string(), "--follow", "--interval", "0.5", "--alert-exec", "notify me", "--html",
                                  (dir / "r.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        lines_with(r.out, "ATTACK"),
        (std::vector<std::string>{
            "ATTACK OPEN minute=\"2026-09-21 10:20\" rate=50 threshold=10 top=6.6.6.6(60),7.7.7.7(36),"
            "9.0.0.20(1),9.0.0.21(1),9.0.1.20(1)",
            "ATTACK CLOSE minute=\"2026-09-21 10:24\" start=\"2026-09-21 10:20\" minutes=5 total=250 rate=50 "
            "threshold=10 top=6.6.6.6(150),7.7.7.7(90),9.0.0.20(1),9.0.0.21(1),9.0.0.22(1)",
            "ATTACK OPEN minute=\"2026-09-21 10:40\" rate=40 threshold=10 top=8.8.8.8(38),9.0.0.40(1),9.0.1.40(1)",
            "ATTACK CLOSE minute=\"2026-09-21 10:40\" start=\"2026-09-21 10:40\" minutes=1 total=40 rate=40 "
            "threshold=10 top=8.8.8.8(38),9.0.0.40(1),9.0.1.40(1)",
        }))
        << r.out;
    ASSERT_EQ(f.alerts.size(), 4u);
    EXPECT_EQ(f.alerts[0][0], "ORVENLIX_EVENT=open");
    EXPECT_EQ(f.alerts[3][1], "ORVENLIX_MINUTE=2026-09-21 10:40");
    EXPECT_NE(r.err.find("waf.log: file replaced; following the new file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("waf.log: file truncated; reading it from the start"), std::string::npos) << r.err;

    const test::CliRun normal =
        test::run_console({(dir / "waf.log.1").string(), (dir / "before_truncation.log").string(), log.string()});
    ASSERT_EQ(normal.status, 0);
    EXPECT_EQ(r.out.substr(r.out.find("\ntotal=") + 1), normal.out);
    EXPECT_NE(read_file(dir / "r.html").find("<meta http-equiv=\"refresh\" content=\"1\">"), std::string::npos);
}

// Every JSON, CSV and timeline the follower rewrites as the log changes (lines appended, the log
// rotated, truncated) is the export of a normal run over the bytes read so far: the rows
// carried over from the last rewrite and the rows made again alike.
TEST(CliFollow, EachRewriteIsTheExportOfARunOverWhatWasRead) {
    TempDir dir;
    const auto log = dir / "waf.log", json = dir / "live.json", csv = dir / "live.csv", tl = dir / "live_tl.csv";
    write_file(log, minutes(0, 10));
    std::string rotated_tail = minutes(22, 25);  // (a burst's sources overtake the others across refreshes)
    rotated_tail.pop_back();                     // (its last line without its end)
    // A source of the quiet minutes comes back.
    const std::string again = "2026-09-21 10:39:00\tBLOCK\tua\t9.0.0.3\tr\t/\tx\n";
    // What was read before each change (the bytes of a normal run over it), and the outputs
    // found then.
    const std::string read_before[] = {minutes(0, 10), minutes(0, 22), minutes(0, 30), minutes(0, 30)};
    std::vector<std::pair<std::string, std::string>> found;
    std::vector<std::string> found_timeline;
    const auto change = [&](std::function<void()> what) {
        return [&, what] {
            found.emplace_back(read_file(json), read_file(csv));
            found_timeline.push_back(read_file(tl));
            what();
        };
    };
    const auto wait = [] {};  // (a look with nothing new: the outputs are rewritten by then)
    Follow f;
    f.steps = {
        change([&] { append_file(log, minutes(10, 22)); }),
        wait,
        wait,
        change([&] {
            std::filesystem::rename(log, dir / "waf.log.1");
            append_file(dir / "waf.log.1", rotated_tail);
            write_file(log, minutes(25, 30));
        }),
        wait,
        wait,
        change([&] { std::filesystem::resize_file(log, 0); }),
        wait,
        wait,
        change([&] { append_file(log, minutes(30, 40) + again); }),
        wait,
    };
    const test::CliRun r = f.run({log.string(), "--follow", "--interval", "0.1", "--json", json.string(), "--csv",
                                  csv.string(), "--timeline", tl.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("waf.log: file truncated; reading it from the start"), std::string::npos) << r.err;
    found.emplace_back(read_file(json), read_file(csv));
    found_timeline.push_back(read_file(tl));

    // The normal runs, over one file of the same name (the JSON names its inputs).
    ASSERT_EQ(found.size(), std::size(read_before) + 1);
    for (std::size_t k = 0; k < found.size(); ++k) {
        write_file(log, k < std::size(read_before) ? read_before[k] : minutes(0, 40) + again);
        const test::CliRun normal =
            test::run_console({log.string(), "--json", (dir / "want.json").string(), "--csv",
                               (dir / "want.csv").string(), "--timeline", (dir / "want_tl.csv").string()});
        ASSERT_EQ(normal.status, 0) << normal.err;
        EXPECT_TRUE(found[k].first == read_file(dir / "want.json")) << "before change " << k;
        EXPECT_TRUE(found[k].second == read_file(dir / "want.csv")) << "before change " << k;
        EXPECT_EQ(found_timeline[k], read_file(dir / "want_tl.csv")) << "before change " << k;
    }
}

// Without a database a followed block list warns once that it left the NAT exits unchecked,
// however often it is rewritten, and counts its changes at each rewrite.
TEST(CliFollow, UncheckedBlocklistWarnsOnce) {
    TempDir dir;
    const auto log = dir / "waf.log";
    write_file(log, minutes(0, 20));
    Follow f;
    f.steps = {[&] { append_file(log, minutes(20, 30)); }, [&] { append_file(log, minutes(30, 40)); }};
    const test::CliRun r =
        f.run({log.string(), "--follow", "--interval", "0.25", "--blocklist", (dir / "block.txt").string(),
               "--no-nat-check", "--data-dir", (dir / "data").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, "warning: 封禁名单未检查运营商 NAT 出口").size(), 1u) << r.err;
    EXPECT_GE(lines_with(r.err, "blocklist: ").size(), 3u) << r.err;
    EXPECT_TRUE(read_file(dir / "block.txt").starts_with("#")) << read_file(dir / "block.txt");
}

// A reader polling the outputs while they are rewritten interval after interval only ever
// finds whole files.
TEST(CliFollow, OutputsAreReplacedWholeWhileAReaderPolls) {
    TempDir dir;
    const auto log = dir / "waf.log";
    write_file(log, "");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string json = read_file(dir / "r.json"), html = read_file(dir / "r.html");
            if (json.empty() || html.empty()) continue;  // (not written yet)
            ++reads;
            if (!nlohmann::json::accept(json) || !html.ends_with("</html>\n")) ++torn;
        }
    });
    Follow f;
    for (int i = 0; i < 40; ++i) f.steps.push_back([&, i] { append_file(log, minutes(i, i + 1)); });
    const test::CliRun r = f.run({log.string(), "--follow", "--interval", "0.25", "--json", (dir / "r.json").string(),
                                  "--html", (dir / "r.html").string(), "--timeline", (dir / "t.csv").string()});
    done = true;
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / "r.json"))["total"], 2 * 40 + 5 * 48);
}

// An attack window that opens is said as soon as the counts show it: before the report is
// made (its sources located) and before the outputs are written.
TEST(CliFollow, AnOpeningWindowIsSaidBeforeTheReportIsMade) {
    TempDir dir;
    const auto log = dir / "waf.log";
    write_file(log, minutes(0, 10));
    std::ostringstream out, err;
    const auto opened = [&] { return lines_with(out.str(), "ATTACK OPEN").size(); };
    // The lines said when the locator was last asked and when the outputs were written.
    struct Locator final : GeoLocator {
        std::function<std::size_t()> said;
        std::vector<std::size_t> asked;
        GeoMap query(const std::vector<std::string>&, const GeoQueryOptions&) override {
            asked.push_back(said());
            return {};
        }
    } geo;
    geo.said = opened;
    std::vector<std::size_t> written;
    FollowRequest request;
    request.logs = {log.string()};
    request.interval = LOOK_STEP;  // (the outputs rewritten at every look)
    request.geo = &geo;
    request.write_outputs = [&](EngineResult&, const TimelineSummary&, bool) {
        written.push_back(opened());
        return std::optional<std::vector<IpNet>>();
    };
    int sleeps = 0;
    FollowSeams seams;
    seams.now = [] { return std::chrono::steady_clock::time_point{}; };
    seams.sleep = [&](std::chrono::nanoseconds) {
        if (++sleeps == 1) append_file(log, minutes(10, 22));  // (the window opens at 10:20)
    };
    seams.stop_requested = [&] { return sleeps >= 2; };
    ASSERT_EQ(follow_logs(request, seams, out, err), 0) << err.str();
    EXPECT_EQ(written, (std::vector<std::size_t>{0, 1, 1})) << out.str();
    ASSERT_GE(geo.asked.size(), 2u);
    EXPECT_EQ(geo.asked[1], 1u) << "the window's line waited for the report";
}

// The log is looked at several times an interval: an opening window is said at the first
// look after its lines, long before the outputs are rewritten at the interval's end.
TEST(CliFollow, AnAlertComesAtTheFirstLookNotAtTheInterval) {
    FollowedLog f;
    auto& [dir, log, out, err, request] = f;
    request.interval = std::chrono::seconds(5);
    int written = 0;
    request.write_outputs = [&](EngineResult&, const TimelineSummary&, bool) {
        ++written;
        return std::optional<std::vector<IpNet>>();
    };
    // (a clock that the sleeps move on)
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::chrono::nanoseconds> slept;
    std::vector<std::pair<std::size_t, int>> seen;  // per sleep: the OPEN lines out, the writings
    FollowSeams seams;
    seams.now = [&] { return clock; };
    seams.sleep = [&](std::chrono::nanoseconds d) {
        clock += d;
        slept.push_back(d);
        seen.emplace_back(lines_with(out.str(), "ATTACK OPEN").size(), written);
        if (slept.size() == 1) append_file(log, minutes(10, 22));  // (the window opens at 10:20)
    };
    seams.stop_requested = [&] { return slept.size() > 20; };
    ASSERT_EQ(follow_logs(request, seams, out, err), 0) << err.str();
    EXPECT_EQ(slept.front(), LOOK_STEP);
    ASSERT_EQ(seen.size(), 21u);
    EXPECT_EQ(seen[0], (std::pair<std::size_t, int>{0, 1}));
    EXPECT_EQ(seen[1], (std::pair<std::size_t, int>{1, 1})) << "said at the first look after its lines";
    EXPECT_EQ(seen[19], (std::pair<std::size_t, int>{1, 1}));
    EXPECT_EQ(seen[20], (std::pair<std::size_t, int>{1, 2})) << "the outputs rewritten at the interval's end";
}

// A rewriting that fails (a full disk) is tried again at the next interval, though no record
// came meanwhile: the outputs do not stay behind the log once the disk is freed. The
// warning is said once per reason, the recovery once.
TEST(CliFollow, AFailedRewritingIsTriedAgainWithoutNewRecords) {
    FollowedLog f;
    auto& [dir, log, out, err, request] = f;
    request.interval = LOOK_STEP;       // (an interval of one look)
    std::vector<std::int64_t> written;  // the records of each writing that succeeded, before the last
    int calls = 0;
    request.write_outputs = [&](EngineResult& run, const TimelineSummary&, bool last) {
        ++calls;
        if (calls == 2 || calls == 3) throw std::system_error(ENOSPC, std::generic_category(), "cannot write r.json");
        if (!last) written.push_back(run.report.total);
        return std::optional<std::vector<IpNet>>();
    };
    int sleeps = 0;
    FollowSeams seams;
    seams.now = [] { return std::chrono::steady_clock::time_point{}; };
    seams.sleep = [&](std::chrono::nanoseconds) {
        if (++sleeps == 1) append_file(log, minutes(10, 12));  // (then nothing more)
    };
    seams.stop_requested = [&] { return sleeps >= 6; };
    ASSERT_EQ(follow_logs(request, seams, out, err), 0) << err.str();
    const auto records = [](const std::string& text) {
        std::int64_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    };
    const std::int64_t first = records(minutes(0, 10)), all = first + records(minutes(10, 12));
    EXPECT_EQ(written, (std::vector<std::int64_t>{first, all})) << "the failed writing was not tried again";
    EXPECT_EQ(calls, 5);  // (the first, two failures, the retry that worked, the last)
    EXPECT_EQ(lines_with(err.str(), "warning: outputs not written").size(), 1u) << err.str();
    EXPECT_EQ(lines_with(err.str(), "outputs written again").size(), 1u) << err.str();
}

// The options --follow refuses and the ones that need it.
TEST(CliFollow, RefusedOptions) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"a.log", "--interval", "2"}, "--interval is used only with --follow"},
        {{"a.log", "--alert-exec", "x"}, "--alert-exec is used only with --follow"},
        {{"--follow"}, "--follow needs a LOG to follow"},
        {{"-", "--follow"}, "--follow follows files, not standard input"},
        {{"a.log", "--follow", "--records", "r.ndjson"}, "--records reads the logs a second time"},
        {{"a.log", "--follow", "--json", "-"}, "name files, not \"-\""},
        {{"a.log", "--follow", "--interval", "0.01"}, "--interval: not a number of seconds"},
        {{"a.log", "--follow", "--interval", "1e3"}, "--interval: not a number of seconds"},
        {{"a.log", "--follow", "--alert-exec", "  "}, "--alert-exec: the command is empty"},
    };
    for (const auto& c : cases) {
        const test::CliRun r = test::run_console(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The alert command runs without a shell, the facts in its environment; a source's text
// that could break out of a line or a list is masked.
TEST(CliFollow, AlertCommandGetsTheFactsInItsEnvironment) {
    TempDir dir;
    write_file(dir / "alert.sh",
               "printf '%s|%s|%s\\n' \"$ORVENLIX_EVENT\" \"$ORVENLIX_TOP_SOURCES\" \"$1\" > \"$2\"\n");
    AttackWindow w;
    w.start = "2026-09-21 10:20";
    w.end = "2026-09-21 10:24";
    w.peak = 50;
    w.top_sources = {{"1.2.3.4", 30}, {"$(touch x) \n,", 2}};
    EXPECT_EQ(alert_line(w, 10, true),
              "ATTACK OPEN minute=\"2026-09-21 10:20\" rate=50 threshold=10 "
              "top=1.2.3.4(30),??touch?x???"
              "?(2)");
    const std::vector<std::string> argv =
        alert_argv("sh " + (dir / "alert.sh").string() + "  $HOME " + (dir / "got").string());
    ASSERT_EQ(argv.size(), 4u);
    const pid_t pid = spawn_alert(argv, alert_environment(w, 10, true));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(read_file(dir / "got"),
              "open|1.2.3.4(30),??touch?x???"
              "?(2)|$HOME\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    EXPECT_LT(spawn_alert({(dir / "no-such-program").string()}, {}), 0);
}

// The program itself, ended by SIGTERM while it follows: the outputs written a last time,
// and the six lines of a normal run over the same bytes, exit status 0.
TEST(CliFollow, SigtermEndsWithTheSummaryOfEverythingRead) {
    TempDir dir;
    const auto log = dir / "waf.log", json = dir / "r.json", out = dir / "out.txt";
    write_file(log, minutes(0, 10));
    const std::string log_arg = log.string(), json_arg = json.string();
    const char* argv[] = {ORVENLIX_CLI_PATH, log_arg.c_str(),  "--follow", "--interval", "0.1",
                          "--json",          json_arg.c_str(), nullptr};
    posix_spawn_file_actions_t files;
    ASSERT_EQ(posix_spawn_file_actions_init(&files), 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, ORVENLIX_CLI_PATH, &files, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // (waits for what the program writes, not for a time)
    const auto written_total = [&](std::int64_t total) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            const std::string text = read_file(json);
            if (nlohmann::json::accept(text) && nlohmann::json::parse(text)["total"] == total) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    EXPECT_TRUE(written_total(20));
    append_file(log, minutes(10, 30));
    EXPECT_TRUE(written_total(20 + 40 + 5 * 48));
    append_file(log, minutes(30, 60));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const test::CliRun normal = test::run_console({log.string(), "--json", (dir / "n.json").string()});
    const std::string got = read_file(out);
    EXPECT_EQ(got.substr(got.find("\ntotal=") + 1), normal.out);
    EXPECT_EQ(read_file(json), read_file(dir / "n.json"));
}

}  // namespace
}  // namespace orvenlix
