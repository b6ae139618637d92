// TimelineTab: the 时间线 tab — the blocked requests per minute as a chart with its
// summary, and the attack windows as a table.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <memory>

#include "tabs/result_tab.h"

namespace orvenlix {

struct TimelineSummary;
class TimelineChart;

class TimelineTab final : public ResultTab {
public:
    explicit TimelineTab(QWidget* parent = nullptr);
    // The chart keeps `timeline` while it shows it.
    void render(std::shared_ptr<const TimelineSummary> timeline);

private:
    QLabel* tl_summary = nullptr;
    TimelineChart* tl_chart = nullptr;
    ReportTable* tl_windows = nullptr;
};

}  // namespace orvenlix
