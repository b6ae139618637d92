#include "progress_log.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <iterator>
#include <cassert>

namespace orvenlix {

namespace {

// Where each analysis phase takes the bar, in percent (AnalysisPhase order).
constexpr int PHASE_FROM[] = {0, 60, 85};
constexpr int PHASE_TO[] = {60, 85, 100};
static_assert(std::size(PHASE_FROM) == std::size(PHASE_TO));

}  // namespace

ProgressLog::ProgressLog(QProgressBar* bar, QPlainTextEdit* pane) : _bar(bar), _pane(pane) { assert(bar && pane); }

void ProgressLog::restart() {
    _bar->setValue(0);
    _bar_floor = 0;
    _stage_phase = -1;
}

void ProgressLog::line(const QString& message) {
    _stage_phase = -1;
    _pane->appendPlainText(message);
}

void ProgressLog::stage(qint64 done, qint64 total, const QString& text, int phase) {
    const int p = std::clamp(phase, 0, int(std::size(PHASE_FROM)) - 1);
    int value = PHASE_FROM[p];
    if (total > 0)
        value += int(double(PHASE_TO[p] - PHASE_FROM[p]) * double(std::clamp<qint64>(done, 0, total)) / double(total));
    _bar_floor = std::max(_bar_floor, value);
    _bar->setValue(_bar_floor);
    if (p == _stage_phase && !_pane->document()->isEmpty()) {
        QTextCursor c(_pane->document()->lastBlock());
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(text);
        return;
    }
    _pane->appendPlainText(text);
    _stage_phase = p;
}

}  // namespace orvenlix
