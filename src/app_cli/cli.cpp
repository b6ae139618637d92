#include "cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <ostream>

#include "allowlist.h"
#include "analysis.h"
#include "blocklist.h"
#include "engine.h"
#include "exports.h"
#include "html_report.h"
#include "record_pass.h"
#include "time_window.h"
#include "timeline.h"
#include "geo_cache.h"
#include "log_parser.h"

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

// The console's wording of a geolocation message: it names the option, not the button.
std::string console_text(const std::string& message) {
    if (message == NO_OFFLINE_DB) return "离线库尚未安装，请先运行 orvenlix-cli --update-db 下载";
    return message;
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
    if (S_ISREG(st.st_mode)) return std::nullopt;
    const char* kind = S_ISDIR(st.st_mode)    ? "is a directory"
                       : S_ISFIFO(st.st_mode) ? "is a FIFO"
                       : S_ISCHR(st.st_mode)  ? "is a character device"
                       : S_ISBLK(st.st_mode)  ? "is a block device"
                       : S_ISSOCK(st.st_mode) ? "is a socket"
                                              : "is not a regular file";
    return "log file " + std::string(kind) + ": " + path;
}

std::string render_count_map(const CountMap& m) {
    std::string out = "{";
    bool first = true;
    for (auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        out += '\'';
        render_key(out, k);
        out += "': ";
        out += std::to_string(v);
    }
    out += '}';
    return out;
}

int peak_hour(const AnalysisReport& r) {
    int best = 0;
    for (int h = 1; h < 24; ++h)
        if (r.by_hour[static_cast<std::size_t>(h)] > r.by_hour[static_cast<std::size_t>(best)]) best = h;
    return best;
}

std::string summary_lines(const AnalysisReport& r) {
    std::string s;
    s += "total=" + std::to_string(r.total) + " unique_ips=" + std::to_string(r.unique_ips) + "\n";
    s += "scope: " + render_count_map(r.by_scope) + "\n";
    s += "method: " + render_count_map(r.by_method) + "\n";
    s += "verdict: " + render_count_map(r.by_verdict) + "\n";
    s += "target: " + render_count_map(r.by_target) + "\n";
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

std::string reading_line(const ReadStatus& st, double seconds) {
    std::string s = "reading " + mib(st.bytes_done);
    if (st.bytes_total > 0) s += " of " + mib(st.bytes_total);
    if (seconds > 0) {
        const double rate = static_cast<double>(st.bytes_done) / seconds;
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %.1f MiB/s", rate / (1024.0 * 1024.0));
        s += buf;
        if (st.bytes_total > st.bytes_done && rate > 0) {
            std::snprintf(buf, sizeof buf, ", %.0f s left",
                          static_cast<double>(st.bytes_total - st.bytes_done) / rate + 0.5);
            s += buf;
        }
    }
    return s;
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliEnv& env) {
    std::vector<std::string> log_paths;
    std::optional<std::string> json_path, csv_path, data_dir, threads;
    bool use_geo = false, update_db = false, clear = false;
    std::vector<std::string> mirrors;
    std::optional<std::string> blocklist_path, allow_path, html_path, timeline_path, records_path, since, until;
    BlocklistOptions block_options;

    auto usage_error = [&]() {
        err << CLI_USAGE;
        return 2;
    };
    std::size_t i = 0;
    // The logs come first; "-" is standard input.
    while (i < args.size() && (args[i] == "-" || args[i].rfind("--", 0) != 0)) log_paths.push_back(args[i++]);
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help") {
            out << CLI_USAGE;
            return 0;
        } else if (a == "--geo") {
            use_geo = true;
        } else if (a == "--update-db") {
            update_db = true;
        } else if (a == "--clear-cache") {
            clear = true;
        } else if (a == "--mirror") {
            if (i + 1 >= args.size()) return usage_error();
            mirrors.push_back(args[++i]);
        } else if (a == "--json" || a == "--csv" || a == "--data-dir" || a == "--threads") {
            if (i + 1 >= args.size()) return usage_error();
            const std::string& v = args[++i];
            (a == "--json" ? json_path : a == "--csv" ? csv_path : a == "--threads" ? threads : data_dir) = v;
        } else if (a == "--blocklist" || a == "--allow" || a == "--html" || a == "--timeline") {
            if (i + 1 >= args.size()) return usage_error();
            (a == "--blocklist" ? blocklist_path : a == "--allow" ? allow_path : a == "--html" ? html_path : timeline_path) =
                args[++i];
        } else if (a == "--records") {
            if (i + 1 >= args.size()) return usage_error();
            records_path = args[++i];
        } else if (a == "--since" || a == "--until") {
            if (i + 1 >= args.size()) return usage_error();
            (a == "--since" ? since : until) = args[++i];
        } else if (a == "--blocklist-format") {
            if (i + 1 >= args.size()) return usage_error();
            const auto format = blocklist_format_from_key(args[++i]);
            if (!format) return usage_error();
            block_options.format = *format;
        } else if (a == "--cidr-min") {
            if (i + 1 >= args.size()) return usage_error();
            const std::string& v = args[++i];
            if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return usage_error();
            block_options.cidr_min = std::stoi(v);
            if (block_options.cidr_min < 1) return usage_error();
        } else {
            return usage_error();
        }
    }
    if (!mirrors.empty() && !update_db) return usage_error();
    if (records_path && std::find(log_paths.begin(), log_paths.end(), "-") != log_paths.end()) {
        err << "--records reads the logs a second time, which standard input (\"-\") cannot give: "
               "save the log to a file and name the file\n";
        return 2;
    }
    unsigned thread_count = 0;
    if (threads) {
        const std::string& t = *threads;
        if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return usage_error();
        thread_count = static_cast<unsigned>(std::stoul(t));
        if (thread_count == 0) return usage_error();
    }

    const std::filesystem::path dir = data_dir ? std::filesystem::path(*data_dir) : env.exe_dir / "data";
    auto make_service = [&]() {
        return env.make_service ? env.make_service(dir) : std::make_unique<GeoService>(dir);
    };

    // What the program is doing, for a message when memory runs out.
    std::string doing = "starting";
    try {
        if (clear) {
            doing = "clearing the cache";
            auto service = make_service();
            const int status = clear_cache(*service, out, err);
            const bool more = update_db || !log_paths.empty() || use_geo || json_path || csv_path || blocklist_path || html_path || timeline_path || records_path;
            if (!more) return output_ok(out, err) ? status : 1;
        }
        if (update_db) {
            doing = "updating the database";
            auto service = make_service();
            print_notices(*service, err);
            if (!mirrors.empty()) service->set_mirrors(user_mirrors(mirrors));
            bool drew = false;
            ProgressCallback progress;
            if (env.err_is_tty) {
                progress = [&](std::int64_t done, std::int64_t total, const std::string& text) {
                    err << '\r' << text;
                    if (total > 0) err << ' ' << (done * 100 / total) << '%';
                    err << "\x1b[K" << std::flush;
                    drew = true;
                };
            }
            std::filesystem::path installed = service->install_offline(XdbFamily::v4, progress);
            if (drew) err << '\n';
            out << installed.string() << '\n' << service->offline()->describe() << '\n';
            print_notices(*service, err);
            return output_ok(out, err) ? 0 : 1;
        }

        for (const std::string& p : log_paths) {
            if (p == "-") continue;
            if (const auto problem = log_path_problem(p)) {
                err << *problem << '\n';
                return 1;
            }
        }
        const bool wants_timeline = timeline_path || html_path;
        TimeWindow window;
        if (since || until) {
            try {
                window = TimeWindow::from_texts(since.value_or(""), until.value_or(""));
            } catch (const std::invalid_argument& e) {
                err << "bad time window: " << e.what() << '\n';
                return 2;
            }
        }
        // A bad allowlist stops the run before the log is read.
        Allowlist allow;
        if (allow_path) allow = Allowlist::load(*allow_path);
        block_options.allow = &allow;
        block_options.inputs = log_paths.empty() ? std::vector<std::string>{"sample"} : log_paths;
        std::unique_ptr<GeoService> service;
        if (use_geo) {
            service = make_service();
            print_notices(*service, err);
        }

        doing = "analysing the log";
        EngineOptions options;
        // The six lines need neither the per-IP table nor the challenge counts; the other
        // outputs do.
        // (The timeline's CSV needs no source names; the HTML page shows the windows' top
        // sources, named from the per-IP table.)
        options.full_report = json_path || csv_path || blocklist_path || html_path;
        options.threads = thread_count;
        options.window = &window;
        options.timeline = wants_timeline;
        options.keep_sources = records_path.has_value();
        bool drew = false;
        if (env.err_is_tty) {
            const auto start = std::chrono::steady_clock::now();
            auto last = start - std::chrono::seconds(1);
            options.on_read = [&, start, last](const ReadStatus& st) mutable {
                const auto now = std::chrono::steady_clock::now();
                if (now - last < std::chrono::milliseconds(200)) return;
                last = now;
                err << '\r' << reading_line(st, std::chrono::duration<double>(now - start).count()) << "\x1b[K"
                    << std::flush;
                drew = true;
            };
        }
        EngineResult run = log_paths.empty() ? analyze_bytes(SAMPLE_LOG, "sample", service.get(), {}, options)
                                             : analyze_inputs(log_paths, service.get(), {}, options);
        if (drew) err << "\r\x1b[K" << std::flush;
        if (service) print_notices(*service, err);
        AnalysisReport& report = run.report;
        if (window.bounded())
            err << "time window: " << run.outside_window << " records outside, " << run.unreadable_time
                << " with an unreadable time left out\n";
        std::optional<TimelineSummary> timeline;
        if (wants_timeline) {
            doing = "building the timeline";
            std::vector<std::string_view> names;
            names.reserve(report.ip_stats.size());
            for (const auto& entry : report.ip_stats) names.push_back(entry.first);
            timeline = run.timeline.summary({}, names);
            order_types_like(*timeline, report.by_type);
            if (timeline->unreadable > 0)
                err << "timeline: " << timeline->unreadable << " records with an unreadable time left out\n";
        }

        doing = "writing the results";
        out << summary_lines(report) << std::flush;
        if (json_path) {
            attach_inputs(report, run.inputs, /*with_errors=*/false);
            export_json(report, *json_path);
        }
        if (csv_path) {
            export_ip_csv(report, *csv_path);
            export_review_csv(report, review_csv_path(*csv_path));
        }
        std::optional<Blocklist> blocklist;
        if (blocklist_path) blocklist = write_blocklist(report, block_options, *blocklist_path);
        if (timeline_path) write_timeline_csv(*timeline, *timeline_path);
        if (html_path) {
            HtmlReportOptions html;
            html.inputs = block_options.inputs;
            html.allow = allow_path ? &allow : nullptr;
            if (blocklist) {
                html.blocklist = &*blocklist;
                html.blocklist_format = blocklist_format_key(block_options.format);
                html.blocklist_path = *blocklist_path;
            }
            html.timeline = &*timeline;
            write_html_report(report, html, *html_path);
        }
        if (records_path) {
            doing = "writing the records";
            export_records(run, options, log_paths.empty() ? reopen_bytes(SAMPLE_LOG, "sample") : reopen_files(log_paths),
                           *records_path);
        }
        return output_ok(out, err) ? 0 : 1;
    } catch (const Canceled&) {
        err << "canceled\n";
        return 1;
    } catch (const std::bad_alloc&) {
        err << "out of memory while " << doing << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << console_text(e.what()) << '\n';
        return 1;
    }
}

}  // namespace orvenlix
