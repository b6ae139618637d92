/*
 * Follows one log file on the worker thread and feeds what is appended into a single
 * EngineSession. LogFollower reads new bytes in pieces of at most 16 MiB, and SessionFeed gathers
 * each poll's text and hands it to the session as one batch. After each round of polls, the
 * session's timeline summary goes through AttackWatch, so an attack window that opens or closes is
 * announced in the same round. A full snapshot is turned into a report by report_of_run only at
 * the end of an interval, and only when records came in since the last one. _pause sleeps in
 * slices of at most 50 ms, so a cancel is seen quickly, and a cancelled run() returns without
 * emitting anything.
 */
#include "app_cc_ui/follow_worker.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/engine/remembering_locator.h"
#include "app_cc/run_request.h"

namespace orvenlix {

namespace {

// The follower's lines go into the session, a poll's lines as one feed.
class SessionFeed final : public FollowSink {
public:
    // Both references point into run()'s stack frame, where the session and the worker outlive the
    // feed.
    SessionFeed(EngineSession& session, FollowWorker& worker) : session_(session), worker_(worker) {}

    // Text is only collected here; the session sees it at flush(), so one poll's lines become one
    // feed_lines call.
    void lines(std::string_view text) override {
        batch_.append(text);
        fed_ = true;
    }
    // The pending batch is flushed before the too-long marker, so the session gets lines and
    // markers in the order the file holds them.
    void too_long() override {
        flush();
        session_.feed_too_long(0);
        fed_ = true;
    }
    void notice(const std::string& text) override { emit worker_.notice(QString::fromStdString(text)); }
    // run() calls this after every poll, so the batch it passes may be empty.
    void flush() {
        session_.feed_lines(batch_, 0);
        batch_.clear();
    }
    // Reports whether lines or a too-long marker arrived since the last call and clears the flag,
    // so each loop round sees only its own polls.
    bool take_fed() { return std::exchange(fed_, false); }

private:
    EngineSession& session_;
    FollowWorker& worker_;
    std::string batch_;
    bool fed_ = false;
};

}  // namespace

// Moves the report out of `run`, which is left with an emptied report; the times record which
// window applied and what it left out.
std::pair<std::shared_ptr<AnalysisReport>, std::shared_ptr<AnalysisTimes>> report_of_run(EngineResult&& run,
                                                                                         bool windowed) {
    auto times = std::make_shared<AnalysisTimes>();
    times->windowed = windowed;
    times->outside_window = run.outside_window;
    times->timeline = timeline_of_run(run);
    // With a bounded window the engine's own count of unreadable times is used; without one, the
    // timeline's count is used.
    times->unreadable = windowed ? run.unreadable_time : times->timeline.unreadable;
    attach_inputs(run.report, run.inputs, /*with_errors=*/true);
    return {std::make_shared<AnalysisReport>(std::move(run.report)), std::move(times)};
}

QString attack_text(const AttackEvent& e) {
    QStringList top;
    for (const auto& [ip, n] : e.window.top_sources)
        top << QStringLiteral("%1（%2）").arg(QString::fromStdString(ip)).arg(n);
    const QString sources = top.isEmpty() ? QString() : QStringLiteral("；主要来源 ") + top.join(QStringLiteral("、"));
    if (e.opened)
        return QStringLiteral("实时跟踪：攻击窗口开始于 %1，峰值 %2 条/分钟（阈值 %3）%4")
            .arg(QString::fromStdString(e.window.start))
            .arg(e.window.peak)
            .arg(e.threshold)
            .arg(sources);
    // The closing form names start, end, minutes, total, peak and threshold, but not the sources.
    return QStringLiteral("实时跟踪：攻击窗口结束：%1 至 %2，共 %3 分钟 %4 条，峰值 %5 条/分钟（阈值 %6）")
        .arg(QString::fromStdString(e.window.start), QString::fromStdString(e.window.end))
        .arg(e.window.minutes)
        .arg(e.window.total)
        .arg(e.window.peak)
        .arg(e.threshold);
}

// Types are registered on the interface thread, in the constructor, before start() can emit
// anything.
FollowWorker::FollowWorker(FollowParams params_) : params(std::move(params_)) { register_worker_types(); }

// Sleeps until a fixed deadline in slices of at most 50 ms, checking the cancel flag between
// slices. For example, a 120 ms step sleeps 50, 50 and 20 ms. A remainder under 1 ms truncates to
// 0 and returns.
void FollowWorker::_pause(std::chrono::nanoseconds step) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + step;
    while (!_cancel.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        QThread::msleep(static_cast<unsigned long>(std::min<std::int64_t>(left.count(), 50)));
    }
}

void FollowWorker::run() {
    try {
        // The path's file-system encoding, as bytes, is what the follower and the session open.
        const std::string path = QFile::encodeName(params.path).toStdString();
        // The options of the analysis whose report is shown.
        RunRequest request;
        request.inputs = {path};
        request.window = params.window;
        request.outputs = {.json = true, .timeline = true};
        // The options come from the same request type an analysis builds, so the follow's reports
        // match the one shown.
        const EngineOptions options = engine_options(request);
        EngineSession session(request.inputs, options);
        std::optional<RememberingLocator> geo;
        if (params.geo) geo.emplace(*params.geo);
        // Lines longer than max_line_bytes reach the feed as too_long instead of text.
        LogFollower follower(path, params.files ? *params.files : posix_follow_files(), options.max_line_bytes);
        SessionFeed feed(session, *this);
        AttackWatch watch;
        // With the shown timeline looked at first, its open windows are not announced again.
        if (params.known) watch.look(params.known->timeline);  // already on screen
        // (the log is looked at several times an interval: an opening window is said at the
        // look that reads it, from the counts alone; the tabs are refreshed once an interval)
        const auto [step, looks_per_interval] = look_steps(params.interval);
        std::int64_t looks = 0;
        bool unshown = false;  // records read that the tabs do not show yet

        bool first = true;
        while (!_cancel.load()) {
            // 16 MiB per poll bounds each read, so a cancel or flush comes between pieces of a
            // large backlog.
            constexpr std::size_t PIECE = std::size_t{16} << 20;
            // Polls until the follower has nothing more, flushing after each piece so the session
            // takes it before the next read.
            for (bool more = true; more && !_cancel.load();) {
                more = follower.poll(feed, PIECE);
                feed.flush();
            }
            if (_cancel.load()) return;
            const bool fed = feed.take_fed();
            // The first round counts as an interval end, so the first report can go out without
            // waiting a whole interval.
            const bool was_first = std::exchange(first, false);
            // The `||` skips the increment on the first round. With 3 looks per interval, `looks`
            // reaches 3 on the fourth round, so refreshes come on rounds 1, 4, 7 and so on.
            const bool interval_end = was_first || ++looks % looks_per_interval == 0;
            // The first round reads the whole file. If its total equals the shown report's,
            // nothing is new, and neither announcements nor a refresh follow.
            if (fed && (!was_first || session.total() != params.known_total)) {
                for (const AttackEvent& e : watch.look(session.timeline_summary()))
                    emit attack(attack_text(e), QString::fromStdString(e.window.start), e.opened);
                unshown = true;
            }
            if (unshown && interval_end) {
                EngineResult result = session.snapshot(geo ? &*geo : nullptr);
                // A snapshot can take long; a cancel during it drops the result unsent.
                if (_cancel.load()) return;
                // windowed is true only for a bounded window, which decides where report_of_run
                // takes the unreadable count from.
                auto [report, times] = report_of_run(std::move(result), params.window.bounded());
                emit refreshed(std::move(report), std::move(times));
                unshown = false;
            }
            _pause(step);
        }
    } catch (const std::exception& e) {
        if (!_cancel.load()) emit failed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        if (!_cancel.load()) emit failed(QStringLiteral("unknown error"));
    }
}

}  // namespace orvenlix
