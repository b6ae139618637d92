/*
 * Builds two tables side by side, each inside a titled group box, for the /16 and the /24
 * networks. render fills them from the report's net16 and net24 counts and keeps at most 40 and 60
 * rows.
 */
#include "app_cc_ui/tabs/net_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

NetTab::NetTab(QWidget* parent) : ResultTab(parent) {
    auto* row = new QHBoxLayout;
    auto* g16 = new QGroupBox(QString::fromUtf8(caption::NET16_BOX), page());
    // The table is parented to its group box as it is built, following ResultTab's rule on where
    // widgets are made.
    net16 = make_table(net16_headers(), g16);
    (new QVBoxLayout(g16))->addWidget(net16);
    auto* g24 = new QGroupBox(QString::fromUtf8(caption::NET24_BOX), page());
    net24 = make_table(net24_headers(), g24);
    (new QVBoxLayout(g24))->addWidget(net24);
    row->addWidget(g16);
    row->addWidget(g24);
    content()->addLayout(row);
    name_widgets({ORVENLIX_NAMED(net16), ORVENLIX_NAMED(net24)});
}

void NetTab::render(const AnalysisReport& report) {
    net16->set_table(net16_headers(), net_rows(report.net16, 40), 1);
    net24->set_table(net24_headers(), net_rows(report.net24, 60), 1);
}

}  // namespace orvenlix
