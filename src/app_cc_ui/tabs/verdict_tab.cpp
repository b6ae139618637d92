/*
 * Builds the verdict tab: a fixed-size pie beside a stretching explanation panel, then a caption
 * and the review table. render draws the pie and the explanation from the report before moving the
 * shared pointer into the review source, so both dereferences must stay ahead of that move.
 */
#include "app_cc_ui/tabs/verdict_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cassert>

#include "app_cc_ui/charts.h"
#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

VerdictTab::VerdictTab(QWidget* parent) : ResultTab(parent) {
    QVBoxLayout* l = content();
    auto* row = new QHBoxLayout;
    v_pie = make_pie();
    v_explain = make_panel();
    row->addWidget(v_pie, 0);
    row->addWidget(v_explain, 1);
    l->addLayout(row);
    l->addWidget(new QLabel(QString::fromUtf8(caption::REVIEW_TABLE), page()));
    review_table = make_table(review_headers());
    l->addWidget(review_table);
    name_widgets({ORVENLIX_NAMED(v_pie), ORVENLIX_NAMED(v_explain), ORVENLIX_NAMED(review_table)});
}

void VerdictTab::render(std::shared_ptr<const AnalysisReport> report) {
    assert(report);
    v_pie->setData(verdict_pie_items(*report), QString::fromUtf8(caption::VERDICT_PIE));
    v_explain->setText(verdict_explanation(*report));
    review_table->set_table(review_headers(), review_source(std::move(report)), 2);
}

}  // namespace orvenlix
