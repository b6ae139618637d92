/*
 * Builds the attack-method tab: a fixed-size pie and a stretching bar chart in one row, then a
 * caption and the path-segment table. render refills the pie, the bars and the top path rows from
 * one report, and the table gets its headers again on each call.
 */
#include "app_cc_ui/tabs/method_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app_cc_ui/charts.h"
#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

MethodTab::MethodTab(QWidget* parent) : ResultTab(parent) {
    QVBoxLayout* l = content();
    auto* row = new QHBoxLayout;
    m_pie = make_pie();
    m_bar = new BarChart(page());
    row->addWidget(m_pie, 0);
    row->addWidget(m_bar, 1);
    l->addLayout(row);
    l->addWidget(new QLabel(QString::fromUtf8(caption::PATH_TABLE), page()));
    m_detail = make_table(path_headers());
    l->addWidget(m_detail);
    name_widgets({ORVENLIX_NAMED(m_pie), ORVENLIX_NAMED(m_bar), ORVENLIX_NAMED(m_detail)});
}

void MethodTab::render(const AnalysisReport& report) {
    m_pie->setData(method_pie_items(report), QString::fromUtf8(caption::METHOD_PIE));
    m_bar->setData(method_bars(report), QString::fromUtf8(caption::METHOD_BARS));
    m_detail->set_table(path_headers(), path_rows(report), 1);
}

}  // namespace orvenlix
