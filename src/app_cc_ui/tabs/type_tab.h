// TypeTab: the 拦截类型 tab — the blocked requests by block type and reason, as a table
// formatted on demand from the shared report.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <memory>

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;

class TypeTab final : public ResultTab {
public:
    explicit TypeTab(QWidget* parent = nullptr);
    // The table keeps `report` while it shows it.
    void render(std::shared_ptr<const AnalysisReport> report);

private:
    ReportTable* type_table = nullptr;
};

}  // namespace orvenlix
