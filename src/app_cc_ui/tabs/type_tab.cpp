/*
 * Builds a tab with one block-type table; render gives it a source formatted on demand from the
 * shared report, which the table keeps while it shows it.
 */
#include "app_cc_ui/tabs/type_tab.h"

#include <QVBoxLayout>

#include "app_cc_ui/report_views.h"

namespace orvenlix {

TypeTab::TypeTab(QWidget* parent) : ResultTab(parent) {
    type_table = make_table(type_headers());
    content()->addWidget(type_table);
    name_widgets({ORVENLIX_NAMED(type_table)});
}

void TypeTab::render(std::shared_ptr<const AnalysisReport> report) {
    type_table->set_table(type_headers(), type_source(std::move(report)), 2);
}

}  // namespace orvenlix
