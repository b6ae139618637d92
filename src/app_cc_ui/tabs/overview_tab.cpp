/*
 * Builds the overview tab: a row of key-figure cards above a wrapping rich-text conclusion panel.
 * Each render empties the card row, builds fresh cards from overview_cards, then sets the
 * conclusion, using the timeline's readable span when a timeline is passed.
 */
#include "app_cc_ui/tabs/overview_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app_cc_ui/report_views.h"

namespace orvenlix {

namespace {

// A fixed-width card; its object names let the style sheet select the frame, the value and the
// label.
QWidget* kpi_card(qint64 value, const QString& label, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Kpi"));
    card->setFixedWidth(150);
    auto* l = new QVBoxLayout(card);
    auto* val = new QLabel(QString::number(value), card);
    val->setObjectName(QStringLiteral("KpiVal"));
    auto* lbl = new QLabel(label, card);
    lbl->setObjectName(QStringLiteral("KpiLbl"));
    l->addWidget(val);
    l->addWidget(lbl);
    return card;
}

}  // namespace

OverviewTab::OverviewTab(QWidget* parent) : ResultTab(parent) {
    QVBoxLayout* l = content();
    l->setContentsMargins(14, 14, 14, 14);
    kpi_row = new QHBoxLayout;
    l->addLayout(kpi_row);
    ov_summary = make_panel();
    l->addWidget(ov_summary, 1);
    name_widgets({ORVENLIX_NAMED(kpi_row), ORVENLIX_NAMED(ov_summary)});
}

void OverviewTab::render(const AnalysisReport& report, const TimelineSummary* timeline) {
    // Old cards are removed, hidden at once and deleted later, so a repeated render never stacks
    // cards next to the previous ones.
    while (QLayoutItem* item = kpi_row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& card : overview_cards(report)) kpi_row->addWidget(kpi_card(card.value, card.label, page()));
    ov_summary->setText(timeline ? overview_summary(report, *timeline) : overview_summary(report));
}

}  // namespace orvenlix
