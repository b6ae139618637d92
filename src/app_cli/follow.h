// orvenlix-cli LOG... --follow: reads the logs, then follows the last one as the firewall
// writes it (log_follower.h), keeping one analysis that grows with what is appended
// (EngineSession). It looks at the log several times an interval (look_steps), saying on
// standard output as soon as it reads them when an attack window opens and when it closes
// (alert_line) and running the alert command with the same facts; each interval in which
// records arrived (or in which the last rewriting failed: a full disk may be freed) it
// rewrites the outputs (through the caller) and counts the block list's changes on
// standard error. Asked to stop (SIGINT/SIGTERM), it reads what is left, writes
// the outputs a last time and prints the six summary lines of everything read.
// The clock, the sleep, the file system and the starting of the alert command are handed
// in (FollowSeams), so tests drive the loop without waiting.
// Threads: the calling thread only. follow_logs throws what the engine, the locator and the
// outputs' writer throw at the first reading; later failures to write are warnings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app_cc/engine/engine.h"
#include "app_cc/rules/ip_net.h"
#include "app_cc/input/log_follower.h"
#include "app_cc/report/attack_watch.h"
#include "app_cc/report/timeline.h"

namespace orvenlix {

struct FollowSeams {
    // The steady clock (default: std::chrono::steady_clock).
    std::function<std::chrono::steady_clock::time_point()> now;
    // Waits for the duration, or less once a stop is asked (default: the real sleep).
    std::function<void(std::chrono::nanoseconds)> sleep;
    // Whether the operator asked to stop (default: never).
    std::function<bool()> stop_requested;
    FollowFiles* files = nullptr;  // default: posix_follow_files()
    // Starts the alert command (argv, and the variables added to the environment) without
    // waiting for it (default: spawn_alert).
    std::function<void(const std::vector<std::string>&, const std::vector<std::string>&)> spawn;
};

// Thrown by FollowRequest::write_outputs when the outputs must not be written, having
// said why: following ends with status 1.
class OutputsRefused : public std::exception {
public:
    const char* what() const noexcept override { return "outputs refused"; }
};

struct FollowRequest {
    std::vector<std::string> logs;  // read in order; the last one is followed
    std::chrono::milliseconds interval{5000};
    std::vector<std::string> alert_argv;  // the alert command (empty: none)
    // The engine's options: the timeline is always kept (the alerts read it).
    EngineOptions engine;
    GeoLocator* geo = nullptr;  // locates the sources (asked once per new source)
    // Writes the outputs asked for from a result and its timeline (`last`: the final time)
    // and gives the block list's entries when one was written; throws on failure.
    std::function<std::optional<std::vector<IpNet>>(EngineResult&, const TimelineSummary&, bool last)> write_outputs;
    std::ostream* summary = nullptr;  // where the six lines go (null: standard output's stream)
};

// Returns the exit status: 0, or 1 when the last writing of the outputs failed.
int follow_logs(const FollowRequest& request, const FollowSeams& seams, std::ostream& out, std::ostream& err);

// The line for an attack window that opened or closed, e.g.
//   ATTACK OPEN minute="2026-09-21 10:30" rate=523 threshold=50 top=1.2.3.4(300),5.6.7.8(120)
//   ATTACK CLOSE minute="2026-09-21 10:44" start="2026-09-21 10:30" minutes=15 total=4210 rate=523 threshold=50 top=…
// minute: the window's first minute (OPEN) or last hot minute (CLOSE); rate: its busiest
// minute's records; top: its top sources with their records (characters that could break
// the line are written as '?').
std::string alert_line(const AttackWindow& w, std::int64_t threshold, bool opened);
// The same facts as environment variables ORVENLIX_EVENT (open/close), ORVENLIX_MINUTE,
// ORVENLIX_START, ORVENLIX_END, ORVENLIX_MINUTES, ORVENLIX_TOTAL, ORVENLIX_RATE,
// ORVENLIX_THRESHOLD and ORVENLIX_TOP_SOURCES (as in the line's top=).
std::vector<std::string> alert_environment(const AttackWindow& w, std::int64_t threshold, bool opened);
// The alert command's words: CMD split at spaces (no shell, no quoting).
std::vector<std::string> alert_argv(const std::string& command);
// Starts argv[0] (found on PATH when it has no '/') with the process's environment and
// `env` added, without a shell; returns its pid, or -1 with errno set. The commands it
// started that have ended are reaped by the next call and by reap_alerts (no other child).
pid_t spawn_alert(const std::vector<std::string>& argv, const std::vector<std::string>& env);
void reap_alerts() noexcept;

}  // namespace orvenlix
