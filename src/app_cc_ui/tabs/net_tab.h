// NetTab: the 网段统计 tab — the most blocked /16 and /24 networks, side by side.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;

class NetTab final : public ResultTab {
public:
    explicit NetTab(QWidget* parent = nullptr);
    void render(const AnalysisReport& report);

private:
    ReportTable* net16 = nullptr;
    ReportTable* net24 = nullptr;
};

}  // namespace orvenlix
