// VerdictTab: the 判定与误判 tab — the verdicts as a pie with their explanation, and the
// sources to review by hand as a table formatted on demand from the shared report.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <memory>

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;

class VerdictTab final : public ResultTab {
public:
    explicit VerdictTab(QWidget* parent = nullptr);
    // The review table keeps `report` while it shows it.
    void render(std::shared_ptr<const AnalysisReport> report);

private:
    PieChart* v_pie = nullptr;
    QLabel* v_explain = nullptr;
    ReportTable* review_table = nullptr;
};

}  // namespace orvenlix
