// GeoTab: the 归属地 tab — the sources' scope as a pie, the top provinces, countries and
// ISPs as bars.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;
class BarChart;

class GeoTab final : public ResultTab {
public:
    explicit GeoTab(QWidget* parent = nullptr);
    void render(const AnalysisReport& report);

private:
    PieChart* geo_pie = nullptr;
    BarChart* geo_prov = nullptr;
    BarChart* geo_country = nullptr;
    BarChart* geo_isp = nullptr;
};

}  // namespace orvenlix
