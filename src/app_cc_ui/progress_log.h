// ProgressLog: the window's shared progress bar and log pane while an analysis reports its
// stages. The bar moves through the phases in order and never back within one analysis;
// the pane keeps one line per stage, the latest report of it, and any other line ends the
// stage line. Holds the two widgets, owns neither.
// progress_text words a run's progress report for the bar's stage line.
// Threads: ProgressLog on the interface thread only; progress_text on any. Throws nothing
// beyond allocation failures.
#pragma once

#include <QString>

#include "run_progress.h"

class QPlainTextEdit;
class QProgressBar;

namespace orvenlix {

// The stage line of a report: "读取日志：12.3 / 171.6 MB" (KB under a megabyte),
// "查询 IP 归属地：300 / 650 个地址", "汇总统计中…" / "汇总统计：完成".
QString progress_text(const RunProgress& report);

class ProgressLog {
public:
    ProgressLog(QProgressBar* bar, QPlainTextEdit* pane);

    // A new analysis: the bar back at 0, no stage line.
    void restart();
    // Appends `message` as a new line of the pane.
    void line(const QString& message);
    // A report of the stage `phase` (a RunPhase; others count as the nearest one):
    // `done` of `total` (total 0: not known yet).
    void stage(qint64 done, qint64 total, const QString& text, int phase);

private:
    QProgressBar* bar_;
    QPlainTextEdit* pane_;
    int stage_phase_ = -1;  // phase of the pane's last line; -1: not a stage line
    int bar_floor_ = 0;     // the bar never moves back within one analysis
};

}  // namespace orvenlix
