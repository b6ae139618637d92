#include "app_cc_ui/tabs/result_tab.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cassert>

#include "app_cc_ui/charts.h"
#include "app_cc_ui/report_table.h"

namespace orvenlix {

namespace {

// Pies are given room for their legend: the pie takes a square of the widget's smaller
// side and draws the legend to its right, so a pie left at its minimum width cuts the
// legend off.
constexpr int PIE_WIDTH = 640;
constexpr int PIE_HEIGHT = 300;

constexpr const char* RICH_PANEL = "padding:10px;background:#fff;border:1px solid #e2e6ef;border-radius:8px;";

// Marks a layout and every layout nested in it as needing new measures.
void invalidate_tree(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* inner = layout->itemAt(i)->layout()) invalidate_tree(inner);
    layout->invalidate();
}

}  // namespace

ResultTab::ResultTab(QWidget* parent) : QWidget(parent) {
    page_ = new QWidget;
    content_ = new QVBoxLayout(page_);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setWidget(page_);
    area->setStyleSheet(QStringLiteral("border:none;background:#f4f6fa;"));
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(area);
}

// When a widget's size hint changes, Qt marks only the page's top layout as stale; a box
// nested in it keeps the sizes it measured before. A shown page is laid out anew at once,
// which measures every box again; a hidden one is not. Shown, the scroll area would size it
// from the stale boxes (bar charts kept at their old height, squeezed) and the page's
// correcting resize would be lost inside its first, pending resize. So every box is
// measured anew as the tab is shown.
void ResultTab::setVisible(bool visible) {
    if (visible && isHidden()) invalidate_tree(content_);
    QWidget::setVisible(visible);
}

ReportTable* ResultTab::make_table(const QStringList& headers, QWidget* parent) {
    auto* table = new ReportTable(headers, parent ? parent : page_);
    connect(table, &ReportTable::filter_by_ip_requested, this, &ResultTab::filter_by_ip_requested);
    return table;
}

PieChart* ResultTab::make_pie() {
    auto* pie = new PieChart(page_);
    pie->setFixedSize(PIE_WIDTH, PIE_HEIGHT);
    return pie;
}

QLabel* ResultTab::make_panel() {
    auto* label = new QLabel(page_);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QString::fromUtf8(RICH_PANEL));
    return label;
}

void name_widgets(std::initializer_list<std::pair<QObject*, const char*>> named) {
    for (const auto& [object, name] : named) {
        assert(object && object->objectName().isEmpty());  // no style sheet name is replaced
        object->setObjectName(QLatin1String(name));
    }
}

}  // namespace orvenlix
