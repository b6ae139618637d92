// FollowWorker: follows one plain log file after its analysis (「实时跟踪」 in the window) on a
// thread of its own. It keeps one analysis going over the whole file and what is appended
// to it (rotation and truncation as log_follower.h handles them). It looks at the log several
// times an interval (look_steps), sending a line for each attack window that opened or
// closed as soon as a look reads it, and, every interval in which records arrived, a fresh
// report with its timeline. It ends when cancelled (silently) or
// with failed.
// Threads: constructed, started, cancelled and destroyed on the interface thread; run() on
// the worker thread. Nothing escapes run(): every error becomes the failed signal.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "app_cc/report/analysis_report.h"
#include "app_cc_ui/analyze_worker.h"
#include "app_cc/report/attack_watch.h"
#include "app_cc/engine/engine.h"
#include "app_cc/input/log_follower.h"
#include "app_cc/input/time_window.h"

namespace orvenlix {

struct FollowParams {
    QString path;               // the log, a single plain file
    GeoLocator* geo = nullptr;  // null: no locations; must not be used by another thread meanwhile
    TimeWindow window;          // the records analysed, as in the shown report
    std::chrono::milliseconds interval{3000};
    FollowFiles* files = nullptr;  // null: posix_follow_files()
    // What the window shows: the first report is sent only when its records are not
    // `known_total`; the attack windows of `known` are not announced again.
    std::int64_t known_total = -1;
    std::shared_ptr<const AnalysisTimes> known;
};

// The report and timeline of a run, as an analysis delivers them (`windowed`: a bounded
// time window was applied).
std::pair<std::shared_ptr<AnalysisReport>, std::shared_ptr<AnalysisTimes>> report_of_run(EngineResult&& run,
                                                                                         bool windowed);
// The log pane's line for an attack window that opened or closed.
QString attack_text(const AttackEvent& e);

class FollowWorker : public QThread {
    Q_OBJECT
public:
    explicit FollowWorker(FollowParams params);

    // Asks the thread to stop within about 50 ms (a long read stops at its next piece);
    // returns at once.
    void cancel() { _cancel.store(true); }
    bool cancelled() const { return _cancel.load(); }

    const FollowParams params;

signals:
    void refreshed(std::shared_ptr<orvenlix::AnalysisReport> report, std::shared_ptr<orvenlix::AnalysisTimes> times);
    // An attack window opened (`opened`) or closed: attack_text of it and its first minute.
    void attack(const QString& text, const QString& start, bool opened);
    // What happened to the file ("PATH: file truncated; …").
    void notice(const QString& text);
    void failed(const QString& text);

protected:
    void run() override;

private:
    // Waits for `step`, or less once cancel() was called.
    void _pause(std::chrono::nanoseconds step);
    std::atomic<bool> _cancel{false};
};

}  // namespace orvenlix
