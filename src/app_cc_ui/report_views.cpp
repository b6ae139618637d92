/*
 * Turns an AnalysisReport into what the result tabs show: KPI cards, HTML summaries, chart items,
 * header lists, and rows or lazy row sources for ReportTable. The three TableSource classes keep a
 * shared pointer to the report plus a vector of indices into it, and build each cell from the
 * report only when the table asks for it. filter_ips picks the IP indices an IpSource shows, and
 * all_ips picks every one. Each source's column order has to match its header function, or cells
 * land under the wrong titles.
 */
#include "app_cc_ui/report_views.h"

#include <cstdio>
#include <string>

#include <algorithm>
#include <array>
#include <string_view>

#include "app_cc/outputs/c_format.h"
#include "app_cc_ui/charts.h"
#include "app_cc/report/report_view_model.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc_ui/ui_constants.h"

namespace orvenlix {

namespace {

// Converts a UTF-8 view without needing a terminating zero; the length is narrowed to int, as
// QString::fromUtf8 takes it.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// Shares as C's "%.1f" writes them (Qt's own formatting rounds exact halves up).
QString percent(std::int64_t part, std::int64_t base) { return q(percent_text(part, base)); }

// The text of a value of the vocabulary: its label.
template <VocabularyEnum E>
QString item_text(E v) {
    return q(display_text(v));
}

// A series as the charts take it: bars (coloured by the chart itself, by rank) or slices.
std::vector<BarItem> bars(const Series& series) {
    std::vector<BarItem> out;
    for (const SeriesItem& it : series) out.push_back({q(it.label), it.value});
    return out;
}
std::vector<PieItem> slices(const Series& series) {
    std::vector<PieItem> out;
    // Unlike bars, slices keep the series' own colour for each item.
    for (const SeriesItem& it : series) out.push_back({q(it.label), it.value, QColor(it.color)});
    return out;
}

// Whether `hay`, lower-cased, holds `needle` (lower-cased already); ASCII text is compared
// in place.
bool contains_lowered(std::string_view hay, const std::string& needle) {
    // Only hay's A–Z are lower-cased before comparing byte by byte, so a needle with capitals
    // never matches here; filter_ips lowers the needle first and never calls this with an empty
    // one.
    if (is_ascii(hay)) {
        auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                              [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
        return it != hay.end();
    }
    // For non-ASCII text, the whole hay is lower-cased by Qt and searched as UTF-8 bytes.
    return q(hay).toLower().toUtf8().contains(QByteArray::fromStdString(needle));
}

// Rows of the type/reason table. Each row is a pair (index into type_reason, index into that
// type's reason entries) from type_reason_rows. Columns are type, reason, count and the count's
// share of all records.
class TypeSource final : public TableSource {
public:
    // rows_ is built from *r_ after r_ has taken the pointer; this works only because r_ is
    // declared before rows_.
    explicit TypeSource(std::shared_ptr<const AnalysisReport> r) : r_(std::move(r)), rows_(type_reason_rows(*r_)) {}
    int row_count() const override { return int(rows_.size()); }
    Cell cell(int row, int col) const override {
        const auto& [t, i] = rows_[std::size_t(row)];
        const auto& type = r_->type_reason[t];
        const auto& reason = type.second.entries()[i];
        switch (col) {
        case 0: return q(type.first);
        case 1: return q(reason.first);
        case 2: return qint64(reason.second);
        case 3: return percent(reason.second, r_->total);
        // Columns past the fourth read "", as TableSource requires of a column a row lacks.
        default: return QString();
        }
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_;
};

// Rows of the review table: each ReviewRow names an ip_stats index and whether the IP counts as
// NAT, which picks the category text.
class ReviewSource final : public TableSource {
public:
    explicit ReviewSource(std::shared_ptr<const AnalysisReport> r) : r_(std::move(r)), rows_(review_rows(*r_)) {}
    int row_count() const override { return int(rows_.size()); }
    Cell cell(int row, int col) const override {
        const ReviewRow& at = rows_[std::size_t(row)];
        const auto& [ip, s] = r_->ip_stats[at.ip];
        switch (col) {
        case 0: return q(ip);
        case 1: return QString::fromUtf8(at.nat ? REVIEW_CATEGORY_NAT : REVIEW_CATEGORY_REVIEW);
        case 2: return qint64(s.count);
        case 3: return item_text(s.scope);
        case 4: return q(place_text(s));
        case 5: return q(s.isp());
        case 6: return q(s.sample_url());
        default: return QString();
        }
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<ReviewRow> rows_;
};

class IpSource final : public TableSource {
public:
    // An allowlist that is null or empty counts as none, so no allowlist column. With one, the
    // crawler column moves from 11 to 12. For example, crawlers plus an allowlist give allowlist
    // at 11 and crawler at 12, while crawlers alone give crawler at 11.
    IpSource(std::shared_ptr<const AnalysisReport> r, std::vector<std::uint32_t> kept,
             std::shared_ptr<const Allowlist> allow)
        : r_(std::move(r)),
          kept_(std::move(kept)),
          allow_(allow && !allow->empty() ? std::move(allow) : nullptr),
          crawler_col_(has_crawlers(*r_) ? (allow_ ? 12 : 11) : -1) {}
    int row_count() const override { return int(kept_.size()); }
    // All IPs of the report, not just the kept ones, so a filtered table reads "显示 kept / all".
    int total_row_count() const override { return int(r_->ip_stats.size()); }
    Cell cell(int row, int col) const override {
        const auto& [ip, s] = r_->ip_stats[kept_[std::size_t(row)]];
        switch (col) {
        case 0: return q(ip);
        case 1: return qint64(s.count);
        case 2: return item_text(s.scope);
        case 3: return q(s.country());
        case 4: return q(s.province());
        case 5: return q(s.city());
        case 6: return q(s.isp());
        case 7: return item_text(s.verdict);
        case 8: return QString::fromUtf8(s.nat_risk ? YES_TEXT : NO_TEXT);
        case 9: return q(methods_text(s));
        case 10: return q(s.sample_url());
        default: break;
        }
        // Tested before the allowlist column. Without an allowlist, the crawler column can be 11,
        // and this returns before the allowlist branch below is reached.
        if (col == crawler_col_) return q(crawler_tag(s.crawler, check_crawler_isp(s.crawler, s.isp())));
        if (col == 11 && allow_) return QString::fromUtf8(allow_->contains(ip) ? ALLOWLISTED_TAG : "");
        return QString();
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<std::uint32_t> kept_;
    std::shared_ptr<const Allowlist> allow_;  // null: no allowlist column
    int crawler_col_;                         // -1: no crawler column
};

}  // namespace

std::vector<KpiCard> overview_cards(const AnalysisReport& r) {
    std::vector<KpiCard> out;
    for (const auto& c : overview_card_values(r)) out.push_back({c.value, QString::fromUtf8(c.label)});
    return out;
}

QString overview_summary(const AnalysisReport& r) { return q(overview_summary_html(r)); }

QString overview_summary(const AnalysisReport& r, const TimelineSummary& timeline) {
    // Without minutes, the summary gets empty dates. Otherwise the dates are the first ten
    // characters of the first and last minute texts; substr keeps a shorter text whole.
    if (timeline.minutes.empty()) return q(overview_summary_html(r, "", ""));
    const auto date = [](const TimelineMinute& m) { return std::string_view(m.minute).substr(0, 10); };
    return q(overview_summary_html(r, date(timeline.minutes.front()), date(timeline.minutes.back())));
}

QString verdict_explanation(const AnalysisReport& r) { return q(verdict_explanation_html(r)); }

std::vector<PieItem> scope_pie_items(const AnalysisReport& r) { return slices(scope_series(r)); }
std::vector<BarItem> province_bars(const AnalysisReport& r) { return bars(province_series(r)); }
std::vector<BarItem> country_bars(const AnalysisReport& r) { return bars(country_series(r)); }
std::vector<BarItem> isp_bars(const AnalysisReport& r) { return bars(isp_series(r)); }
std::vector<BarItem> method_bars(const AnalysisReport& r) { return bars(method_series(r)); }
std::vector<PieItem> method_pie_items(const AnalysisReport& r) { return slices(method_series(r)); }
std::vector<BarItem> hour_bars(const AnalysisReport& r) { return bars(hour_series(r)); }
std::vector<PieItem> verdict_pie_items(const AnalysisReport& r) { return slices(verdict_series(r)); }

std::vector<TableRow> path_rows(const AnalysisReport& r) {
    std::vector<TableRow> rows;
    for (const ShareRow& row : path_rows_of(r)) rows.push_back(TableRow{q(row.text), qint64(row.count), q(row.share)});
    return rows;
}

// Takes the first `limit` entries in the CountMap's own order; a limit of 0 gives no rows.
std::vector<TableRow> net_rows(const CountMap& nets, std::size_t limit) {
    std::vector<TableRow> rows;
    const auto& e = nets.entries();
    for (std::size_t i = 0; i < e.size() && i < limit; ++i)
        rows.push_back(TableRow{q(e[i].first), qint64(e[i].second)});
    return rows;
}

std::shared_ptr<const TableSource> type_source(std::shared_ptr<const AnalysisReport> r) {
    return std::make_shared<TypeSource>(std::move(r));
}

std::shared_ptr<const TableSource> review_source(std::shared_ptr<const AnalysisReport> r) {
    return std::make_shared<ReviewSource>(std::move(r));
}

std::shared_ptr<const TableSource> ip_source(std::shared_ptr<const AnalysisReport> r, std::vector<std::uint32_t> kept,
                                             std::shared_ptr<const Allowlist> allow) {
    return std::make_shared<IpSource>(std::move(r), std::move(kept), std::move(allow));
}

std::vector<TableRow> timeline_window_rows(const TimelineSummary& t) {
    std::vector<TableRow> rows;
    for (const auto& w : t.windows) {
        QStringList sources;
        // Each top source reads "ip (count)", with the count's thousands grouped, and the sources
        // are joined by "、".
        for (const auto& [ip, n] : w.top_sources) sources << QStringLiteral("%1 (%2)").arg(q(ip), group_thousands(n));
        // Seven cells, in the order of timeline_window_headers.
        rows.push_back(TableRow{q(w.start), q(w.end), qint64(w.minutes), qint64(w.total), q(w.peak_minute),
                                qint64(w.peak), sources.join(QStringLiteral("、"))});
    }
    return rows;
}

QString timeline_overview(const TimelineSummary& t) {
    QString s;
    if (t.minutes.empty()) {
        s = QStringLiteral("<b>%1</b>：没有可读时间的记录。").arg(QString::fromUtf8(TIMELINE_TITLE));
    } else {
        // Split over two arg calls because one multi-argument arg takes at most nine values. The
        // first call fills %1–%3, and the second fills the lowest remaining markers %4–%10 in
        // order. The minute texts are HTML-escaped because the result is rich text.
        s = QStringLiteral(
                "<b>%1</b>：%2 至 %3，共 %4 分钟、%5 条记录。<br>"
                "· 峰值分钟：<b>%6</b>，<b>%7</b> 次/分钟；每分钟中位数 %8 次，"
                "攻击窗口阈值 %9 次/分钟（中位数的 5 倍且至少 10 次）。<br>"
                "· 攻击窗口：<b>%10</b> 个。")
                .arg(QString::fromUtf8(TIMELINE_TITLE), q(t.minutes.front().minute).toHtmlEscaped(),
                     q(t.minutes.back().minute).toHtmlEscaped())
                .arg(group_thousands(qint64(t.span())), group_thousands(t.records), q(t.peak_minute).toHtmlEscaped(),
                     group_thousands(t.peak), q(detail::c_format("%g", t.median)), group_thousands(t.threshold),
                     group_thousands(qint64(t.windows.size())));
        // Listed only when some types were merged into the OTHER_TYPES column.
        if (t.other_types > 0)
            s += QStringLiteral("<br>· 类型按记录数列出前 %1 种，其余 %2 种合计为「%3」。")
                     .arg(TIMELINE_TYPE_COLUMNS)
                     .arg(t.other_types)
                     .arg(QString::fromUtf8(OTHER_TYPES));
    }
    // Added even when no minute was readable, so a log with only unreadable times still shows the
    // warning under the empty-timeline line.
    if (t.unreadable > 0)
        s += QStringLiteral("<br>· <span style=\"color:%1\">%2 条记录的时间无法识别，未计入时间线。</span>")
                 .arg(QString::fromUtf8(WARN_COLOR), group_thousands(t.unreadable));
    return s;
}

// Indices 0 … n−1 of ip_stats, the unfiltered input for ip_source.
std::vector<std::uint32_t> all_ips(const AnalysisReport& r) {
    std::vector<std::uint32_t> out(r.ip_stats.size());
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

// Keeps the indices, in report order, of the IPs that pass every given filter. An empty type_key,
// no scope and a blank keyword each mean "no filter". The keyword, trimmed and lower-cased, must
// occur in the IP or in its sample URL.
std::vector<std::uint32_t> filter_ips(const AnalysisReport& r, std::string_view type_key, std::optional<Scope> scope,
                                      const QString& keyword) {
    const std::string needle = keyword.trimmed().toLower().toStdString();
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i = 0; i < r.ip_stats.size(); ++i) {
        const auto& [ip, s] = r.ip_stats[i];
        if (!type_key.empty() && !s.types.contains(type_key)) continue;
        if (scope && s.scope != *scope) continue;
        if (!needle.empty() && !contains_lowered(ip, needle) && !contains_lowered(s.sample_url(), needle)) continue;
        kept.push_back(i);
    }
    return kept;
}

template <std::size_t N>
QStringList headers(const std::array<const char*, N>& texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromUtf8(t);
    return out;
}

QStringList path_headers() { return headers(PATH_HEADERS); }
QStringList net16_headers() { return headers(NET16_HEADERS); }
QStringList net24_headers() { return headers(NET24_HEADERS); }
QStringList type_headers() { return headers(TYPE_HEADERS); }
QStringList review_headers() { return headers(REVIEW_HEADERS); }
// The allowlist title goes before the crawler title, matching IpSource's column 11 / 12 placement;
// these flags should agree with the sources' columns.
QStringList ip_headers(bool allowlist_column, bool crawler_column) {
    QStringList h = headers(IP_HEADERS);
    if (allowlist_column) h << QString::fromUtf8(ALLOWLISTED_TAG);
    if (crawler_column) h << q(std::string(CRAWLER_COLUMN_TITLE));
    return h;
}

// One title per cell that timeline_window_rows writes, in the same order.
QStringList timeline_window_headers() {
    return {QStringLiteral("开始"),     QStringLiteral("结束"),     QStringLiteral("分钟数"),
            QStringLiteral("拦截次数"), QStringLiteral("峰值分钟"), QStringLiteral("峰值（次/分钟）"),
            QStringLiteral("主要来源")};
}

}  // namespace orvenlix
