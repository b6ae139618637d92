// OverviewTab: the 概览 tab — the report's key figures as cards and its conclusion.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "app_cc_ui/tabs/result_tab.h"

class QHBoxLayout;

namespace orvenlix {

struct AnalysisReport;
struct TimelineSummary;

class OverviewTab final : public ResultTab {
public:
    explicit OverviewTab(QWidget* parent = nullptr);
    // The span is that of `timeline`'s readable minutes when given, else the report's dates.
    void render(const AnalysisReport& report, const TimelineSummary* timeline = nullptr);

private:
    QHBoxLayout* kpi_row = nullptr;
    QLabel* ov_summary = nullptr;
};

}  // namespace orvenlix
