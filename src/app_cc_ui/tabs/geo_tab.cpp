/*
 * Builds the geography tab: a fixed-size scope pie beside a column holding the province and
 * country bar charts, with the ISP bars below across the full width. Each call to render fills all
 * four charts from one report through the report_views functions and replaces what they showed
 * before.
 */
#include "app_cc_ui/tabs/geo_tab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app_cc_ui/charts.h"
#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

GeoTab::GeoTab(QWidget* parent) : ResultTab(parent) {
    QVBoxLayout* l = content();
    auto* row = new QHBoxLayout;
    geo_pie = make_pie();
    row->addWidget(geo_pie, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    geo_prov = new BarChart(page());
    geo_country = new BarChart(page());
    col->addWidget(geo_prov);
    col->addWidget(geo_country);
    // Stretch 1 lets the bar column take the width that the fixed-size pie leaves.
    row->addLayout(col, 1);
    l->addLayout(row);
    geo_isp = new BarChart(page());
    l->addWidget(geo_isp);
    name_widgets(
        {ORVENLIX_NAMED(geo_pie), ORVENLIX_NAMED(geo_prov), ORVENLIX_NAMED(geo_country), ORVENLIX_NAMED(geo_isp)});
}

void GeoTab::render(const AnalysisReport& report) {
    geo_pie->setData(scope_pie_items(report), QString::fromUtf8(caption::SCOPE_PIE));
    geo_prov->setData(province_bars(report), QString::fromUtf8(caption::PROVINCE_BARS));
    geo_country->setData(country_bars(report), QString::fromUtf8(caption::COUNTRY_BARS));
    geo_isp->setData(isp_bars(report), QString::fromUtf8(caption::ISP_BARS));
}

}  // namespace orvenlix
