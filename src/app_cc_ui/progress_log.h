// ProgressLog: the window's shared progress bar and log pane while an analysis reports its
// stages. The bar moves through the phases in order and never back within one analysis;
// the pane keeps one line per stage, the latest report of it, and any other line ends the
// stage line. Holds the two widgets, owns neither.
// Threads: the interface thread only. Throws nothing.
#pragma once

#include <QString>

class QPlainTextEdit;
class QProgressBar;

namespace orvenlix {

class ProgressLog {
public:
    ProgressLog(QProgressBar* bar, QPlainTextEdit* pane);

    // A new analysis: the bar back at 0, no stage line.
    void restart();
    // Appends `message` as a new line of the pane.
    void line(const QString& message);
    // A report of the stage `phase` (an AnalysisPhase; others count as the nearest one):
    // `done` of `total` (total 0: not known yet).
    void stage(qint64 done, qint64 total, const QString& text, int phase);

private:
    QProgressBar* bar_;
    QPlainTextEdit* pane_;
    int stage_phase_ = -1;  // phase of the pane's last line; -1: not a stage line
    int bar_floor_ = 0;     // the bar never moves back within one analysis
};

}  // namespace orvenlix
