/*
 * Builds a tab that holds one bar chart of the 24 hours of the day; each call to render refills it
 * from a report and replaces the previous bars.
 */
#include "app_cc_ui/tabs/hour_tab.h"

#include <QVBoxLayout>

#include "app_cc_ui/charts.h"
#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

HourTab::HourTab(QWidget* parent) : ResultTab(parent) {
    hour_chart = new BarChart(page());
    content()->addWidget(hour_chart);
    name_widgets({ORVENLIX_NAMED(hour_chart)});
}

void HourTab::render(const AnalysisReport& report) {
    hour_chart->setData(hour_bars(report), QString::fromUtf8(caption::HOUR_BARS));
}

}  // namespace orvenlix
