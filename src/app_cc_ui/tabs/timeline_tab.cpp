/*
 * Builds the timeline tab: a summary panel, the per-minute chart, a wrapping rule caption and the
 * attack-window table, with the chart's double-click signal forwarded as the tab's own. render
 * hands the shared timeline to the chart and refills the summary and the table. With keep_view it
 * restores the table's earlier scroll position, or its end if it was scrolled to the end.
 */
#include "app_cc_ui/tabs/timeline_tab.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cassert>
#include <optional>

#include "app_cc_ui/charts.h"
#include "app_cc/report/report_texts.h"
#include "app_cc_ui/report_views.h"

namespace orvenlix {

TimelineTab::TimelineTab(QWidget* parent) : ResultTab(parent) {
    QVBoxLayout* l = content();
    tl_summary = make_panel();
    l->addWidget(tl_summary);
    tl_chart = new TimelineChart(page());
    connect(tl_chart, &TimelineChart::attack_window_activated, this, &TimelineTab::attack_window_activated);
    l->addWidget(tl_chart);
    auto* rule = new QLabel(QString::fromUtf8(TIMELINE_WINDOW_RULE), page());
    rule->setWordWrap(true);
    l->addWidget(rule);
    tl_windows = make_table(timeline_window_headers());
    l->addWidget(tl_windows);
    name_widgets({ORVENLIX_NAMED(tl_summary), ORVENLIX_NAMED(tl_chart), ORVENLIX_NAMED(tl_windows)});
}

void TimelineTab::render(std::shared_ptr<const TimelineSummary> timeline, bool keep_view) {
    assert(timeline);
    QScrollBar* bar = tl_windows->verticalScrollBar();
    const int was = bar->value();
    // This is read before set_table, so a table that was at its end stays at its end even when new
    // windows raise the maximum.
    const bool at_end = was >= bar->maximum();
    tl_chart->setData(timeline);
    tl_summary->setText(timeline_overview(*timeline));
    tl_windows->set_table(timeline_window_headers(), timeline_window_rows(*timeline), std::nullopt);
    if (!keep_view) return;
    if (at_end)
        show_newest();
    else
        bar->setValue(was);
}

void TimelineTab::show_newest() { tl_windows->scrollToBottom(); }

}  // namespace orvenlix
