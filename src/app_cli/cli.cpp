#include "app_cli/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <ostream>
#include <system_error>
#include <variant>

#include "app_cc/rules/allowlist.h"
#include "app_cc/report/analysis.h"
#include "app_cc/outputs/blocklist.h"
#include "app_cc/engine/engine.h"
#include "app_cc/outputs/exports.h"
#include "app_cli/follow.h"
#include "app_cc/outputs/html_report.h"
#include "app_cc/outputs/record_pass.h"
#include "app_cc/outputs/spliced_json.h"
#include "app_cc/run_request.h"
#include "app_cc/input/time_window.h"
#include "app_cc/report/timeline.h"
#include "app_geo/geo_cache.h"
#include "app_cc/input/log_parser.h"
#include "app_cc/version.h"

namespace orvenlix {

namespace {

// Keys are written as they are, except that a quote, a backslash and control characters
// are escaped so that a key can never break the line or the quoting.
void render_key(std::string& out, std::string_view k) {
    for (char ch : k) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
}

// The console's wording of a geolocation failure: it names the option, not the button.
std::string console_text(const GeoError& e) {
    switch (e.kind()) {
    case GeoFailure::no_database: return "离线库尚未安装，请先运行 orvenlix-cli --update-db 下载";
    case GeoFailure::damaged_database:
        return "离线库文件已损坏（" + e.facts() + "），请运行 orvenlix-cli --update-db 重新下载";
    case GeoFailure::other: break;
    }
    return e.what();
}

// Says, once each, what happened to the cache (moved aside, not writable).
void print_notices(GeoService& service, std::ostream& err) {
    for (const std::string& notice : service.take_notices()) err << "warning: " << notice << '\n';
}

// The summary and everything else written to `out` must have reached it.
bool output_ok(std::ostream& out, std::ostream& err) {
    errno = 0;
    out.flush();
    if (out) return true;
    const int e = errno;
    err << "cannot write to standard output" << (e ? std::string(": ") + std::strerror(e) : std::string()) << '\n';
    return false;
}

int clear_cache(GeoService& service, std::ostream& out, std::ostream& err) {
    const std::int64_t rows = service.cache().count();
    service.cache().clear();
    print_notices(service, err);
    out << "cleared " << rows << " cached locations from " << service.cache().path().string() << '\n';
    return 0;
}

}  // namespace

std::optional<std::string> log_path_problem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        struct stat link {};
        if (e == ENOENT && ::lstat(path.c_str(), &link) == 0) return "log file is a broken symbolic link: " + path;
        if (e == ENOENT || e == ENOTDIR) return "no such log file: " + path;
        return "cannot open log file " + path + ": " + std::strerror(e);
    }
    // A pipe (a FIFO, or the /dev/fd/N of `<(zcat …)`) is read once, as standard input is.
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return std::nullopt;
    const char* kind = S_ISDIR(st.st_mode)    ? "is a directory"
                       : S_ISCHR(st.st_mode)  ? "is a character device"
                       : S_ISBLK(st.st_mode)  ? "is a block device"
                       : S_ISSOCK(st.st_mode) ? "is a socket"
                                              : "is not a regular file";
    return "log file " + std::string(kind) + ": " + path;
}

namespace {

// A CountMap or an EnumCounts as the summary lines write it, keys by their key_text.
template <class Counts>
std::string render_counts(const Counts& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        out += '\'';
        render_key(out, key_text(k));
        out += "': ";
        out += std::to_string(v);
    }
    out += '}';
    return out;
}

}  // namespace

std::string render_count_map(const CountMap& m) { return render_counts(m); }

int peak_hour(const AnalysisReport& r) {
    int best = 0;
    for (int h = 1; h < 24; ++h)
        if (r.by_hour[static_cast<std::size_t>(h)] > r.by_hour[static_cast<std::size_t>(best)]) best = h;
    return best;
}

std::string summary_lines(const AnalysisReport& r) {
    std::string s;
    s += "total=" + std::to_string(r.total) + " unique_ips=" + std::to_string(r.unique_ips) + "\n";
    s += "scope: " + render_counts(r.by_scope) + "\n";
    s += "method: " + render_counts(r.by_method) + "\n";
    s += "verdict: " + render_counts(r.by_verdict) + "\n";
    s += "target: " + render_counts(r.by_target) + "\n";
    s += "hour peak: " + std::to_string(peak_hour(r)) + "\n";
    return s;
}

namespace {

// "12.3 MiB" for a number of bytes.
std::string mib(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

std::string reading_line(const RunProgress& st, double seconds) {
    assert(st.phase == RunPhase::reading);
    const auto done = static_cast<std::uint64_t>(st.done), total = static_cast<std::uint64_t>(st.total);
    std::string s = "reading " + mib(done);
    if (total > 0) s += " of " + mib(total);
    if (seconds > 0) {
        const double rate = static_cast<double>(done) / seconds;
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %.1f MiB/s", rate / (1024.0 * 1024.0));
        s += buf;
        if (total > done && rate > 0) {
            std::snprintf(buf, sizeof buf, ", %.0f s left", static_cast<double>(total - done) / rate + 0.5);
            s += buf;
        }
    }
    return s;
}

namespace {

// What the command line asks for.
struct CliOptions {
    std::vector<std::string> log_paths;  // empty: the built-in sample
    std::optional<std::string> json_path, csv_path, blocklist_path, allow_path, html_path, timeline_path, records_path;
    std::optional<std::string> since, until;
    std::optional<std::string> records_source;  // the firewall's name in the records
    std::optional<std::string> data_dir;
    bool use_geo = false, update_db = false, clear_cache = false, help = false;
    bool no_nat_check = false, verify_crawlers = false;  // for --blocklist
    std::vector<std::string> mirrors;
    BlocklistOptions block_options;  // format and cidr_min from the options
    unsigned threads = 0;            // 0: one per core
    // --follow: the last log is followed; the outputs are rewritten every `interval`.
    bool follow = false;
    std::chrono::milliseconds interval{5000};
    std::optional<std::string> alert_exec;

    // Whether anything but clearing the cache was asked for.
    bool more_than_clearing() const {
        return update_db || !log_paths.empty() || use_geo || json_path || csv_path || blocklist_path || html_path ||
               timeline_path || records_path;
    }
    bool reads_stdin() const { return std::find(log_paths.begin(), log_paths.end(), "-") != log_paths.end(); }
    // Whether an export goes to standard output: the six lines then go to standard error,
    // so that the data piped on stays whole.
    bool exports_to_stdout() const {
        for (const auto* p : {&json_path, &csv_path, &blocklist_path, &html_path, &timeline_path, &records_path})
            if (*p == "-") return true;
        return false;
    }
};

// A decimal number of at most `digits` digits, or nothing.
std::optional<unsigned long> small_number(const std::string& v, std::size_t digits) {
    if (v.empty() || v.size() > digits || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(v);
}

// --interval's seconds (a decimal number from 0.1 to 86400) in milliseconds, or nothing.
std::optional<std::chrono::milliseconds> follow_interval(const std::string& v) {
    if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(v.begin(), v.end(), '.') > 1 || v == ".")
        return std::nullopt;
    const double seconds = std::stod(v);
    if (seconds < 0.1 || seconds > 86400) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

// What is wrong with the follow options, or "".
std::string follow_problem(const CliOptions& o, bool interval_given) {
    if (!o.follow) {
        if (interval_given) return "--interval is used only with --follow";
        if (o.alert_exec) return "--alert-exec is used only with --follow";
        return "";
    }
    if (o.log_paths.empty()) return "--follow needs a LOG to follow";
    if (o.reads_stdin()) return "--follow follows files, not standard input (\"-\")";
    if (o.records_path) return "--records reads the logs a second time and is not used with --follow";
    if (o.exports_to_stdout()) return "--follow rewrites its outputs in place: name files, not \"-\"";
    return "";
}

// Reads the command line. When there is nothing to run (--help, bad usage, a refused
// combination) it writes the usage or the reason and gives the exit status instead.
std::variant<CliOptions, int> parse_args(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CliOptions o;
    std::optional<std::string> threads;
    bool interval_given = false;
    // The option at fault first, then the usage.
    const auto usage_error = [&](const std::string& why) {
        err << "orvenlix-cli: " << why << "\n\n" << CLI_USAGE;
        return 2;
    };
    const auto missing = [&](const std::string& a) { return usage_error(a + " needs a value"); };
    std::size_t i = 0;
    // The logs come first; "-" is standard input.
    while (i < args.size() && (args[i] == "-" || args[i].rfind("--", 0) != 0)) o.log_paths.push_back(args[i++]);
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            out << "orvenlix-cli " << ORVENLIX_VERSION << '\n';
            return 0;
        } else if (a == "--geo") {
            o.use_geo = true;
        } else if (a == "--no-nat-check") {
            o.no_nat_check = true;
        } else if (a == "--verify-crawlers") {
            o.verify_crawlers = true;
        } else if (a == "--follow") {
            o.follow = true;
        } else if (a == "--interval") {
            if (i + 1 >= args.size()) return missing(a);
            const auto ms = follow_interval(args[++i]);
            if (!ms) return usage_error("--interval: not a number of seconds from 0.1 to 86400: '" + args[i] + "'");
            o.interval = *ms;
            interval_given = true;
        } else if (a == "--alert-exec") {
            if (i + 1 >= args.size()) return missing(a);
            if (alert_argv(args[i + 1]).empty()) return usage_error("--alert-exec: the command is empty");
            o.alert_exec = args[++i];
        } else if (a == "--update-db") {
            o.update_db = true;
        } else if (a == "--clear-cache") {
            o.clear_cache = true;
        } else if (a == "--mirror") {
            if (i + 1 >= args.size()) return missing(a);
            o.mirrors.push_back(args[++i]);
        } else if (a == "--json" || a == "--csv" || a == "--data-dir" || a == "--threads") {
            if (i + 1 >= args.size()) return missing(a);
            const std::string& v = args[++i];
            (a == "--json" ? o.json_path : a == "--csv" ? o.csv_path : a == "--threads" ? threads : o.data_dir) = v;
        } else if (a == "--blocklist" || a == "--allow" || a == "--html" || a == "--timeline") {
            if (i + 1 >= args.size()) return missing(a);
            (a == "--blocklist" ? o.blocklist_path
             : a == "--allow"   ? o.allow_path
             : a == "--html"    ? o.html_path
                                : o.timeline_path) = args[++i];
        } else if (a == "--records") {
            if (i + 1 >= args.size()) return missing(a);
            o.records_path = args[++i];
        } else if (a == "--records-source") {
            if (i + 1 >= args.size()) return missing(a);
            if (args[i + 1].empty()) return usage_error("--records-source: the name is empty");
            o.records_source = args[++i];
        } else if (a == "--since" || a == "--until") {
            if (i + 1 >= args.size()) return missing(a);
            (a == "--since" ? o.since : o.until) = args[++i];
        } else if (a == "--blocklist-format") {
            if (i + 1 >= args.size()) return missing(a);
            const auto format = blocklist_format_from_key(args[++i]);
            if (!format)
                return usage_error("--blocklist-format: unknown format '" + args[i] +
                                   "' (plain, nginx, ipset or cidr)");
            o.block_options.format = *format;
        } else if (a == "--cidr-min") {
            if (i + 1 >= args.size()) return missing(a);
            const auto n = small_number(args[++i], 6);
            if (!n || *n < 1) return usage_error("--cidr-min: not a whole number from 1 to 999999: '" + args[i] + "'");
            o.block_options.cidr_min = static_cast<int>(*n);
        } else {
            return usage_error(a.starts_with("--") ? "unknown option: " + a
                                                   : "unexpected argument (the logs come before the options): " + a);
        }
    }
    if (o.help) return o;
    if (!o.mirrors.empty() && !o.update_db) return usage_error("--mirror is used only with --update-db");
    if ((o.no_nat_check || o.verify_crawlers) && !o.blocklist_path)
        return usage_error(std::string(o.no_nat_check ? "--no-nat-check" : "--verify-crawlers") +
                           " is used only with --blocklist");
    if (o.records_source && !o.records_path) return usage_error("--records-source is used only with --records");
    if (const std::string problem = follow_problem(o, interval_given); !problem.empty()) return usage_error(problem);
    if (o.data_dir && o.data_dir->empty()) return usage_error("--data-dir: the path is empty");
    for (const auto& [name, value] : {std::pair{"--since", &o.since}, std::pair{"--until", &o.until}})
        if (*value && (*value)->empty()) return usage_error(std::string(name) + ": the time is empty");
    // The review list is a second file beside the IP list: standard output carries the IP list alone.
    if (o.csv_path && *o.csv_path == "-")
        err << "--csv -: the IP summary goes to standard output; the review list is written only beside a "
               "file (--csv FILE)\n";
    if (o.records_path && o.reads_stdin()) {
        err << "--records reads the logs a second time, which standard input (\"-\") cannot give: "
               "save the log to a file and name the file\n";
        return 2;
    }
    if (threads) {
        const auto n = small_number(*threads, 4);
        if (!n || *n == 0) return usage_error("--threads: not a whole number from 1 to 9999: '" + *threads + "'");
        o.threads = static_cast<unsigned>(*n);
    }
    return o;
}

// A progress callback that redraws one line on the terminal `err`, or none when `err` is
// no terminal; `drew` turns true once something was drawn.
ProgressCallback terminal_progress(const CliEnv& env, std::ostream& err, bool& drew) {
    if (!env.err_is_tty) return {};
    return [&err, &drew](std::int64_t done, std::int64_t total, const std::string& text) {
        err << '\r' << text;
        if (total > 0) err << ' ' << (done * 100 / total) << '%';
        err << "\x1b[K" << std::flush;
        drew = true;
    };
}

// Set by the handler on whichever thread takes the signal and read by the download's
// thread: a lock-free atomic is both safe in a signal handler and ordered between threads.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void note_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

// While it lives, SIGINT, SIGTERM and SIGHUP only set `interrupted` (a download checks it
// and ends, removing its partial file); the former handlers come back after.
class InterruptNoted {
public:
    InterruptNoted() {
        interrupted.store(false, std::memory_order_relaxed);
        struct sigaction sa {};
        sa.sa_handler = note_interrupt;
        sigemptyset(&sa.sa_mask);
        for (std::size_t k = 0; k < SIGNALS.size(); ++k) ::sigaction(SIGNALS[k], &sa, &old_[k]);
    }
    ~InterruptNoted() {
        for (std::size_t k = 0; k < SIGNALS.size(); ++k) ::sigaction(SIGNALS[k], &old_[k], nullptr);
    }
    InterruptNoted(const InterruptNoted&) = delete;
    InterruptNoted& operator=(const InterruptNoted&) = delete;

private:
    static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
};

// --update-db: downloads and installs the IPv4 offline database, then names it.
int update_database(GeoService& service, const CliOptions& o, const CliEnv& env, std::ostream& out, std::ostream& err) {
    print_notices(service, err);
    if (!o.mirrors.empty()) service.set_mirrors(user_mirrors(o.mirrors));
    bool drew = false;
    std::filesystem::path installed;
    {
        const InterruptNoted noted;
        try {
            installed = service.install_offline(XdbFamily::v4, terminal_progress(env, err, drew),
                                                [] { return interrupted.load(std::memory_order_relaxed); });
        } catch (const Canceled&) {
            if (drew) err << '\n';
            err << "interrupted: the database was not changed\n";
            return 130;
        }
    }
    if (drew) err << '\n';
    out << installed.string() << '\n' << service.offline()->describe() << '\n';
    print_notices(service, err);
    return output_ok(out, err) ? 0 : 1;
}

// The first problem with the named logs (standard input aside), or nothing.
// (A followed log is waited for.)
std::optional<std::string> inputs_problem(const CliOptions& o) {
    for (const std::string& p : o.log_paths) {
        if (p == "-" || (o.follow && &p == &o.log_paths.back())) continue;
        if (auto problem = log_path_problem(p)) return problem;
    }
    return std::nullopt;
}

// A named log that is a pipe, or nothing (before it is opened: opening waits for a writer).
std::optional<std::string> piped_log(const CliOptions& o) {
    for (const std::string& p : o.log_paths) {
        struct stat st {};
        if (p != "-" && ::stat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return p;
    }
    return std::nullopt;
}

// The run the command line asks for: the logs (none: the sample), the window, the outputs.
RunRequest run_request(const CliOptions& o, const TimeWindow& window) {
    RunRequest request;
    request.inputs = o.log_paths;
    request.sample = o.log_paths.empty();
    request.window = window;
    request.outputs = {.json = o.json_path.has_value(),
                       .csv = o.csv_path.has_value(),
                       .blocklist = o.blocklist_path.has_value(),
                       .html = o.html_path.has_value(),
                       .timeline = o.timeline_path.has_value(),
                       .records = o.records_path.has_value()};
    request.threads = o.threads;
    return request;
}

// The geolocation service, made on a thread of its own while the logs are read: making it
// reads its database whole into memory, and the analysis asks for it only once the logs are
// counted. Its calls (on the thread that made this object) wait for it.
class ServiceBeingMade final : public GeoLocator {
public:
    explicit ServiceBeingMade(const std::function<std::unique_ptr<GeoService>()>& make) {
        try {
            making_ = std::async(std::launch::async, make);
        } catch (const std::system_error&) {  // no thread to be had: made here
            service_ = make();
        }
    }

    // The service; throws what making it threw.
    GeoService& service() {
        if (!service_) service_ = making_.get();
        return *service_;
    }
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return service().query(ips, options);
    }
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return service().locate(ips, options);
    }

private:
    std::future<std::unique_ptr<GeoService>> making_;
    std::unique_ptr<GeoService> service_;
};

// Runs the analysis, drawing the reading line on a terminal.
RunResult analyse(RunRequest& request, const CliEnv& env, std::ostream& err) {
    bool drew = false;
    if (env.err_is_tty) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start - std::chrono::seconds(1);
        request.on_progress = [&err, &drew, start, last](const RunProgress& st) mutable {
            if (st.phase != RunPhase::reading) return;
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::milliseconds(200)) return;
            last = now;
            err << '\r' << reading_line(st, std::chrono::duration<double>(now - start).count()) << "\x1b[K"
                << std::flush;
            drew = true;
        };
    }
    RunResult run = run_analysis(request);
    request.on_progress = nullptr;  // it refers to this frame
    if (drew) err << "\r\x1b[K" << std::flush;
    return run;
}

// How a followed log's JSON is written again: `json` keeps what the last writing left;
// the writings before the last are not flushed to the disk (each is replaced within an
// interval), the last is.
struct FollowedJson {
    SplicedJson& json;
    bool last = false;
};

// The files the options ask for (all but --records), from the report of a run (or of a
// followed log so far).
std::optional<Blocklist> write_exports(const CliOptions& o, EngineResult& run, const BlocklistOptions& block_options,
                                       const Allowlist& allow, const TimelineSummary* timeline,
                                       const FollowedJson* followed = nullptr) {
    AnalysisReport& report = run.report;
    attach_inputs(report, run.inputs, /*with_errors=*/false);  // (the JSON's and the page's inputs)
    // The block list first: it is what protects the site, and a disk too full for the big
    // files may still take it (a followed log's list stays current meanwhile).
    std::optional<Blocklist> blocklist;
    if (o.blocklist_path) blocklist = write_blocklist(report, block_options, *o.blocklist_path);
    if (o.json_path && followed)
        followed->json.write(report, *o.json_path, true,
                             followed->last ? ReplacingFile::Sync::durable : ReplacingFile::Sync::deferred);
    else if (o.json_path)
        export_json(report, *o.json_path, /*with_errors=*/true, o.threads);
    if (o.csv_path) {
        if (*o.csv_path == "-")
            export_ip_csv(report, *o.csv_path);
        else
            export_csv_pair(report, *o.csv_path, review_csv_path(*o.csv_path));
    }
    if (o.timeline_path) {
        assert(timeline);
        write_timeline_csv(*timeline, *o.timeline_path);
    }
    if (o.html_path) {
        assert(timeline);
        HtmlReportOptions html = html_options(
            report, {}, o.allow_path ? &allow : nullptr, blocklist ? &*blocklist : nullptr,
            std::string(blocklist_format_key(block_options.format)), o.blocklist_path.value_or(""), timeline);
        // (a followed log's page reloads itself as often as it is rewritten)
        if (o.follow) html.refresh_seconds = static_cast<int>((o.interval.count() + 999) / 1000);
        write_html_report(report, html, *o.html_path);
    }
    return blocklist;
}

// The refusal of a block list that cannot know the carrier NAT exits.
std::string no_database_text(const std::filesystem::path& dir) {
    return "未写出封禁名单：没有 IP 库就无法识别运营商 NAT 出口（封禁 NAT 出口会连带封掉其后的所有用户）。"
           "请先运行 orvenlix-cli --update-db 下载 IP 库，或把 ip2region_v4.xdb 复制到 " +
           (dir / "").string() + "；确需不经检查写出时加 --no-nat-check。\n";
}

// The sources of --blocklist judged at their places, through the data directory whether or
// not the report was located; nothing when the list must not be written (said on `err`).
std::optional<std::vector<ListSource>> judge_blocklist_sources(const CliOptions& o, const AnalysisReport& report,
                                                               GeoService& service, const std::filesystem::path& dir,
                                                               const CliEnv& env, BlocklistOptions& block_options,
                                                               std::ostream& err, bool say_unchecked = true) {
    std::vector<ListSource> judged;
    try {
        judged = judge_list_sources(report, &service, o.use_geo);
    } catch (const GeoError& e) {
        if (e.kind() != GeoFailure::no_database) throw;
        print_notices(service, err);
        if (!o.no_nat_check) {
            err << no_database_text(dir);
            return std::nullopt;
        }
        judged = judge_list_sources(report, nullptr);
        block_options.nat_unchecked = true;
        if (say_unchecked) err << "warning: 封禁名单未检查运营商 NAT 出口（没有 IP 库，--no-nat-check）\n";
    }
    print_notices(service, err);
    if (o.verify_crawlers) {
        std::unique_ptr<DnsResolver> resolver = env.make_resolver ? env.make_resolver() : system_resolver();
        CrawlerDnsOptions dns;
        dns.resolver = resolver.get();
        dns.cache_path = dir / CRAWLER_DNS_FILE;
        const CrawlerDnsSummary got = verify_crawlers(judged, report, dns);
        err << "crawlers: " << got.checked << " checked by reverse DNS (" << got.cached << " known from "
            << CRAWLER_DNS_FILE << "): " << got.confirmed << " confirmed, " << got.denied << " denied, " << got.failed
            << " without an answer";
        if (got.skipped > 0) err << ", " << got.skipped << " not checked (time limit)";
        err << '\n';
        if (!got.cache_problem.empty()) err << "warning: answers not kept: " << got.cache_problem << '\n';
    }
    return judged;
}

// --follow: the analysis goes on as the last log grows (follow.h); the outputs are written
// from it each interval in which records arrived, as a normal run writes them.
int follow_and_report(const CliOptions& o, std::optional<ServiceBeingMade>& service, const std::filesystem::path& dir,
                      const CliEnv& env, const TimeWindow& window, const Allowlist& allow,
                      const BlocklistOptions& block_options, std::ostream& out, std::ostream& err) {
    FollowRequest request;
    request.logs = o.log_paths;
    request.interval = o.interval;
    if (o.alert_exec) request.alert_argv = alert_argv(*o.alert_exec);
    const RunRequest asked = run_request(o, window);  // (it holds the window the options point to)
    request.engine = engine_options(asked);
    // (the alerts name the windows' top sources from the per-IP table)
    request.engine.full_report = true;
    request.geo = o.use_geo ? &*service : nullptr;
    bool unchecked_said = false;  // (the list's NAT warning is said once, not at every rewrite)
    SplicedJson json;
    request.write_outputs = [&](EngineResult& run, const TimelineSummary& timeline, bool last) {
        if (o.use_geo) print_notices(service->service(), err);
        BlocklistOptions list_options = block_options;
        std::optional<std::vector<ListSource>> judged;
        if (o.blocklist_path) {
            judged = judge_blocklist_sources(o, run.report, service->service(), dir, env, list_options, err,
                                             !unchecked_said);
            if (!judged) throw OutputsRefused();
            unchecked_said = unchecked_said || list_options.nat_unchecked;
            list_options.judged = &*judged;
        }
        if (last && window.bounded())
            err << "time window: " << run.outside_window << " records outside, " << run.unreadable_time
                << " with an unreadable time left out\n";
        std::optional<std::vector<IpNet>> listed;
        const FollowedJson followed{json, last};
        if (std::optional<Blocklist> list = write_exports(o, run, list_options, allow, &timeline, &followed))
            listed = std::move(list->entries);
        return listed;
    };
    const InterruptNoted noted;
    FollowSeams seams = env.follow ? *env.follow : FollowSeams{};
    if (!seams.stop_requested) seams.stop_requested = [] { return interrupted.load(std::memory_order_relaxed); };
    return follow_logs(request, seams, out, err);
}

// The analysis and what comes of it: the inputs and the window checked, the allowlist read
// (before the log is), the engine run, the six lines and the files asked for. `doing` names
// the step under way.
int analyse_and_report(const CliOptions& o, const std::function<std::unique_ptr<GeoService>()>& make_service,
                       const std::filesystem::path& dir, const CliEnv& env, std::ostream& out, std::ostream& err,
                       std::string& doing) {
    if (const auto problem = inputs_problem(o)) {
        err << *problem << '\n';
        return 1;
    }
    if (const auto pipe = o.records_path ? piped_log(o) : std::nullopt) {
        err << "--records reads the logs a second time, which a pipe cannot give: " << *pipe
            << " (save the log to a file and name the file)\n";
        return 2;
    }
    TimeWindow window;
    if (o.since || o.until) {
        try {
            window = TimeWindow::from_texts(o.since.value_or(""), o.until.value_or(""));
        } catch (const std::invalid_argument& e) {
            err << "bad time window: " << e.what() << '\n';
            return 2;
        }
    }
    Allowlist allow;
    if (o.allow_path) allow = Allowlist::load(*o.allow_path);
    BlocklistOptions block_options = o.block_options;
    block_options.allow = &allow;
    block_options.inputs = o.log_paths.empty() ? std::vector<std::string>{"sample"} : o.log_paths;
    // (A block list locates its sources whether or not the report is located.)
    std::optional<ServiceBeingMade> service;
    if (o.use_geo || o.blocklist_path) service.emplace(make_service);

    if (o.follow) {
        doing = "following the log";
        return follow_and_report(o, service, dir, env, window, allow, block_options, out, err);
    }
    doing = "analysing the log";
    RunRequest request = run_request(o, window);
    request.locator = o.use_geo ? &*service : nullptr;
    RunResult result;
    try {
        result = analyse(request, env, err);
    } catch (...) {
        // What the cache had to say still reaches the user; the analysis's error is the one
        // reported.
        if (service) {
            try {
                print_notices(service->service(), err);
            } catch (...) {}
        }
        throw;
    }
    if (o.use_geo) print_notices(service->service(), err);
    EngineResult& run = result.engine;
    const EngineOptions options = engine_options(request);
    // Every line the engine reports by number is one too long to hold.
    for (const InputResult& in : run.inputs)
        for (const std::int64_t line : in.errors)
            err << in.name << ": line " << line << " is longer than " << (options.max_line_bytes >> 20)
                << " MiB and was not analysed\n";
    std::optional<std::vector<ListSource>> judged;
    if (o.blocklist_path) {
        doing = "locating the block list's sources";
        judged = judge_blocklist_sources(o, run.report, service->service(), dir, env, block_options, err);
        if (!judged) return 1;
        block_options.judged = &*judged;
    }
    if (window.bounded())
        err << "time window: " << run.outside_window << " records outside, " << run.unreadable_time
            << " with an unreadable time left out\n";
    const std::optional<TimelineSummary>& timeline = result.timeline;
    if (timeline) {
        if (timeline->unreadable > 0)
            err << "timeline: " << timeline->unreadable << " records with an unreadable time left out\n";
        if (const std::string note = timeline_csv_note(*timeline); o.timeline_path && !note.empty())
            err << "timeline: " << note << '\n';
    }

    doing = "writing the results";
    (o.exports_to_stdout() ? err : out) << summary_lines(run.report) << std::flush;
    write_exports(o, run, block_options, allow, timeline ? &*timeline : nullptr);
    if (o.records_path) {
        doing = "writing the records";
        export_records(run, options,
                       o.log_paths.empty() ? reopen_bytes(SAMPLE_LOG, "sample") : reopen_files(o.log_paths),
                       *o.records_path, o.records_source.value_or(default_records_source(o.log_paths)));
    }
    return output_ok(out, err) ? 0 : 1;
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliEnv& env) {
    // What the program is doing, for a message when memory runs out.
    std::string doing = "starting";
    try {
        std::variant<CliOptions, int> parsed = parse_args(args, out, err);
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        const CliOptions& o = std::get<CliOptions>(parsed);

        const DataDirChoice choice =
            choose_data_dir(o.data_dir, {env.exe_dir, env.data_dir_variable, env.xdg_data_home, env.home},
                            env.writable_dir ? env.writable_dir : WritableDirProbe(is_writable_dir));
        if (o.help) {
            out << CLI_USAGE << "\ndata directory: " << choice.dir.string() << " ("
                << data_dir_source_text(choice.source) << ")\n";
            return output_ok(out, err) ? 0 : 1;
        }
        const std::filesystem::path& dir = choice.dir;
        if (o.use_geo || o.blocklist_path || o.update_db || o.clear_cache) {
            std::error_code ec;
            if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
                err << "the data directory is not a directory: " << dir.string() << '\n';
                return 1;
            }
        }
        const std::function<std::unique_ptr<GeoService>()> make_service = [&]() {
            return env.make_service ? env.make_service(dir) : std::make_unique<GeoService>(dir);
        };

        if (o.clear_cache) {
            doing = "clearing the cache";
            const int status = clear_cache(*make_service(), out, err);
            if (!o.more_than_clearing()) return output_ok(out, err) ? status : 1;
        }
        if (o.update_db) {
            doing = "updating the database";
            return update_database(*make_service(), o, env, out, err);
        }
        return analyse_and_report(o, make_service, dir, env, out, err, doing);
    } catch (const Canceled&) {
        err << "canceled\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << "out of memory while " << doing << '\n';
        return 1;
    } catch (const GeoError& e) {
        err << console_text(e) << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

}  // namespace orvenlix
