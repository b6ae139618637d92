#include "report_views.h"

#include <cstdio>
#include <string>

#include <algorithm>
#include <array>
#include <string_view>

#include "c_format.h"
#include "charts.h"
#include "ui_constants.h"

namespace orvenlix {

namespace {

const char* const METHOD_EMPTY_UA = "空/短 UA 隐匿探测";
const char* const METHOD_BLACKLIST = "已知恶意IP黑名单命中";
const char* const METHOD_TOOL_UA = "恶意工具/扫描器 UA";

QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

double share(std::int64_t part, std::int64_t base) {
    return base == 0 ? 0.0 : 100.0 * double(part) / double(base);
}

// printf formatting in the "C" locale: Qt's own asprintf rounds exact halves up (12.25 →
// "12.3"), while the shares are meant as C's "%.1f" writes them ("12.2").
template <class... Args>
QString cformat(const char* fmt, Args... args) {
    return detail::c_format(fmt, args...);
}

QString percent(double value) { return cformat("%.1f%%", value); }

std::vector<BarItem> top_bars(const std::vector<CountMap::Entry>& entries, std::size_t limit) {
    std::vector<BarItem> out;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
        out.push_back({q(entries[i].first), entries[i].second});
    return out;
}

// Sums each IP's count by one field over the IPs whose scope passes, then the top 12.
template <typename ScopeTest, typename Field>
std::vector<BarItem> summed_bars(const AnalysisReport& r, ScopeTest in_scope, Field field) {
    CountMap sums;
    for (const auto& [ip, s] : r.ip_stats)
        if (in_scope(s.scope)) sums.add(field(s), s.count);
    return top_bars(sums.most_common(), 12);
}

// Lower-cases UTF-8 text; ASCII text is done without leaving std::string.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

bool contains_lowered(std::string_view hay, const std::string& needle) {
    if (is_ascii(hay)) {
        auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
        });
        return it != hay.end();
    }
    return q(hay).toLower().toUtf8().contains(QByteArray::fromStdString(needle));
}

class TypeSource final : public TableSource {
public:
    explicit TypeSource(std::shared_ptr<const AnalysisReport> r) : r_(std::move(r)) {
        const auto& tr = r_->type_reason;
        for (std::uint32_t t = 0; t < tr.size(); ++t) {
            const auto& reasons = tr[t].second.entries();
            std::vector<std::uint32_t> order(reasons.size());
            for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return reasons[a].second > reasons[b].second;
            });
            for (auto i : order) rows_.emplace_back(t, i);
        }
    }
    int row_count() const override { return int(rows_.size()); }
    Cell cell(int row, int col) const override {
        const auto& [t, i] = rows_[std::size_t(row)];
        const auto& type = r_->type_reason[t];
        const auto& reason = type.second.entries()[i];
        switch (col) {
        case 0: return q(type.first);
        case 1: return q(reason.first);
        case 2: return qint64(reason.second);
        case 3: return percent(share(reason.second, r_->total));
        default: return QString();
        }
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_;
};

class ReviewSource final : public TableSource {
public:
    explicit ReviewSource(std::shared_ptr<const AnalysisReport> r) : r_(std::move(r)) {
        for (std::uint32_t i = 0; i < r_->ip_stats.size(); ++i) {
            const auto& s = r_->ip_stats[i].second;
            if (s.verdict == VERDICT_REVIEW) rows_.emplace_back(i, false);
            if (s.nat_risk) rows_.emplace_back(i, true);
        }
    }
    int row_count() const override { return int(rows_.size()); }
    Cell cell(int row, int col) const override {
        const auto& [i, nat] = rows_[std::size_t(row)];
        const auto& [ip, s] = r_->ip_stats[i];
        switch (col) {
        case 0: return q(ip);
        case 1: return nat ? QStringLiteral("NAT 连带误伤风险") : QStringLiteral("疑似误判-需复核");
        case 2: return qint64(s.count);
        case 3: return scope_label(s.scope);
        case 4: return q(s.province) + QLatin1Char('/') + q(s.city);
        case 5: return q(s.isp);
        case 6: return q(s.sample_url);
        default: return QString();
        }
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<std::pair<std::uint32_t, bool>> rows_;
};

class IpSource final : public TableSource {
public:
    IpSource(std::shared_ptr<const AnalysisReport> r, std::vector<std::uint32_t> kept)
        : r_(std::move(r)), kept_(std::move(kept)) {}
    int row_count() const override { return int(kept_.size()); }
    Cell cell(int row, int col) const override {
        const auto& [ip, s] = r_->ip_stats[kept_[std::size_t(row)]];
        switch (col) {
        case 0: return q(ip);
        case 1: return qint64(s.count);
        case 2: return scope_label(s.scope);
        case 3: return q(s.country);
        case 4: return q(s.province);
        case 5: return q(s.city);
        case 6: return q(s.isp);
        case 7: return q(s.verdict);
        case 8: return s.nat_risk ? QStringLiteral("是") : QStringLiteral("否");
        case 9: {
            std::string joined;
            for (const auto& [m, n] : s.methods) {
                if (!joined.empty()) joined += ';';
                joined += m;
            }
            return q(joined);
        }
        case 10: return q(s.sample_url);
        default: return QString();
        }
    }

private:
    std::shared_ptr<const AnalysisReport> r_;
    std::vector<std::uint32_t> kept_;
};

}  // namespace

std::vector<KpiCard> overview_cards(const AnalysisReport& r) {
    return {
        {r.total, QStringLiteral("拦截记录")},
        {r.unique_ips, QStringLiteral("独立 IP")},
        {r.by_verdict.get(VERDICT_CONFIRMED), QStringLiteral("确认攻击")},
        {r.by_scope.get("foreign"), QStringLiteral("境外来源")},
        {std::int64_t(r.nat_risk_ips.size()), QStringLiteral("NAT 误伤风险")},
        {r.by_type.get("challenge"), QStringLiteral("挑战洪水")},
    };
}

QString overview_summary(const AnalysisReport& r) {
    const std::int64_t foreign = r.by_scope.get("foreign");
    const std::int64_t domestic = r.by_scope.get("mainland") + r.by_scope.get("greater_cn");
    const std::int64_t confirmed = r.by_verdict.get(VERDICT_CONFIRMED);
    QString s;
    s += QStringLiteral("<b>分析结论</b><br>");
    s += cformat("· 时间跨度：<b>%s</b> 至 <b>%s</b>。<br>", r.date_min.c_str(), r.date_max.c_str());
    s += cformat("· 来源构成：境外 <b>%lld</b> 次（%.1f%%），中国境内 <b>%lld</b> 次。<br>",
                           (long long)foreign, share(foreign, r.total), (long long)domestic);
    s += cformat(
        "· 攻击画像：<b>%lld</b> 次挑战验证洪水（CC 洪水，count 最高 %s）、<b>%lld</b> 次空/短 UA 隐匿探测、"
        "<b>%lld</b> 次已知恶意 IP 黑名单命中、<b>%lld</b> 次恶意工具 UA。<br>",
        (long long)r.by_type.get("challenge"), max_flood_count(r).c_str(),
        (long long)r.by_method.get(METHOD_EMPTY_UA), (long long)r.by_method.get(METHOD_BLACKLIST),
        (long long)r.by_method.get(METHOD_TOOL_UA));
    s += QStringLiteral("· 攻击目标：敏感文件/配置/框架路径探测为主，叠加信访模块自动化枚举。<br>");
    s += cformat("· 判定：确认攻击 <b>%lld</b>（%.1f%%），真正的空 UA 误判仅 <b>%lld</b> 条。<br>",
                           (long long)confirmed, share(confirmed, r.total), (long long)r.review_ips.size());
    s += cformat(
        "· <span style=\"color:#c47d12\"><b>关键风险</b></span>：%lld 个国内运营商 NAT 出口 IP 命中黑名单，"
        "按 /32 硬封可能连带误伤大量真实用户，建议改用速率限制 + 行为识别。",
        (long long)r.nat_risk_ips.size());
    return s;
}

QString verdict_explanation(const AnalysisReport& r) {
    QString s;
    s += QStringLiteral("<b>判定口径</b><br>");
    s += QStringLiteral("· <b>确认攻击</b>：已知恶意 IP 黑名单命中、恶意工具/扫描器 UA、境外空 UA、挑战验证洪水（CC 洪水）。<br>");
    s += QStringLiteral("· <b>高度可疑</b>：国内空/短 UA 且频次不低，或无法明确归类的请求。<br>");
    s += QStringLiteral("· <b>疑似误判-需复核</b>：国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），建议人工复核而非直接封禁。<br>");
    s += QStringLiteral("<br>");
    s += QStringLiteral("<span style=\"color:#c47d12\"><b>关于\"失误/误判\"</b></span><br>");
    s += cformat(
        "本数据集真正的空 UA 误判仅 <b>%lld</b> 条。但需重点关注的是：<b>%lld</b> 个<b>国内运营商 NAT 出口 IP</b>"
        "命中黑名单——这些多为移动/电信/联通的共享出口，按 /32 长期硬封会连带封禁该出口下所有真实用户。"
        "建议对这类来源改用<b>速率限制 + 行为识别</b>，而非简单硬封禁。",
        (long long)r.review_ips.size(), (long long)r.nat_risk_ips.size());
    return s;
}

std::vector<PieItem> scope_pie_items(const AnalysisReport& r) {
    std::vector<PieItem> out;
    for (const char* scope : {"mainland", "greater_cn", "foreign", "unknown"}) {
        const std::int64_t n = r.by_scope.get(scope);
        if (n > 0) out.push_back({scope_label(scope), n, QColor(lookup(SCOPE_COLOR, scope))});
    }
    return out;
}

std::vector<BarItem> province_bars(const AnalysisReport& r) {
    return summed_bars(
        r, [](const std::string& s) { return s == "mainland" || s == "greater_cn"; },
        [](const IpSummary& s) -> const std::string& { return s.province; });
}

std::vector<BarItem> country_bars(const AnalysisReport& r) {
    return summed_bars(
        r, [](const std::string& s) { return s == "foreign"; },
        [](const IpSummary& s) -> const std::string& { return s.country; });
}

std::vector<BarItem> isp_bars(const AnalysisReport& r) { return top_bars(r.by_isp.most_common(), 12); }

std::vector<BarItem> method_bars(const AnalysisReport& r) {
    const auto entries = r.by_method.most_common();
    return top_bars(entries, entries.size());
}

std::vector<PieItem> method_pie_items(const AnalysisReport& r) {
    std::vector<PieItem> out;
    const auto bars = method_bars(r);
    for (std::size_t i = 0; i < bars.size(); ++i)
        out.push_back({bars[i].label, bars[i].value, METHOD_COLOR[i % METHOD_COLOR.size()]});
    return out;
}

std::vector<BarItem> hour_bars(const AnalysisReport& r) {
    std::vector<BarItem> out;
    for (int h = 0; h < 24; ++h) out.push_back({cformat("%02d 时", h), r.by_hour[std::size_t(h)]});
    return out;
}

std::vector<PieItem> verdict_pie_items(const AnalysisReport& r) {
    std::vector<PieItem> out;
    for (const auto& [verdict, color] : VERDICT_COLOR) {
        const std::int64_t n = r.by_verdict.get(verdict);
        if (n > 0) out.push_back({QString::fromUtf8(verdict), n, QColor(color)});
    }
    return out;
}

std::vector<TableRow> path_rows(const AnalysisReport& r) {
    std::int64_t base = 0;
    for (const auto& [seg, n] : r.by_path_seg) base += n;
    if (base == 0) base = 1;
    std::vector<TableRow> rows;
    const auto& e = r.by_path_seg.entries();
    for (std::size_t i = 0; i < e.size() && i < 40; ++i)
        rows.push_back(TableRow{q(e[i].first), qint64(e[i].second), percent(share(e[i].second, base))});
    return rows;
}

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

std::shared_ptr<const TableSource> ip_source(std::shared_ptr<const AnalysisReport> r,
                                             std::vector<std::uint32_t> kept) {
    return std::make_shared<IpSource>(std::move(r), std::move(kept));
}

std::vector<std::uint32_t> all_ips(const AnalysisReport& r) {
    std::vector<std::uint32_t> out(r.ip_stats.size());
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

std::vector<std::uint32_t> filter_ips(const AnalysisReport& r, const QString& type_choice,
                                      const QString& scope_choice, const QString& keyword) {
    static const std::pair<const char*, const char*> TYPE_KEYS[] = {
        {"iplist(黑名单IP)", "iplist"}, {"ua(异常UA)", "ua"}, {"challenge(挑战洪水)", "challenge"}};
    static const std::pair<const char*, const char*> SCOPE_KEYS[] = {
        {"中国大陆", "mainland"}, {"中国港澳台", "greater_cn"}, {"境外", "foreign"}, {"归属未知", "unknown"}};

    // A choice that is not in the table (only "全部" in practice) sets no condition.
    const char* type_key = nullptr;
    for (const auto& [text, key] : TYPE_KEYS)
        if (type_choice == QString::fromUtf8(text)) type_key = key;
    const char* scope_key = nullptr;
    for (const auto& [text, key] : SCOPE_KEYS)
        if (scope_choice == QString::fromUtf8(text)) scope_key = key;
    const std::string needle = keyword.trimmed().toLower().toStdString();

    std::vector<std::uint32_t> kept;
    for (std::uint32_t i = 0; i < r.ip_stats.size(); ++i) {
        const auto& [ip, s] = r.ip_stats[i];
        if (type_key && !s.types.contains(type_key)) continue;
        if (scope_key && s.scope != scope_key) continue;
        if (!needle.empty() && !contains_lowered(ip, needle) && !contains_lowered(s.sample_url, needle)) continue;
        kept.push_back(i);
    }
    return kept;
}

QStringList path_headers() { return {QStringLiteral("目标路径"), QStringLiteral("次数"), QStringLiteral("占比")}; }
QStringList net16_headers() { return {QStringLiteral("/16 网段"), QStringLiteral("次数")}; }
QStringList net24_headers() { return {QStringLiteral("/24 网段"), QStringLiteral("次数")}; }
QStringList type_headers() {
    return {QStringLiteral("拦截类型"), QStringLiteral("拦截原因"), QStringLiteral("次数"), QStringLiteral("占比")};
}
QStringList review_headers() {
    return {QStringLiteral("IP"),   QStringLiteral("类别"),   QStringLiteral("次数"),   QStringLiteral("归属"),
            QStringLiteral("省/市"), QStringLiteral("运营商"), QStringLiteral("示例URL")};
}
QStringList ip_headers() {
    return {QStringLiteral("IP"),     QStringLiteral("次数"),   QStringLiteral("归属"),    QStringLiteral("国家"),
            QStringLiteral("省"),     QStringLiteral("市"),     QStringLiteral("运营商"),  QStringLiteral("判定"),
            QStringLiteral("NAT风险"), QStringLiteral("主要方式"), QStringLiteral("示例URL")};
}

}  // namespace orvenlix
