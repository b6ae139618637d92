// HourTab: the 攻击时段 tab — the blocked requests of each hour of the day as bars.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;
class BarChart;

class HourTab final : public ResultTab {
public:
    explicit HourTab(QWidget* parent = nullptr);
    void render(const AnalysisReport& report);

private:
    BarChart* hour_chart = nullptr;
};

}  // namespace orvenlix
