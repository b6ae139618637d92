/*
 * Builds the per-source table and forwards its allowlist and blocklist context actions as the
 * tab's own signals. render rebuilds the table from the shared report, the kept indices and the
 * allowlist. With keep_view it first saves the selected sources' addresses and the scroll
 * position, rebuilds without resetting the sort, then reselects rows by address and restores the
 * scroll.
 */
#include "app_cc_ui/tabs/ip_tab.h"

#include <QItemSelection>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <cassert>
#include <optional>

#include "app_cc_ui/report_views.h"

namespace orvenlix {

IpTab::IpTab(QWidget* parent) : ResultTab(parent) {
    ip_table = make_table(ip_headers());
    ip_table->setSortingEnabled(true);
    ip_table->set_list_actions(true);
    connect(ip_table, &ReportTable::allowlist_requested, this, &IpTab::allowlist_requested);
    connect(ip_table, &ReportTable::blocklist_requested, this, &IpTab::blocklist_requested);
    content()->addWidget(ip_table);
    name_widgets({ORVENLIX_NAMED(ip_table)});
}

void IpTab::render(std::shared_ptr<const AnalysisReport> report, std::vector<std::uint32_t> kept,
                   std::shared_ptr<const Allowlist> allow, bool keep_view) {
    assert(report && allow);
    // These headers must match the cells ip_source builds: the allowlist column only for a
    // non-empty allowlist, and the crawler column only when some source claims a crawler.
    const QStringList headers = ip_headers(!allow->empty(), has_crawlers(*report));
    if (!keep_view) {
        ip_table->set_table(headers, ip_source(std::move(report), std::move(kept), std::move(allow)), 1);
        return;
    }
    // The selection is saved by address text rather than by row number, since the rebuilt rows may
    // be ordered or filtered differently.
    QSet<QString> selected;
    if (const int col = ip_table->ip_column(); col >= 0 && ip_table->selectionModel())
        for (const QModelIndex& i : ip_table->selectionModel()->selectedRows())
            selected.insert(ip_table->text(i.row(), col));
    const int scrolled = ip_table->verticalScrollBar()->value();
    ip_table->set_table(headers, ip_source(std::move(report), std::move(kept), std::move(allow)), std::nullopt);
    if (const int col = ip_table->ip_column(); col >= 0 && !selected.isEmpty()) {
        QItemSelection rows;
        for (int r = 0; r < ip_table->row_count(); ++r)
            if (selected.contains(ip_table->text(r, col)))
                rows.select(ip_table->model()->index(r, 0), ip_table->model()->index(r, 0));
        ip_table->selectionModel()->select(rows, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ip_table->verticalScrollBar()->setValue(scrolled);
}

}  // namespace orvenlix
