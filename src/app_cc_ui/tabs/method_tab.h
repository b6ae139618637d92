// MethodTab: the 攻击方式 tab — the attack methods as a pie and bars, and the most
// blocked path segments as a table.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;
class BarChart;

class MethodTab final : public ResultTab {
public:
    explicit MethodTab(QWidget* parent = nullptr);
    void render(const AnalysisReport& report);

private:
    PieChart* m_pie = nullptr;
    BarChart* m_bar = nullptr;
    ReportTable* m_detail = nullptr;
};

}  // namespace orvenlix
