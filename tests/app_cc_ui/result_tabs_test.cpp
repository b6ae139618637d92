// The eight result tabs rendered from real analyses (the built-in sample, an empty log),
// and the detail filter over the IP table.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <QProcess>
#include <QTabWidget>

#include <clocale>
#include <cstdlib>

#include "app_cc_ui/charts.h"
#include "app_cc_ui/report_views.h"
#include "app_cc_ui/tabs/geo_tab.h"
#include "ui_test_support.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

// Upper bound for polling an analysis to completion; QTRY_VERIFY_WITH_TIMEOUT re-checks until the
// condition holds or this many milliseconds pass.
constexpr int WAIT_MS = 60000;

// Reduces chart items to label and value pairs, so a QCOMPARE can check both at once while leaving
// colours to separate checks.
template <class Item>
std::vector<std::pair<QString, qint64>> label_values(const std::vector<Item>& items) {
    std::vector<std::pair<QString, qint64>> out;
    for (const auto& it : items) out.emplace_back(it.label, it.value);
    return out;
}

const QStringList SAMPLE_IP_ORDER = {"91.224.10.3", "111.18.46.252", "35.198.206.172", "183.199.17.8",  "39.146.253.96",
                                     "8.209.100.5", "148.66.59.226", "120.239.15.135", "223.74.226.136"};

// Switches the C library and Qt to German (decimal comma) for the test's lifetime. The C
// locale is built into a temporary directory when the system has not generated it.
class GermanLocale {
public:
    // Saves the current C and Qt locales, then makes German the Qt default. If the system already
    // has the de_DE.UTF-8 C locale, setlocale succeeds and the constructor stops there. Otherwise
    // localedef compiles that locale into the temporary directory, and LOCPATH points the C
    // library at it. Should localedef end with a code above 1, the C locale is left as it was.
    GermanLocale() {
        // The name is copied into a std::string because the pointer setlocale returns may be
        // overwritten by the next setlocale call.
        _old_c = std::setlocale(LC_ALL, nullptr);
        _old_q = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return;
        const QString out = QString::fromStdString((_dir / "de_DE.UTF-8").string());
        // Exit codes of 0 and 1 both go on to the LOCPATH step; only a code above 1 gives up on
        // the C locale.
        if (QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", out}) > 1) return;
        // LOCPATH tells the C library to look for compiled locales in this directory first, so the
        // setlocale retry below can find the one just built.
        qputenv("LOCPATH", QByteArray::fromStdString(_dir.path().string()));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // Restores the saved C locale and Qt default, then drops LOCPATH. This runs even when a
    // QCOMPARE returns early from the test that owns the object. The _dir member is destroyed only
    // after this body, so the directory still exists while the locale is switched back.
    ~GermanLocale() {
        std::setlocale(LC_ALL, _old_c.c_str());
        QLocale::setDefault(_old_q);
        qunsetenv("LOCPATH");
    }
    // True when the C library itself writes a decimal comma.
    static bool c_uses_comma() { return std::localeconv()->decimal_point == std::string(","); }

private:
    TempDir _dir;
    std::string _old_c;
    QLocale _old_q;
};

}  // namespace

// One shared window runs the sample analysis once in initTestCase, and most slots read that
// report. QtTest runs the slots in declaration order, and several of them change filter widgets or
// tabs. The filter tests therefore end by returning the controls to their "all" choices so later
// slots see the full table.
class ResultTabsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void sample_overview_shows_six_cards_and_the_conclusion();
    void sample_fills_the_location_and_method_tabs();
    void sample_fills_the_segment_and_hour_tabs();
    void sample_fills_the_block_type_table();
    void sample_fills_the_verdict_tab();
    void sample_fills_the_ip_table_by_count();
    void ip_table_rows_stay_whole_after_a_user_sort();
    void rendering_twice_keeps_six_cards();
    void each_filter_control_narrows_the_ip_table_data();
    void each_filter_control_narrows_the_ip_table();
    void filter_before_any_analysis_does_nothing();
    void each_filter_choice_keeps_the_sources_it_names();
    void filter_by_an_ip_from_a_table();
    void empty_log_renders_zeros();
    void shares_round_like_printf();
    void numbers_ignore_a_comma_decimal_locale();
    void charts_filled_in_a_hidden_tab_show_whole();

private:
    // Owns the window for the whole run; cleanupTestCase resets it so the window is destroyed
    // before the application object.
    std::unique_ptr<WindowFixture> f;
    // Non-owning pointer into f->window, valid from initTestCase until f is reset.
    MainWindow* w = nullptr;
};

void ResultTabsTest::initTestCase() {
    f = std::make_unique<WindowFixture>();
    w = f->window.get();
    // on_sample only starts the analysis, so the next line polls finished() until the report
    // exists.
    w->on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(*w), WAIT_MS);
    QVERIFY(w->report());
}

void ResultTabsTest::cleanupTestCase() { f.reset(); }

void ResultTabsTest::sample_overview_shows_six_cards_and_the_conclusion() {
    // Value and label of each overview card, in layout order: 10 records, 9 distinct IPs, 7
    // confirmed attacks, 10 of unknown origin, 0 NAT-risk sources and 2 challenge floods.
    const std::vector<std::pair<QString, QString>> cards = {{"10", "拦截记录"},    {"9", "独立 IP"},
                                                            {"7", "确认攻击"},     {"10", "归属未知"},
                                                            {"0", "NAT 误伤风险"}, {"2", "挑战洪水"}};
    QCOMPARE(kpi_cards(*w), cards);
    // The whole conclusion label is compared verbatim, HTML tags included. The percentage is the
    // confirmed share: 7 of 10 records gives 70.0%.
    const QString summary =
        "<b>分析结论</b><br>"
        "· 时间跨度：<b>2026-09-20</b> 至 <b>2026-09-22</b>。<br>"
        "· 来源构成：归属未知 <b>10</b> 次（来源未定位，境外与境内次数不详）。<br>"
        "· 攻击画像：<b>2</b> 次挑战验证洪水（CC 洪水，count 最高 131）、<b>3</b> 次空/短 UA 隐匿探测、"
        "<b>3</b> 次已知恶意 IP 黑名单命中、<b>2</b> 次恶意工具 UA。<br>"
        "· 攻击目标：敏感文件/配置/框架路径探测为主，叠加信访模块自动化枚举。<br>"
        "· 判定：确认攻击 <b>7</b>（70.0%），真正的空 UA 误判仅 <b>2</b> 条。<br>"
        "· <span style=\"color:#c47d12\"><b>关键风险</b></span>：来源未定位，未检查国内运营商 NAT 出口是否命中黑名单；"
        "按 /32 硬封前请先定位来源（IP 库），NAT 出口宜改用速率限制 + 行为识别。";
    auto* ov_summary = child<QLabel>(*w, "ov_summary");
    QCOMPARE(ov_summary->text(), summary);
    // Word wrap keeps the long conclusion lines inside the tab instead of widening it.
    QVERIFY(ov_summary->wordWrap());
}

void ResultTabsTest::sample_fills_the_location_and_method_tabs() {
    auto* geo_pie = child<PieChart>(*w, "geo_pie");
    QCOMPARE(geo_pie->title(), QStringLiteral("境内外分布"));
    // Every sample record has an unknown origin, so the location pie holds a single slice carrying
    // all 10 records.
    QCOMPARE(geo_pie->items().size(), size_t(1));
    QCOMPARE(geo_pie->items()[0].label, QStringLiteral("归属未知"));
    QCOMPARE(geo_pie->items()[0].value, 10);
    QCOMPARE(geo_pie->items()[0].color, QColor("#c9cdd6"));
    auto* geo_prov = child<BarChart>(*w, "geo_prov");
    // With no located source, the province and country bar charts stay empty, but their titles are
    // still set.
    QVERIFY(geo_prov->items().empty());
    auto* geo_country = child<BarChart>(*w, "geo_country");
    QVERIFY(geo_country->items().empty());
    QCOMPARE(geo_prov->title(), QStringLiteral("国内省份 Top"));
    QCOMPARE(geo_country->title(), QStringLiteral("境外国家/地区 Top"));
    auto* geo_isp = child<BarChart>(*w, "geo_isp");
    QCOMPARE(geo_isp->title(), QStringLiteral("运营商 / 组织 Top"));
    QCOMPARE(label_values(geo_isp->items()), (std::vector<std::pair<QString, qint64>>{{"未知", 10}}));

    // Four attack methods summing to the 10 records; the pie and the bar chart must list them in
    // the same order.
    const std::vector<std::pair<QString, qint64>> methods = {
        {"已知恶意IP黑名单命中", 3}, {"空/短 UA 隐匿探测", 3}, {"恶意工具/扫描器 UA", 2}, {"挑战验证洪水 (CC洪水)", 2}};
    auto* m_pie = child<PieChart>(*w, "m_pie");
    QCOMPARE(label_values(m_pie->items()), methods);
    auto* m_bar = child<BarChart>(*w, "m_bar");
    QCOMPARE(label_values(m_bar->items()), methods);
    QCOMPARE(m_pie->title(), QStringLiteral("攻击方式"));
    QCOMPARE(m_bar->title(), QStringLiteral("攻击方式分布"));
    const QStringList colors = {"#e8543b", "#e8a13b", "#2f6bdd", "#3b9de8"};
    // Colours are checked by slice position: the first slice is #e8543b, and so on through the
    // list.
    for (int i = 0; i < 4; ++i) QCOMPARE(m_pie->items()[size_t(i)].color, QColor(colors[i]));

    // Shares are count over the 10 records, so 3 hits on /xinfang give 30.0% and a single hit
    // gives 10.0%.
    const std::vector<QStringList> paths = {
        {"/xinfang", "3", "30.0%"}, {"/", "2", "20.0%"},         {"/.env", "1", "10.0%"},      {"/.git", "1", "10.0%"},
        {"/app", "1", "10.0%"},     {"/actuator", "1", "10.0%"}, {"/wp-content", "1", "10.0%"}};
    auto* m_detail = child<ReportTable>(*w, "m_detail");
    QCOMPARE(table_rows(*m_detail), paths);
    QCOMPARE(m_detail->headers(), (QStringList{"目标路径", "次数", "占比"}));
    // The count column holds a qint64 rather than text; this checks the variant alternative of the
    // first row.
    QVERIFY(std::holds_alternative<qint64>(m_detail->cell(0, 1)));
}

void ResultTabsTest::sample_fills_the_segment_and_hour_tabs() {
    // Every sample IP is IPv4 and distinct per /24 except the two records of 91.224.10.3.
    auto* net16 = child<ReportTable>(*w, "net16");
    const auto n16 = table_rows(*net16);
    QCOMPARE(int(n16.size()), 9);
    QCOMPARE(n16[0], (QStringList{"91.224.0.0/16", "2"}));
    auto* net24 = child<ReportTable>(*w, "net24");
    QCOMPARE(table_rows(*net24)[0], (QStringList{"91.224.10.0/24", "2"}));
    QCOMPARE(net16->headers(), (QStringList{"/16 网段", "次数"}));
    QCOMPARE(net24->headers(), (QStringList{"/24 网段", "次数"}));

    auto* hour_chart = child<BarChart>(*w, "hour_chart");
    const auto& hours = hour_chart->items();
    QCOMPARE(hours.size(), size_t(24));
    QCOMPARE(hour_chart->title(), QStringLiteral("24 小时攻击时段分布"));
    QCOMPARE(hours[0].label, QStringLiteral("00 时"));
    QCOMPARE(hours[23].label, QStringLiteral("23 时"));
    qint64 sum = 0;
    for (size_t h = 0; h < 24; ++h) {
        // Each bar mirrors the report's by_hour slot of the same index, and the loop also totals
        // the bars.
        QCOMPARE(hours[h].value, w->report()->by_hour[h]);
        sum += hours[h].value;
    }
    // The 24 hourly bars together account for all 10 records.
    QCOMPARE(sum, 10);
    QCOMPARE(hours[2].value, 2);  // 02:11:03 and 02:11:05
}

void ResultTabsTest::sample_fills_the_block_type_table() {
    // Every row pairs a block type with its reason; the six counts sum to 10, so 3 gives 30.0%.
    const std::vector<QStringList> rows = {{"iplist", "in_blacklist", "3", "30.0%"},
                                           {"ua", "empty_or_short_ua", "3", "30.0%"},
                                           {"ua", "ua_blacklist:nmap", "1", "10.0%"},
                                           {"ua", "ua_blacklist:python-requests", "1", "10.0%"},
                                           {"challenge", "challenge_flood count=131", "1", "10.0%"},
                                           {"challenge", "challenge_flood count=58", "1", "10.0%"}};
    auto* type_table = child<ReportTable>(*w, "type_table");
    QCOMPARE(table_rows(*type_table), rows);
    QCOMPARE(type_table->headers(), (QStringList{"拦截类型", "拦截原因", "次数", "占比"}));
}

void ResultTabsTest::sample_fills_the_verdict_tab() {
    auto* v_pie = child<PieChart>(*w, "v_pie");
    QCOMPARE(v_pie->title(), QStringLiteral("攻击判定"));
    QCOMPARE(label_values(v_pie->items()),
             (std::vector<std::pair<QString, qint64>>{{"确认攻击", 7}, {"疑似误判-需复核", 3}}));
    QCOMPARE(v_pie->items()[0].color, QColor("#e8543b"));
    QCOMPARE(v_pie->items()[1].color, QColor("#3b9de8"));
    const QString explain =
        "<b>判定口径</b><br>"
        "· <b>确认攻击</b>：已知恶意 IP 黑名单命中、恶意工具/扫描器 UA、境外空 UA、挑战验证洪水（CC 洪水）。<br>"
        "· <b>高度可疑</b>：国内空/短 UA 且频次不低，或无法明确归类的请求。<br>"
        "· <b>疑似误判-需复核</b>：国内低频空 UA，可能为正常无 UA 客户端（监控/API/App），建议人工复核而非直接封禁。<br>"
        "<br>"
        "<span style=\"color:#c47d12\"><b>关于\"失误/误判\"</b></span><br>"
        "本数据集真正的空 UA 误判仅 <b>2</b> 条。来源未定位，未检查<b>国内运营商 NAT 出口 IP</b>是否命中黑名单"
        "——这些多为移动/电信/联通的共享出口，按 /32 长期硬封会连带封禁该出口下所有真实用户。"
        "请先定位来源（IP 库）再封禁，对这类来源改用<b>速率限制 + 行为识别</b>。";
    QCOMPARE(child<QLabel>(*w, "v_explain")->text(), explain);
    // Only the two review-category sources appear, each with one record and the single URL it
    // requested.
    const std::vector<QStringList> review = {
        {"183.199.17.8", "疑似误判-需复核", "1", "归属未知", "未知/未知", "未知", "/app"},
        {"120.239.15.135", "疑似误判-需复核", "1", "归属未知", "未知/未知", "未知", "/"}};
    auto* review_table = child<ReportTable>(*w, "review_table");
    QCOMPARE(table_rows(*review_table), review);
    QCOMPARE(review_table->headers(), (QStringList{"IP", "类别", "次数", "归属", "省/市", "运营商", "示例URL"}));
}

void ResultTabsTest::sample_fills_the_ip_table_by_count() {
    auto* ip_table = child<ReportTable>(*w, "ip_table");
    QCOMPARE(ip_table->headers(), (QStringList{"IP", "次数", "归属", "国家", "省", "市", "运营商", "判定", "NAT风险",
                                               "主要方式", "示例URL"}));
    QCOMPARE(column(*ip_table, 0), SAMPLE_IP_ORDER);
    const auto rows = table_rows(*ip_table);
    QCOMPARE(rows[0], (QStringList{"91.224.10.3", "2", "归属未知", "未知", "未知", "未知", "未知", "确认攻击", "否",
                                   "空/短 UA 隐匿探测;恶意工具/扫描器 UA", "/.env"}));
    // Every row after the first has a count of 1, which is consistent with sorting by count
    // descending.
    for (size_t r = 1; r < rows.size(); ++r) QCOMPARE(rows[r][1], QStringLiteral("1"));
    // The header shows the sort arrow on the count column, descending, matching the order the rows
    // were filled in.
    QCOMPARE(ip_table->horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(ip_table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

void ResultTabsTest::ip_table_rows_stay_whole_after_a_user_sort() {
    auto* ip_table = child<ReportTable>(*w, "ip_table");
    ip_table->sortByColumn(0, Qt::AscendingOrder);  // as a click on "IP" would (by address)
    QCOMPARE(ip_table->text(0, 0), QStringLiteral("8.209.100.5"));
    // Re-applying the filter refills the table, which puts the rows back in report order after the
    // user sort.
    w->on_apply_filter();
    QCOMPARE(column(*ip_table, 0), SAMPLE_IP_ORDER);
    // Each row's IP and its sample URL in column 10 must come from the same ip_stats entry, which
    // shows that sorting moved whole rows.
    for (int r = 0; r < ip_table->row_count(); ++r) {
        const auto& s = w->report()->ip_stats[size_t(r)];
        QCOMPARE(ip_table->text(r, 0).toStdString(), s.first);
        QCOMPARE(ip_table->text(r, 10).toStdString(), s.second.sample_url());
    }
}

// Rendering the same report twice must replace the cards. If they were appended instead, kpi_row
// would hold 12 items instead of 6.
void ResultTabsTest::rendering_twice_keeps_six_cards() {
    w->show_report(w->report(), w->report_times());
    w->show_report(w->report(), w->report_times());
    QCOMPARE(child<QHBoxLayout>(*w, "kpi_row")->count(), 6);
    QCOMPARE(kpi_cards(*w)[0].first, QStringLiteral("10"));
}

// Data function for the slot of the same name without "_data". Each row gives the type and scope
// combo texts, a search keyword and the IPs expected to remain.
void ResultTabsTest::each_filter_control_narrows_the_ip_table_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("ips");
    QTest::newRow("type ua") << "ua(异常UA)"
                             << "全部"
                             << "" << QStringList{"91.224.10.3", "183.199.17.8", "8.209.100.5", "120.239.15.135"};
    QTest::newRow("type challenge") << "challenge(挑战洪水)"
                                    << "全部"
                                    << "" << QStringList{"35.198.206.172", "148.66.59.226"};
    QTest::newRow("scope foreign") << "全部"
                                   << "境外"
                                   << "" << QStringList{};
    QTest::newRow("scope unknown") << "全部"
                                   << "归属未知"
                                   << "" << SAMPLE_IP_ORDER;
    // Surrounding blanks and upper case still match, so the keyword is trimmed and compared
    // without case.
    QTest::newRow("keyword upper with blanks")
        << "全部"
        << "全部"
        << " XINFANG " << QStringList{"111.18.46.252", "39.146.253.96", "223.74.226.136"};
    QTest::newRow("keyword ip part") << "全部"
                                     << "全部"
                                     << "91.224" << QStringList{"91.224.10.3"};
    // The keyword and the type filter combine, and only one source passes both.
    QTest::newRow("keyword and type") << "iplist(黑名单IP)"
                                      << "全部"
                                      << "22-no" << QStringList{"223.74.226.136"};
    // Last row: every control back to its "all" state, so the following slots start with all nine
    // IPs.
    QTest::newRow("back to all") << "全部"
                                 << "全部"
                                 << "" << SAMPLE_IP_ORDER;
}

void ResultTabsTest::each_filter_control_narrows_the_ip_table() {
    QFETCH(QString, type);
    QFETCH(QString, scope);
    QFETCH(QString, keyword);
    QFETCH(QStringList, ips);
    // Snapshots of the log, the current tab and the review table, which filtering must leave
    // untouched.
    auto* log = child<QPlainTextEdit>(*w, "log");
    const QString log_before = log->toPlainText();
    auto* tabs = child<QTabWidget>(*w, "tabs");
    const int tab_before = tabs->currentIndex();
    auto* review_table = child<ReportTable>(*w, "review_table");
    const auto review_before = table_rows(*review_table);
    // Each control triggers the filter on its own, as the user changes it.
    child<QComboBox>(*w, "cb_type")->setCurrentText(type);
    child<QComboBox>(*w, "cb_scope")->setCurrentText(scope);
    child<QLineEdit>(*w, "ed_search")->setText(keyword);
    auto* ip_table = child<ReportTable>(*w, "ip_table");
    QCOMPARE(column(*ip_table, 0), ips);
    // Each remaining row's count must equal its ip_stats entry, so filtering keeps rows whole.
    for (int r = 0; r < ip_table->row_count(); ++r) {
        const std::string ip = ip_table->text(r, 0).toStdString();
        const auto it = std::find_if(w->report()->ip_stats.begin(), w->report()->ip_stats.end(),
                                     [&](const auto& e) { return e.first == ip; });
        QCOMPARE(ip_table->text(r, 1).toLongLong(), it->second.count);
    }
    QCOMPARE(log->toPlainText(), log_before);
    QCOMPARE(tabs->currentIndex(), tab_before);
    QCOMPARE(table_rows(*review_table), review_before);
    // The explicit filter button, pressed with the controls unchanged, must give the same IPs
    // again.
    filter_button(*w)->click();
    QCOMPARE(column(*ip_table, 0), ips);
}

// Each choice of the two combo boxes keeps just the sources its text names: a report with
// a source of every scope and of each block type, filtered by the choice the box holds.
void ResultTabsTest::each_filter_choice_keeps_the_sources_it_names() {
    // Synthetic report with one source per Scope value. Block types cycle through iplist, ua and
    // challenge by index modulo 3, so each scope and each type has at least one source.
    orvenlix::AnalysisReport r;
    const char* const types[] = {"iplist", "ua", "challenge"};
    for (std::size_t i = 0; i < TERM_COUNT<Scope>; ++i) {
        IpSummary s;
        s.count = 1;
        s.scope = static_cast<Scope>(i);
        s.types.add(types[i % 3]);
        r.ip_stats.emplace_back("10.0.0." + std::to_string(i), s);
    }
    // Maps the row indices returned by filter_ips back to a label of each kept source.
    auto kept_labels = [&](const std::vector<std::uint32_t>& kept, auto label) {
        QStringList out;
        for (std::uint32_t i : kept) out << label(r.ip_stats[i].second);
        return out;
    };
    auto* cb_scope = child<QComboBox>(*w, "cb_scope");
    for (int i = 0; i < cb_scope->count(); ++i) {
        // Negative item data marks the "all" entry and becomes std::nullopt. Any other value is
        // cast to a Scope.
        const int data = cb_scope->itemData(i).toInt();
        const auto kept = filter_ips(r, "", data < 0 ? std::nullopt : std::optional(Scope(data)), QString());
        const QStringList scopes = kept_labels(kept, [](const IpSummary& s) {
            return QString::fromUtf8(display_text(s.scope).data(), int(display_text(s.scope).size()));
        });
        // The first entry must keep every source. Any other entry must keep exactly one, whose
        // scope display text equals the combo item's own text.
        if (i == 0)
            QCOMPARE(scopes.size(), int(TERM_COUNT<Scope>));
        else
            QCOMPARE(scopes, QStringList{cb_scope->itemText(i)});
    }
    auto* cb_type = child<QComboBox>(*w, "cb_type");
    for (int i = 0; i < cb_type->count(); ++i) {
        // The type filter is driven by the item data string, not by the visible text.
        const auto kept = filter_ips(r, cb_type->itemData(i).toString().toStdString(), std::nullopt, QString());
        const QStringList kinds = kept_labels(
            kept, [](const IpSummary& s) { return QString::fromStdString(std::string((*s.types.begin()).first)); });
        for (const QString& kind : kinds)
            QVERIFY2(i == 0 || cb_type->itemText(i).startsWith(kind + "("), qPrintable(kind));
        QCOMPARE(kinds.size(), i == 0 ? int(TERM_COUNT<Scope>) : i == 3 ? 1 : 2);
    }
}

// "只看此 IP" in a table's menu: every filter but the IP cleared, the IP tab shown.
void ResultTabsTest::filter_by_an_ip_from_a_table() {
    auto* cb_scope = child<QComboBox>(*w, "cb_scope");
    // Index 3 is a scope other than the default, so the reset to index 0 after the menu request
    // can be observed.
    cb_scope->setCurrentIndex(3);
    auto* tabs = child<QTabWidget>(*w, "tabs");
    // Starts from a tab other than the IP tab, so the switch to _tab_ip is visible.
    tabs->setCurrentIndex(6);
    // Emitting the table's signal directly stands in for the context menu's "只看此 IP" action.
    emit child<ReportTable>(*w, "review_table")->filter_by_ip_requested(QStringLiteral("91.224.10.3"));
    QCOMPARE(tabs->currentWidget(), child<QWidget>(*w, "_tab_ip"));
    QCOMPARE(cb_scope->currentIndex(), 0);
    auto* ed_search = child<QLineEdit>(*w, "ed_search");
    QCOMPARE(ed_search->text(), QStringLiteral("91.224.10.3"));
    auto* ip_table = child<ReportTable>(*w, "ip_table");
    QCOMPARE(column(*ip_table, 0), QStringList{"91.224.10.3"});
    // The search box filters live, so clearing it brings back all nine sample rows without
    // pressing the button.
    ed_search->clear();
    QCOMPARE(ip_table->row_count(), 9);
}

void ResultTabsTest::filter_before_any_analysis_does_nothing() {
    // A new window with no report: changing controls and pressing the button must leave the IP
    // table empty.
    WindowFixture fresh;
    child<QLineEdit>(*fresh.window, "ed_search")->setText("x");
    child<QComboBox>(*fresh.window, "cb_type")->setCurrentIndex(2);
    filter_button(*fresh.window)->click();
    QCOMPARE(child<ReportTable>(*fresh.window, "ip_table")->row_count(), 0);
}

void ResultTabsTest::empty_log_renders_zeros() {
    WindowFixture g;
    MainWindow& e = *g.window;
    // Contains only blank and whitespace lines, and the log line below reports 0 parse failures
    // for it.
    const QString path = g.write("empty.log", "\n  \n\n");
    g.load(path);
    QTRY_VERIFY_WITH_TIMEOUT(finished(e), WAIT_MS);
    QCOMPARE(g.log_lines().last(), QStringLiteral("分析完成：0 条记录 / 0 个独立 IP；解析失败 0 行。来源：") + path);
    for (const auto& [value, label] : kpi_cards(e)) QCOMPARE(value, QStringLiteral("0"));
    QCOMPARE(kpi_cards(e).size(), size_t(6));
    const QString text = child<QLabel>(e, "ov_summary")->text();
    // With no records there is no time span, so both bold date fields are empty.
    QVERIFY(text.contains("· 时间跨度：<b></b> 至 <b></b>。"));
    // The source sentence takes the foreign and domestic form with 0.0%, unlike the sample's
    // unknown-origin sentence.
    QVERIFY(text.contains("境外 <b>0</b> 次（0.0%），中国境内 <b>0</b> 次"));
    QVERIFY(text.contains("count 最高 0）"));
    QVERIFY(text.contains("确认攻击 <b>0</b>（0.0%）"));
    QVERIFY(child<PieChart>(e, "geo_pie")->items().empty());
    QVERIFY(child<PieChart>(e, "m_pie")->items().empty());
    QVERIFY(child<BarChart>(e, "m_bar")->items().empty());
    QVERIFY(child<BarChart>(e, "geo_prov")->items().empty());
    QVERIFY(child<BarChart>(e, "geo_country")->items().empty());
    QVERIFY(child<BarChart>(e, "geo_isp")->items().empty());
    QVERIFY(child<PieChart>(e, "v_pie")->items().empty());
    auto* hour_chart = child<BarChart>(e, "hour_chart");
    QCOMPARE(hour_chart->items().size(), size_t(24));
    // The hour chart keeps all 24 bars, each at zero, instead of becoming empty like the other
    // charts.
    for (const auto& bar : hour_chart->items()) QCOMPARE(bar.value, 0);
    for (ReportTable* t : {child<ReportTable>(e, "m_detail"), child<ReportTable>(e, "net16"),
                           child<ReportTable>(e, "net24"), child<ReportTable>(e, "type_table"),
                           child<ReportTable>(e, "review_table"), child<ReportTable>(e, "ip_table")})
        QCOMPARE(t->row_count(), 0);
    // The empty report selects another wording of the verdict explanation, with zero counts in it.
    QVERIFY(child<QLabel>(e, "v_explain")->text().contains("仅 <b>0</b> 条。但需重点关注的是：<b>0</b> 个"));
}

// Generates main(); the member functions defined below it are already declared in the class, so
// their placement is fine.
QTEST_MAIN(ResultTabsTest)
// Shares are written as C's "%.1f" writes them: an exact half rounds to even (12.25 →
// 12.2), where Qt's own formatting would give 12.3.
void ResultTabsTest::shares_round_like_printf() {
    // Worked case: 49 of 400 is exactly 12.25%. "%.1f" rounds that half to the even digit, giving
    // 12.2.
    orvenlix::AnalysisReport r;
    r.total = 400;
    r.by_path_seg.add("/a", 351);
    r.by_path_seg.add("/b", 49);
    // The foreign scope count is also 49, so the conclusion's foreign share must round the same
    // way.
    r.by_scope.add(orvenlix::Scope::foreign, 49);
    // With the smaller count, /b is the second row, so rows[1][2] holds its share.
    const auto rows = orvenlix::path_rows(r);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(std::get<QString>(rows[1][2]), QString("12.2%"));
    QVERIFY(orvenlix::overview_summary(r).contains(QString::fromUtf8("境外 <b>49</b> 次（12.2%）")));
}

// Under a decimal-comma locale the shares keep their point, in the tables, the conclusion
// and the pie legends.
void ResultTabsTest::numbers_ignore_a_comma_decimal_locale() {
    // Held for the whole slot, so both locales are restored when the test returns, by success or
    // by a failed check.
    GermanLocale german;
    // Confirms that Qt's default formatting really switched to a decimal comma before the outputs
    // are checked.
    QCOMPARE(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
    // Without a German C locale, the test still checks Qt-side formatting and only warns.
    if (!GermanLocale::c_uses_comma()) QWARN("no German C locale here; only Qt's formatting is switched");

    const auto rows = path_rows(*w->report());
    QCOMPARE(std::get<QString>(rows[0][2]), QStringLiteral("30.0%"));
    QVERIFY(overview_summary(*w->report()).contains(QStringLiteral("确认攻击 <b>7</b>（70.0%）")));
    // Lays out the verdict pie in a 640 by 300 area; the first legend entry is the 7 of 10
    // confirmed slice.
    const auto layout = pie_layout(640, 300, verdict_pie_items(*w->report()));
    QVERIFY2(layout.legend.front().text.endsWith(QStringLiteral("(70.0%)")), qPrintable(layout.legend.front().text));
    // A whole analysis and render under the locale.
    w->on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(*w), WAIT_MS);
    QCOMPARE(child<ReportTable>(*w, "m_detail")->text(0, 2), QStringLiteral("30.0%"));
}

// A tab laid out once while hidden (a grab of the window lays out every page) whose bar
// charts then grow: shown, each chart has its full height and overlaps no widget beside it,
// whether the window's events ran between the filling and the showing or not.
void ResultTabsTest::charts_filled_in_a_hidden_tab_show_whole() {
    // Two passes: one switches tabs directly after filling the charts, the other first lets
    // pending events run.
    for (const bool settle : {false, true}) {
        QTabWidget tabs;
        tabs.addTab(new QWidget, QStringLiteral("first"));
        // The chart tab is added second, so it stays hidden while the first page is current.
        auto* tab = new GeoTab;
        tabs.addTab(tab, QStringLiteral("charts"));
        tabs.resize(1280, 400);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        // grab() lays out every page, including the hidden chart tab at its empty size.
        tabs.grab();
        const auto charts = tab->findChildren<BarChart*>();
        QVERIFY(!charts.isEmpty());
        for (BarChart* chart : charts) {
            std::vector<BarChartItem> items;
            // Twelve bars with values 12 down to 1, enough to make each chart need more height
            // than it had at the grab.
            for (int i = 0; i < 12; ++i) items.push_back({QStringLiteral("b%1").arg(i), 12 - i});
            chart->setData(std::move(items), QStringLiteral("t"));
        }
        if (settle) QApplication::processEvents();
        tabs.setCurrentIndex(1);
        // Lets the now-visible tab process its layout before any geometry is read.
        QApplication::processEvents();
        // Names the first chart and the pass, so a failure message shows which case broke.
        const QString where = QStringLiteral("%1's tab, settled %2").arg(charts.front()->objectName()).arg(settle);
        for (BarChart* chart : charts) {
            QVERIFY2(chart->height() >= chart->minimumHeight(), qPrintable(where));
            // Only visible direct siblings under the same parent are compared, since only those
            // share the chart's layout space.
            for (QWidget* other : chart->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (other != chart && other->isVisible())
                    QVERIFY2(
                        !chart->geometry().intersects(other->geometry()),
                        qPrintable(where + QStringLiteral(": ") + chart->objectName() + QStringLiteral(" overlaps ") +
                                   other->objectName() + QLatin1Char(' ') + other->metaObject()->className()));
        }
    }
}

#include "result_tabs_test.moc"
