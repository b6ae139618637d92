// TimelineTab: the 时间线 tab — the blocked requests per minute as a chart with its
// summary, and the attack windows as a table; a double-clicked attack window is offered as
// the time window.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <QDateTime>

#include <memory>

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct TimelineSummary;
class TimelineChart;

class TimelineTab final : public ResultTab {
    Q_OBJECT
public:
    explicit TimelineTab(QWidget* parent = nullptr);
    // The chart keeps `timeline` while it shows it. `keep_view` (a refresh of the same log):
    // the attack-window table stays where it was, and one scrolled to its end stays at its
    // end, so the newest windows stay in view.
    void render(std::shared_ptr<const TimelineSummary> timeline, bool keep_view = false);
    // Scrolls the attack-window table to its end (the newest windows).
    void show_newest();

signals:
    // A double click on an attack window of the chart: its first minute and the minute after
    // its last (start included, end excluded).
    void attack_window_activated(const QDateTime& from, const QDateTime& until);

private:
    QLabel* tl_summary = nullptr;
    TimelineChart* tl_chart = nullptr;
    ReportTable* tl_windows = nullptr;
};

}  // namespace orvenlix
