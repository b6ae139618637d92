/*
 * Turns an analysis's progress reports into a progress bar position and one log-pane line per
 * stage. progress_text words a RunProgress, and stage() maps a phase's done/total into that
 * phase's band of the bar, holding the bar at its highest value so far and rewriting the pane's
 * last line while the same phase continues. report() throttles with a single-shot timer: it shows
 * a report at once and starts the timer, keeps only the latest same-phase report that arrives
 * while the timer runs, and the timeout shows that one. restart() must come before each new
 * analysis, because it is what resets the bar's floor.
 */
#include "app_cc_ui/progress_log.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <iterator>
#include <utility>
#include <cassert>

namespace orvenlix {

namespace {

// Where each analysis phase takes the bar, in percent (RunPhase order).
constexpr int PHASE_FROM[] = {0, 60, 85};
constexpr int PHASE_TO[] = {60, 85, 100};
// stage() indexes both tables with the clamped phase, so both must hold exactly one entry per
// phase.
static_assert(std::size(PHASE_FROM) == RUN_PHASES && std::size(PHASE_TO) == RUN_PHASES);

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); }

// "12.3 / 171.6 MB", or in KB for inputs under a megabyte (the sample is 1.5 KB).
QString amount_read(qint64 done, qint64 total) {
    // Under one mebibyte both amounts are in KB, so done 512 of total 1500 reads "0.5 / 1.5 KB".
    if (total >= 1024 * 1024) return QStringLiteral("%1 / %2 MB").arg(megabytes(done), megabytes(total));
    auto kb = [](qint64 b) { return QString::number(double(b) / 1024.0, 'f', 1); };
    return QStringLiteral("%1 / %2 KB").arg(kb(done), kb(total));
}

}  // namespace

QString progress_text(const RunProgress& report) {
    switch (report.phase) {
    case RunPhase::reading: return QStringLiteral("读取日志：%1").arg(amount_read(report.done, report.total));
    case RunPhase::locating: return QStringLiteral("查询 IP 归属地：%1 / %2 个地址").arg(report.done).arg(report.total);
    case RunPhase::aggregating:
        // An unknown total (0) stays "in progress" even when done is also 0.
        return report.done >= report.total && report.total > 0 ? QStringLiteral("汇总统计：完成")
                                                               : QStringLiteral("汇总统计中…");
    }
    return {};
}

ProgressLog::ProgressLog(QProgressBar* bar, QPlainTextEdit* pane, std::chrono::milliseconds pace)
    : bar_(bar), pane_(pane) {
    assert(bar && pane);
    // Single-shot, so the timer runs for one interval after each shown report and its running
    // state means a report was shown recently.
    pace_.setSingleShot(true);
    pace_.setInterval(pace);
    // The interval is over: the report that waited is shown, and the next one waits again.
    QObject::connect(&pace_, &QTimer::timeout, [this] {
        // With nothing waiting the timer just stops, and the next report is shown at once.
        if (pending_) flush();
    });
}

void ProgressLog::restart() {
    // The previous analysis's waiting report is drawn before the bar resets, so it cannot land
    // afterwards.
    flush();
    pace_.stop();
    shown_phase_ = -1;
    bar_->setValue(0);
    // The floor is reset together with the bar, or the max in stage() would pin the bar at the old
    // analysis's value.
    bar_floor_ = 0;
    stage_phase_ = -1;
}

void ProgressLog::report(qint64 done, qint64 total, const QString& text, int phase) {
    // A report that starts a new phase skips the wait, so phase changes always show at once.
    if (pace_.isActive() && phase == shown_phase_) {
        pending_ = Report{done, total, text, phase};
        return;
    }
    // The ending phase's last report is shown first, so the pane keeps phases in order.
    flush();
    stage(done, total, text, phase);
    shown_phase_ = phase;
    pace_.start();
}

void ProgressLog::flush() {
    if (!pending_) return;
    const Report r = std::move(*pending_);
    pending_.reset();
    stage(r.done, r.total, r.text, r.phase);
    shown_phase_ = r.phase;
    // Restarting the timer makes the next report wait another full interval.
    pace_.start();
}

void ProgressLog::line(const QString& message) {
    flush();
    // The message ends the stage line, so the next stage report starts a new line instead of
    // overwriting the message.
    stage_phase_ = -1;
    pane_->appendPlainText(message);
}

void ProgressLog::stage(qint64 done, qint64 total, const QString& text, int phase) {
    const int p = std::clamp(phase, 0, int(std::size(PHASE_FROM)) - 1);
    int value = PHASE_FROM[p];
    if (total > 0)
        value += int(double(PHASE_TO[p] - PHASE_FROM[p]) * double(std::clamp<qint64>(done, 0, total)) / double(total));
    bar_floor_ = std::max(bar_floor_, value);
    bar_->setValue(bar_floor_);
    // The same phase as the last line replaces that line's text, by selecting the last block to
    // its end and inserting over the selection.
    if (p == stage_phase_ && !pane_->document()->isEmpty()) {
        QTextCursor c(pane_->document()->lastBlock());
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(text);
        return;
    }
    pane_->appendPlainText(text);
    stage_phase_ = p;
}

}  // namespace orvenlix
