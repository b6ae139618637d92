// OverviewTab: the 概览 tab — the report's key figures as cards and its conclusion.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "tabs/result_tab.h"

class QHBoxLayout;

namespace orvenlix {

struct AnalysisReport;

class OverviewTab final : public ResultTab {
public:
    explicit OverviewTab(QWidget* parent = nullptr);
    void render(const AnalysisReport& report);

private:
    QHBoxLayout* kpi_row = nullptr;
    QLabel* ov_summary = nullptr;
};

}  // namespace orvenlix
