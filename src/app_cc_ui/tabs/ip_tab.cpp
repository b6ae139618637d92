#include "app_cc_ui/tabs/ip_tab.h"

#include <QVBoxLayout>

#include <cassert>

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
                   std::shared_ptr<const Allowlist> allow) {
    assert(report && allow);
    const QStringList headers = ip_headers(!allow->empty(), has_crawlers(*report));
    ip_table->set_table(headers, ip_source(std::move(report), std::move(kept), std::move(allow)), 1);
}

}  // namespace orvenlix
