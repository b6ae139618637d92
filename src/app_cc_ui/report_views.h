// What the result tabs show, computed from one AnalysisReport without any widget: the
// overview cards and conclusion, the verdict explanation, chart items, table rows, the
// lazily formatted tables (block type, review, IP details) and the detail filter.
// Interface thread (plain functions; no shared state). Allocation failures only.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "allowlist.h"
#include "analysis_report.h"
#include "charts.h"
#include "report_table.h"
#include "report_view_model.h"
#include "timeline.h"

namespace orvenlix {

struct KpiCard {
    std::int64_t value;
    QString label;
};

// Chart items are the charts' own item types.
using BarItem = BarChartItem;
using PieItem = PieChartItem;

// The six overview cards, in order.
std::vector<KpiCard> overview_cards(const AnalysisReport& r);
// The seven-piece rich-text conclusion of the overview tab.
QString overview_summary(const AnalysisReport& r);
// The same with the span of `timeline`'s readable minutes (its first and last date; empty
// when no record has a readable time) instead of the report's dates.
QString overview_summary(const AnalysisReport& r, const TimelineSummary& timeline);
// The seven-piece rich-text explanation of the verdict tab.
QString verdict_explanation(const AnalysisReport& r);

std::vector<PieItem> scope_pie_items(const AnalysisReport& r);
std::vector<BarItem> province_bars(const AnalysisReport& r);  // top 12
std::vector<BarItem> country_bars(const AnalysisReport& r);   // top 12
std::vector<BarItem> isp_bars(const AnalysisReport& r);       // top 12
std::vector<BarItem> method_bars(const AnalysisReport& r);    // by count, stable
std::vector<PieItem> method_pie_items(const AnalysisReport& r);
std::vector<BarItem> hour_bars(const AnalysisReport& r);  // 24 bars
std::vector<PieItem> verdict_pie_items(const AnalysisReport& r);

// Bounded tables, stored as rows.
std::vector<TableRow> path_rows(const AnalysisReport& r);  // top 40 path segments
std::vector<TableRow> net_rows(const CountMap& nets, std::size_t limit);

// Unbounded tables, formatted on demand from the shared report. The IP rows count the
// report's sources as their total (total_row_count), the filter's input.
std::shared_ptr<const TableSource> type_source(std::shared_ptr<const AnalysisReport> r);
std::shared_ptr<const TableSource> review_source(std::shared_ptr<const AnalysisReport> r);
// With an allowlist that is not empty the rows get a twelfth cell, ALLOWLISTED_TAG for a
// source on it (ip_headers(true) titles it); when some source's UA names a crawler
// (has_crawlers), a cell after it tags the claim (crawler_tag: 伪装爬虫, 已验证爬虫 …).
std::shared_ptr<const TableSource> ip_source(std::shared_ptr<const AnalysisReport> r, std::vector<std::uint32_t> kept,
                                             std::shared_ptr<const Allowlist> allow = {});

// The attack windows of a timeline, one row each: start, end, minutes, blocked requests,
// peak minute, peak per minute, top sources ("IP (count)" joined by "、").
std::vector<TableRow> timeline_window_rows(const TimelineSummary& t);
// The rich-text line above the timeline: peak minute and rate, median, threshold, windows,
// and the records left out for an unreadable time.
QString timeline_overview(const TimelineSummary& t);

// Indices into ip_stats of the IPs that pass the detail filter, in ip_stats order: of a
// block type (its key; empty: any), of a scope (none: any), and with the raw search text
// `keyword` in the address or the sample URL.
std::vector<std::uint32_t> filter_ips(const AnalysisReport& r, std::string_view type_key, std::optional<Scope> scope,
                                      const QString& keyword);
// Every index of ip_stats.
std::vector<std::uint32_t> all_ips(const AnalysisReport& r);

// Column titles.
QStringList path_headers();
QStringList net16_headers();
QStringList net24_headers();
QStringList type_headers();
QStringList review_headers();
QStringList ip_headers(bool allowlist_column = false, bool crawler_column = false);
QStringList timeline_window_headers();

}  // namespace orvenlix
