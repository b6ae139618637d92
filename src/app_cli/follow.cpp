#include "app_cli/follow.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <ostream>
#include <set>
#include <thread>
#include <unordered_map>

#include "app_cc/report/attack_watch.h"
#include "app_cli/cli.h"
#include "app_cc/engine/free_memory.h"
#include "app_cc/engine/remembering_locator.h"
#include "app_cc/input/input_source.h"

extern char** environ;

namespace orvenlix {

namespace {

// From this interval on, the memory a refresh freed is given back to the system.
constexpr std::chrono::milliseconds GIVE_BACK_FROM{1000};

// A source text as the alert line and the environment write it: bytes that could break the
// line, a variable or the list are '?'.
std::string safe_text(std::string_view s) {
    std::string out;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == ':' || c == '-' || c == '_' || c == '%' || c == '#';
        out.push_back(ok ? c : '?');
    }
    return out;
}

std::string top_text(const AttackWindow& w) {
    std::string s;
    for (const auto& [ip, n] : w.top_sources) {
        if (!s.empty()) s += ',';
        s += safe_text(ip) + '(' + std::to_string(n) + ')';
    }
    return s;
}

// Collects what the follower reads into the session: the lines of one poll go in as one
// feed; a line too long to hold is counted in its place.
class SessionSink final : public FollowSink {
public:
    SessionSink(EngineSession& session, std::size_t input, std::ostream& err)
        : session_(session), input_(input), err_(err) {}

    void lines(std::string_view text) override {
        batch_.append(text);
        ++fed_;
    }
    void too_long() override {
        flush();
        session_.feed_too_long(input_);
        ++fed_;
        err_ << session_.inputs()[input_].name << ": line " << session_.inputs()[input_].lines
             << " is too long and was not analysed\n";
    }
    void notice(const std::string& text) override { err_ << "follow: " << text << '\n' << std::flush; }
    void flush() {
        session_.feed_lines(batch_, input_);
        batch_.clear();
    }
    // Whether anything was fed since the last call.
    bool take_fed() { return std::exchange(fed_, 0) > 0; }

private:
    EngineSession& session_;
    std::size_t input_;
    std::ostream& err_;
    std::string batch_;
    std::int64_t fed_ = 0;
};

// A key for a block list entry (address bytes and prefix).
std::string entry_key(const IpNet& n) {
    std::string k(reinterpret_cast<const char*>(n.addr.b.data()), n.addr.len);
    k.push_back(static_cast<char>(n.prefix));
    return k;
}

// The attack windows announced so far: each opening and closing is said on `out` and
// handed to the alert command.
class WindowWatch {
public:
    void look(const TimelineSummary& t, const TimelineOptions& options, const FollowRequest& request,
              const FollowSeams& seams, std::ostream& out, std::ostream& err) {
        for (const AttackEvent& e : watch_.look(t, options))
            say(e.window, e.threshold, e.opened, request, seams, out, err);
    }

private:
    static void say(const AttackWindow& w, std::int64_t threshold, bool opened, const FollowRequest& request,
                    const FollowSeams& seams, std::ostream& out, std::ostream& err) {
        out << alert_line(w, threshold, opened) << '\n' << std::flush;
        if (request.alert_argv.empty()) return;
        const std::vector<std::string> env = alert_environment(w, threshold, opened);
        if (seams.spawn)
            seams.spawn(request.alert_argv, env);
        else if (spawn_alert(request.alert_argv, env) < 0)
            err << "warning: alert command not started: " << request.alert_argv[0] << ": " << std::strerror(errno)
                << '\n';
    }

    AttackWatch watch_;
};

}  // namespace

std::string alert_line(const AttackWindow& w, std::int64_t threshold, bool opened) {
    std::string s = opened ? "ATTACK OPEN minute=\"" + w.start + "\"" : "ATTACK CLOSE minute=\"" + w.end + "\"";
    if (!opened)
        s += " start=\"" + w.start + "\" minutes=" + std::to_string(w.minutes) + " total=" + std::to_string(w.total);
    s += " rate=" + std::to_string(w.peak) + " threshold=" + std::to_string(threshold) + " top=" + top_text(w);
    return s;
}

std::vector<std::string> alert_environment(const AttackWindow& w, std::int64_t threshold, bool opened) {
    return {
        std::string("ORVENLIX_EVENT=") + (opened ? "open" : "close"),
        "ORVENLIX_MINUTE=" + (opened ? w.start : w.end),
        "ORVENLIX_START=" + w.start,
        "ORVENLIX_END=" + w.end,
        "ORVENLIX_MINUTES=" + std::to_string(w.minutes),
        "ORVENLIX_TOTAL=" + std::to_string(w.total),
        "ORVENLIX_RATE=" + std::to_string(w.peak),
        "ORVENLIX_THRESHOLD=" + std::to_string(threshold),
        "ORVENLIX_TOP_SOURCES=" + top_text(w),
    };
}

std::vector<std::string> alert_argv(const std::string& command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size()) {
        const std::size_t start = command.find_first_not_of(' ', i);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(command.find(' ', start), command.size());
        words.push_back(command.substr(start, end - start));
        i = end;
    }
    return words;
}

namespace {

// The alert commands started and not yet reaped (only these: other children of the
// process are not ours to wait for).
std::vector<pid_t>& alert_children() {
    static std::vector<pid_t> children;
    return children;
}

}  // namespace

void reap_alerts() noexcept {
    std::erase_if(alert_children(), [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

pid_t spawn_alert(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    reap_alerts();
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // The process's variables, those of the alert replacing any of the same name.
    std::vector<std::string> vars = env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        const std::string_view name = v.substr(0, v.find('='));
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.size() > name.size() && x.compare(0, name.size(), name) == 0 && x[name.size()] == '=';
        });
        if (!replaced) vars.emplace_back(v);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = argv[0].find('/') == std::string::npos
                       ? ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data())
                       : ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    alert_children().push_back(pid);
    return pid;
}

int follow_logs(const FollowRequest& request, const FollowSeams& seams, std::ostream& out, std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    const auto now = [&] { return seams.now ? seams.now() : Clock::now(); };
    const auto stop = [&] { return seams.stop_requested && seams.stop_requested(); };
    const auto sleep = [&](std::chrono::nanoseconds d) {
        if (seams.sleep) return seams.sleep(d);
        // (in short steps: a stop asked meanwhile is seen soon)
        const auto until = Clock::now() + d;
        while (!stop()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return;
            std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
        }
    };
    FollowFiles& files = seams.files ? *seams.files : posix_follow_files();
    assert(!request.logs.empty() && request.write_outputs);

    EngineOptions options = request.engine;
    options.timeline = true;
    std::optional<RememberingLocator> geo;
    if (request.geo) geo.emplace(*request.geo);
    GeoLocator* locator = geo ? &*geo : nullptr;

    EngineSession session(request.logs, options);
    const std::size_t followed = request.logs.size() - 1;
    for (std::size_t i = 0; i < followed; ++i) {
        InputSource src(request.logs[i]);
        session.feed_input(src, i);
    }
    LogFollower follower(request.logs[followed], files, options.max_line_bytes);
    SessionSink sink(session, followed, err);
    // Reads what the followed log has now, in bounded pieces.
    const auto read_all = [&] {
        constexpr std::size_t PIECE = std::size_t{16} << 20;
        bool more = true;
        while (more) {
            more = follower.poll(sink, PIECE);
            sink.flush();
            if (stop()) break;
        }
    };

    WindowWatch windows;
    std::optional<std::vector<IpNet>> listed;  // the block list's entries last written
    const auto count_changes = [&](const std::optional<std::vector<IpNet>>& now_listed) {
        if (!now_listed) return;
        if (listed) {
            std::set<std::string> before, after;
            for (const IpNet& n : *listed) before.insert(entry_key(n));
            for (const IpNet& n : *now_listed) after.insert(entry_key(n));
            std::int64_t added = 0, removed = 0;
            for (const std::string& k : after) added += before.contains(k) ? 0 : 1;
            for (const std::string& k : before) removed += after.contains(k) ? 0 : 1;
            if (added || removed)
                err << "blocklist: " << added << " added, " << removed << " removed, " << now_listed->size()
                    << " listed\n";
        } else {
            err << "blocklist: " << now_listed->size() << " listed\n";
        }
        listed = now_listed;
    };
    // Says the windows that opened or closed in what was read so far; returns the timeline.
    const auto look = [&] {
        TimelineSummary timeline = session.timeline_summary();
        windows.look(timeline, TimelineOptions{}, request, seams, out, err);
        return timeline;
    };
    // Writes the outputs from what was read so far (`timeline`: look's, since the last feed)
    // and says what changed; returns whether they were written. A failure to write is a
    // warning once the first writing succeeded (a full disk may be freed while the log is
    // followed), said again only when its reason changes; the writing is tried again every
    // interval, new records or not, and its coming back is said.
    std::optional<std::string> failing;  // why the last writing failed (none: it did not)
    IpRows last_rows;                    // the per-IP rows of the last refresh, to carry over to the next
    const auto refresh = [&](bool first, TimelineSummary timeline) {
        EngineResult snapshot = session.snapshot_reusing(std::move(last_rows), locator);
        // Past the columns' number, which types get one is settled on equal counts by the
        // log's order, which only the report knows (as timeline_of_run gives it).
        if (timeline.other_types > 0) timeline = session.timeline_summary({}, &snapshot.report.by_type);
        order_types_like(timeline, snapshot.report.by_type);
        bool written = false;
        try {
            count_changes(request.write_outputs(snapshot, timeline, false));
            written = true;
            if (failing) err << "outputs written again\n";
            failing.reset();
        } catch (const OutputsRefused&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            if (first) throw;
            if (failing != e.what()) err << "warning: outputs not written: " << e.what() << '\n';
            failing = e.what();
        }
        err << std::flush;
        // (the next feeds need not stand on what the report freed, unless the next report,
        // which takes as much again, comes soon: then giving it back and faulting it in again
        // would cost each refresh about a tenth of its time, and the peak stays the same; its
        // rows are then kept too, so that the next report makes only the changed ones again:
        // about a fifth less CPU per refresh, for about a tenth more peak memory)
        if (request.interval < GIVE_BACK_FROM) last_rows = std::move(snapshot.report.ip_stats);
        snapshot = {};
        if (request.interval >= GIVE_BACK_FROM) give_back_free_memory();
        return written;
    };

    read_all();
    sink.take_fed();
    try {
        refresh(true, look());
    } catch (const OutputsRefused&) {
        return 1;
    }
    // The log is looked at (read, its windows said) several times an interval, so that an
    // alert comes soon after its lines whatever the interval, and the outputs are made and
    // written once an interval: an alert waits for no report and no file.
    const auto [step, looks_per_interval] = look_steps(request.interval);
    std::int64_t looks = 0;
    std::optional<TimelineSummary> unwritten;  // what was read since the outputs were written
    auto next = now() + step;
    while (!stop()) {
        if (const auto left = next - now(); left > Clock::duration::zero()) sleep(left);
        if (stop()) break;
        // (a look that took longer than its step: the next one is a step on)
        next = std::max(next + step, now());
        read_all();
        if (sink.take_fed()) unwritten = look();
        if (++looks % looks_per_interval != 0 || !unwritten) continue;
        try {
            // (kept until the outputs are written: a failed writing is tried again)
            if (refresh(false, *unwritten)) unwritten.reset();
        } catch (const OutputsRefused&) {
            return 1;
        }
    }
    read_all();
    EngineResult result = session.finish(locator);
    int status = 0;
    try {
        // (what was read last may open or close a window, or change the list)
        const TimelineSummary timeline = timeline_of_run(result);
        windows.look(timeline, TimelineOptions{}, request, seams, out, err);
        count_changes(request.write_outputs(result, timeline, true));
    } catch (const OutputsRefused&) {
        status = 1;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        err << "outputs not written: " << e.what() << '\n';
        status = 1;
    }
    (request.summary ? *request.summary : out) << summary_lines(result.report) << std::flush;
    reap_alerts();
    return status;
}

}  // namespace orvenlix
