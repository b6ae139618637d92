/*
 * Command-line front end of the analysis. run_cli takes the log paths first and the options after
 * them, checks them, and then does one of two things: it installs the offline database, or it runs
 * the engine over the logs (or over the built-in sample when no log is given). In the second case
 * it prints the six summary lines and writes any requested exports. render_count_map, peak_hour
 * and summary_lines format the report, and reading_line formats the progress shown on a terminal.
 * A usage error prints the usage text and returns 2; any other failure writes its message to err
 * and returns 1.
 */
#include "cli.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>

#include <chrono>

#include "engine.h"
#include "exports.h"
#include "log_record.h"

namespace orvenlix {

namespace {

// Keys are written as they are, except that a quote, a backslash and control characters
// are escaped so that a key can never break the line or the quoting.
void render_key(std::string& out, std::string_view k) {
    for (char ch : k) {
        auto c = static_cast<unsigned char>(ch);
        // The switch is on the unsigned byte, so bytes of 0x80 and above reach the default branch
        // and are copied as they are, which keeps UTF-8 keys readable.
        switch (c) {
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The other C0 controls and DEL become "\xNN", e.g. byte 0x01 gives "\x01".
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

}  // namespace

// Map order is kept: {"a":1,"b":2} renders as "{'a': 1, 'b': 2}", and an empty map as "{}".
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

// Only a strictly greater count moves the choice, so ties go to the earliest hour and an all-zero
// table gives 0.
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

// bytes_total 0 leaves out the total and the time left, and seconds 0 leaves out the rate. E.g. 30
// MiB done of 100 MiB after 10 s gives "reading 30.0 MiB of 100.0 MiB, 3.0 MiB/s, 24 s left",
// since 70/3 + 0.5 is 23.83.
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
    bool use_geo = false, update_db = false;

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
        } else if (a == "--json" || a == "--csv" || a == "--data-dir" || a == "--threads") {
            // A value option with nothing after it is a usage error; the next argument is taken as
            // the value even if it starts with "--", and a repeated option keeps its last value.
            if (i + 1 >= args.size()) return usage_error();
            const std::string& v = args[++i];
            (a == "--json" ? json_path : a == "--csv" ? csv_path : a == "--threads" ? threads : data_dir) = v;
        } else {
            return usage_error();
        }
    }

    unsigned thread_count = 0;
    if (threads) {
        const std::string& t = *threads;
        // At most four digits, so stoul cannot overflow; "0" is refused, and thread_count stays 0
        // when the option is absent.
        if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos) return usage_error();
        thread_count = static_cast<unsigned>(std::stoul(t));
        if (thread_count == 0) return usage_error();
    }
    const std::filesystem::path dir = data_dir ? std::filesystem::path(*data_dir) : env.exe_dir / "data";
    // env.make_service, when set, supplies the service in place of a GeoService over dir.
    auto make_service = [&]() {
        return env.make_service ? env.make_service(dir) : std::make_unique<GeoService>(dir);
    };

    try {
        // --update-db returns here, so any logs and export options given with it are ignored.
        if (update_db) {
            auto service = make_service();
            bool drew = false;
            ProgressCallback progress;
            if (env.err_is_tty) {
                // The percentage is shown only when the total is known; "\x1b[K" clears what an
                // earlier, longer line left on the terminal.
                progress = [&](std::int64_t done, std::int64_t total, const std::string& text) {
                    err << '\r' << text;
                    if (total > 0) err << ' ' << (done * 100 / total) << '%';
                    err << "\x1b[K" << std::flush;
                    drew = true;
                };
            }
            std::filesystem::path installed = service->install_offline("v4", progress);
            if (drew) err << '\n';
            out << installed.string() << '\n' << service->offline()->describe() << '\n';
            return 0;
        }

        for (const std::string& p : log_paths) {
            std::error_code ec;
            // Every path is checked before any analysis starts; the error_code overload keeps
            // is_regular_file from throwing.
            if (p != "-" && !std::filesystem::is_regular_file(p, ec)) {
                err << "no such log file: " << p << '\n';
                return 1;
            }
        }
        std::unique_ptr<GeoService> service;
        if (use_geo) service = make_service();

        EngineOptions options;
        // The six lines need neither the per-IP table nor the challenge counts; the exports do.
        options.full_report = json_path || csv_path;
        options.threads = thread_count;
        bool drew = false;
        if (env.err_is_tty) {
            const auto start = std::chrono::steady_clock::now();
            // last starts one second back, so the first report draws at once; later ones are
            // dropped unless 200 ms have passed.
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
        EngineResult run = log_paths.empty()
                               ? analyze_bytes(SAMPLE_LOG, "sample", service.get(), {}, options)
                               : analyze_inputs(log_paths, service.get(), {}, options);
        // Clears the progress line so that the summary starts on a clean line.
        if (drew) err << "\r\x1b[K" << std::flush;
        AnalysisReport& report = run.report;
        out << summary_lines(report) << std::flush;
        if (json_path) {
            // The input list is attached only for the JSON export, after the summary has been
            // printed.
            attach_inputs(report, run.inputs, /*with_errors=*/false);
            export_json(report, *json_path);
        }
        if (csv_path) {
            export_ip_csv(report, *csv_path);
            // The review CSV goes to a path derived from the --csv path.
            export_review_csv(report, review_csv_path(*csv_path));
        }
        return 0;
    } catch (const Canceled&) {
        err << "canceled\n";
        return 1;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 1;
    }
}

}  // namespace orvenlix
