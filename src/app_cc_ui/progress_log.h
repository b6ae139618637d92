// ProgressLog: the window's shared progress bar and log pane while an analysis reports its
// stages. The bar moves through the phases in order and never back within one analysis;
// the pane keeps one line per stage, the latest report of it, and any other line ends the
// stage line. Holds the two widgets, owns neither. A running analysis's reports arrive through
// report(), which shows at most one per pace interval (the latest), so that a fast analysis
// does not spend the interface thread on redrawing them; what the pane and the bar end with
// is the same as if every report had been shown.
// progress_text words a run's progress report for the bar's stage line.
// Threads: ProgressLog on the interface thread only; progress_text on any. Throws nothing
// beyond allocation failures.
#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include "app_cc/run_progress.h"

class QPlainTextEdit;
class QProgressBar;

namespace orvenlix {

// The stage line of a report: "读取日志：12.3 / 171.6 MB" (KB under a megabyte),
// "查询 IP 归属地：300 / 650 个地址", "汇总统计中…" / "汇总统计：完成".
QString progress_text(const RunProgress& report);

class ProgressLog {
public:
    // How often report() redraws at most: 20 times a second.
    static constexpr std::chrono::milliseconds DEFAULT_PACE{50};

    ProgressLog(QProgressBar* bar, QPlainTextEdit* pane, std::chrono::milliseconds pace = DEFAULT_PACE);
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;

    // A new analysis: the bar back at 0, no stage line (a waiting report of the one before
    // is shown first).
    void restart();
    // Appends `message` as a new line of the pane (after a waiting report).
    void line(const QString& message);
    // A report of the stage `phase` (a RunPhase; others count as the nearest one):
    // `done` of `total` (total 0: not known yet), shown at once.
    void stage(qint64 done, qint64 total, const QString& text, int phase);
    // The same report, paced: shown at once when none was shown within the pace interval,
    // or when it starts another phase (after the waiting report of the phase it ends);
    // otherwise it waits, replacing any waiting one, until the interval is over.
    void report(qint64 done, qint64 total, const QString& text, int phase);
    // Shows the waiting report now, if any.
    void flush();
    bool waiting() const { return pending_.has_value(); }

private:
    struct Report {
        qint64 done, total;
        QString text;
        int phase;
    };
    QProgressBar* bar_;
    QPlainTextEdit* pane_;
    int stage_phase_ = -1;  // phase of the pane's last line; -1: not a stage line
    int bar_floor_ = 0;     // the bar never moves back within one analysis
    QTimer pace_;           // running: a report was shown less than an interval ago
    std::optional<Report> pending_;
    int shown_phase_ = -1;  // phase of the last report shown through report()
};

}  // namespace orvenlix
