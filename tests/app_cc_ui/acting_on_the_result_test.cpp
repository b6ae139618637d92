// Acting on the result from the desktop: the block-list export (NAT exits, the allowlist and
// the manual additions), the allowlist dialog and the IP table's list actions, the HTML
// export, the timeline tab and the time window.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <string>

#include "app_cc/outputs/blocklist.h"
#include "app_cc_ui/charts.h"
#include "app_cc/outputs/html_report.h"
#include "app_cc_ui/list_dialogs.h"
#include "planted_bursts_log.h"
#include "app_cc_ui/report_views.h"
#include "app_cc_ui/ui_constants.h"
#include "ui_test_support.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

// Upper bound, in milliseconds, for every QTRY wait on a background analysis or export.
constexpr int WAIT_MS = 60000;

// Locates the sample's two blacklisted mainland sources at a carrier (carrier NAT exits:
// confirmed attacks that must never be blocked) and every other source abroad.
class CarrierLocator final : public GeoLocator {
public:
    // Every queried address gets an entry: the two named addresses go to a carrier and everything
    // else to a foreign hosting network.
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
        GeoMap out;
        for (const auto& ip : ips) {
            if (ip == "111.18.46.252" || ip == "39.146.253.96")
                out[ip] = GeoInfo{"中国", "陕西", "西安", "中国移动", "", "CN", "offline", ""};
            else
                out[ip] = GeoInfo{"德国", "", "", "Hetzner", "", "DE", "offline", ""};
        }
        return out;
    }
};

// Wraps the planted bursts log as bytes, ready for WindowFixture::write.
QByteArray planted_log() { return QByteArray::fromStdString(test::planted_bursts_log()); }

// Looks for the address in column 0 and returns -1 when the row is absent. Tests use -1 to assert
// that a source is not shown.
int row_of(const ReportTable& t, const QString& ip) {
    for (int r = 0; r < t.row_count(); ++r)
        if (t.text(r, 0) == ip) return r;
    return -1;
}

// Opens the row's context menu and triggers the first action whose text matches exactly.
void trigger(ReportTable& t, int row, const QString& action) {
    const auto menu = t.context_menu(row, 0);
    for (QAction* a : menu->actions())
        if (a->text() == action) return a->trigger();
    QFAIL(qPrintable("no menu action " + action));
}

}  // namespace

class ActingOnTheResultTest : public QObject {
    Q_OBJECT
private slots:
    void blocklist_export_spares_nat_exits_and_the_allowlist();
    void allowlist_from_the_context_menu_marks_the_row();
    void allowlist_dialog_refuses_a_bad_line();
    void bad_allowlist_file_stops_the_blocklist_export();
    void blocklist_without_the_database_asks_first();
    void crawler_setting_checks_claims_by_reverse_dns();
    void html_export_holds_the_report_and_the_block_list();
    void timeline_tab_shows_the_planted_bursts_and_the_window_cuts_them();
};

// The sample with two carrier NAT exits among its confirmed sources, one confirmed source
// allowlisted and a NAT exit added by hand: the file is the core's list of that report, and
// neither a NAT exit nor the allowlisted source is on it.
void ActingOnTheResultTest::blocklist_export_spares_nat_exits_and_the_allowlist() {
    WindowFixture f(false, std::make_shared<CarrierLocator>());
    // The allowlist is written first so that the reopened window starts with it in place.
    f.write("data/allowlist.txt", "# office\n91.224.10.3\n");
    f.reopen();
    MainWindow& w = *f.window;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    // The two NAT risk sources are exactly the two addresses CarrierLocator places at the carrier.
    QCOMPARE(w.report()->nat_risk_ips.size(), std::size_t(2));

    // By hand: a NAT exit (left out, and said so) and a fresh address (listed).
    child<QTabWidget>(w, "tabs")->setCurrentWidget(child<QWidget>(w, "_tab_ip"));
    auto* ip_table = child<ReportTable>(w, "ip_table");
    trigger(*ip_table, row_of(*ip_table, "111.18.46.252"), QStringLiteral("加入封禁名单"));
    QVERIFY(f.log_lines().last().contains(QStringLiteral("是运营商 NAT 出口")));
    w.on_add_to_blocklist(QStringLiteral("198.18.0.1"));  // benchmarking range: reserved
    w.on_add_to_blocklist(QStringLiteral("5.6.7.8"));
    // Manual additions are kept one per line, in the order they were added, whether or not they
    // will be listed.
    QCOMPARE(read_all(f.path("data/blocklist_extra.txt")), QByteArray("111.18.46.252\n198.18.0.1\n5.6.7.8\n"));

    const QString path = f.path("block.txt");
    // Queued dialog answers are taken in order: the block-list format choice first, then the save
    // path.
    f.dialogs->blocklist_answers.push_back({BlocklistFormat::plain, 3});
    f.dialogs->save_answers.push_back(path);
    w.on_export_blocklist();
    // The export runs in the background, so the wait lasts until it ends and its button is enabled
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(!w.exporting() && child<QPushButton>(w, "btn_export_block")->isEnabled(), WAIT_MS);
    // With no source folder, the proposed name is a bare file name.
    QCOMPARE(f.dialogs->proposed.last(), QStringLiteral("blocklist.txt"));  // the sample has no folder
    // Exactly one message is shown, the completion notice.
    QCOMPARE(f.dialogs->shown.size(), std::size_t(1));
    QCOMPARE(f.dialogs->shown[0].title, QStringLiteral("完成"));
    QVERIFY2(f.dialogs->shown[0].text.contains(QStringLiteral("因含运营商 NAT 出口未列入 1 个、保留地址 1 个")),
             qPrintable(f.dialogs->shown[0].text));

    // The expected list is built straight from the core with the same allowlist, input name and
    // manual additions. The file must match its text byte for byte.
    BlocklistOptions o;
    const Allowlist allow = Allowlist::parse("91.224.10.3\n", "a");
    o.allow = &allow;
    o.inputs = {"sample"};
    o.extra = Allowlist::parse("111.18.46.252\n198.18.0.1\n5.6.7.8\n", "x").entries();
    const Blocklist want = build_blocklist(*w.report(), o);
    const QByteArray bytes = read_all(path);
    QCOMPARE(bytes, QByteArray::fromStdString(blocklist_text(want, *w.report(), o)));
    QStringList listed;
    // Listed addresses are the lines that are neither empty nor '#' comments.
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) listed << QString::fromUtf8(line);
    QVERIFY(listed.contains("5.6.7.8") && listed.contains("35.198.206.172"));
    for (const char* spared : {"111.18.46.252", "39.146.253.96", "91.224.10.3", "198.18.0.1"})
        QVERIFY2(!listed.contains(spared), spared);
    // left_nat counts both carrier sources and left_allowed counts the allowlisted 91.224.10.3.
    QCOMPARE(want.left_nat, 2);
    QCOMPARE(want.left_allowed, 1);
    // The window remembers the exported list and its path; the HTML export test reads this back.
    QVERIFY(w.last_exported_blocklist() && w.last_exported_blocklist()->path == path.toStdString());
}

void ActingOnTheResultTest::allowlist_from_the_context_menu_marks_the_row() {
    WindowFixture f;
    MainWindow& w = *f.window;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    auto* ip_table = child<ReportTable>(w, "ip_table");
    // With no allowlist loaded the table has 11 columns. Adding an entry appends a twelfth (index
    // 11).
    QCOMPARE(ip_table->headers().size(), 11);  // no allowlist, no column

    trigger(*ip_table, row_of(*ip_table, "8.209.100.5"), QStringLiteral("加入白名单"));
    // A missing allowlist file is created holding just the new address.
    QCOMPARE(read_all(f.path("data/allowlist.txt")), QByteArray("8.209.100.5\n"));
    QCOMPARE(ip_table->headers().last(), QStringLiteral("白名单"));
    QCOMPARE(ip_table->row_count(), 9);
    for (int r = 0; r < ip_table->row_count(); ++r)
        QCOMPARE(ip_table->text(r, 11), ip_table->text(r, 0) == "8.209.100.5" ? QStringLiteral("白名单") : QString());
    QCOMPARE(f.log_lines().last(), QStringLiteral("已加入白名单：8.209.100.5（导出封禁名单时不再列入）。"));

    // The filter keeps the mark; a second request changes nothing.
    child<QLineEdit>(w, "ed_search")->setText("8.209");
    // The mark survives filtering as the last cell of the one matching row.
    QCOMPARE(table_rows(*ip_table),
             (std::vector<QStringList>{{"8.209.100.5", "1", "归属未知", "未知", "未知", "未知", "未知", "确认攻击",
                                        "否", "恶意工具/扫描器 UA", "/actuator/health", "白名单"}}));
    // While a filter is active, the count line shows matching rows against the total.
    QCOMPARE(ip_table->row_count_line(), QStringLiteral("显示 1 / 9 行"));
    // Ctrl+C carries the mark, under the titles (the IP CSV keeps its own columns).
    ip_table->selectRow(0);
    QApplication::clipboard()->clear();
    // Ctrl+C copies the selected row as tab-separated text, with a title line above it.
    QTest::keyClick(ip_table, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QVERIFY(copied[0].startsWith(QStringLiteral("IP\t次数\t")) && copied[0].endsWith(QStringLiteral("\t白名单")));
    QVERIFY(copied[1].startsWith(QStringLiteral("8.209.100.5\t1\t")) && copied[1].endsWith(QStringLiteral("\t白名单")));
    // Adding the same address again leaves the file unchanged, so no duplicate line is written.
    trigger(*ip_table, 0, QStringLiteral("加入白名单"));
    QCOMPARE(read_all(f.path("data/allowlist.txt")), QByteArray("8.209.100.5\n"));
    child<QLineEdit>(w, "ed_search")->clear();
    // Clearing the filter brings the count line back to the plain total.
    QCOMPARE(ip_table->row_count_line(), QStringLiteral("共 9 行"));
}

void ActingOnTheResultTest::allowlist_dialog_refuses_a_bad_line() {
    WindowFixture f;
    f.write("data/allowlist.txt", "203.0.113.7\n");
    f.reopen();
    MainWindow& w = *f.window;
    w.on_edit_allowlist();
    auto* d = w.findChild<AllowlistDialog*>();
    QVERIFY(d && d->isVisible());
    auto* editor = child<QPlainTextEdit>(*d, "editor");
    // The error label and the save button are found by their object names.
    auto* error = child<QLabel>(*d, "StatusWarn");
    auto* save_button = child<QPushButton>(*d, "Primary");
    QCOMPARE(editor->toPlainText(), QStringLiteral("203.0.113.7\n"));

    editor->setPlainText("203.0.113.7\n# partner\n198.51.100.0/24\n10.0.0.300 # typo\n");
    save_button->click();
    // A refused save keeps the dialog open, writes nothing and leaves the window's allowlist at
    // its single entry.
    QVERIFY(d->isVisible());
    QVERIFY(!error->isHidden());
    QCOMPARE(error->text(),
             QStringLiteral("第 4 行不是 IP 地址或 CIDR 网段：“10.0.0.300 # typo”。请改正后再保存（文件未保存）。"));
    // The bad line is selected in the editor so it can be corrected in place.
    QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("10.0.0.300 # typo"));
    QCOMPARE(read_all(f.path("data/allowlist.txt")), QByteArray("203.0.113.7\n"));
    QCOMPARE(w.allowlist()->entries().size(), std::size_t(1));

    editor->setPlainText("203.0.113.7\n# partner\n198.51.100.0/24\n10.0.0.30 # fixed");
    save_button->click();
    QVERIFY(!d->isVisible());
    QCOMPARE(read_all(f.path("data/allowlist.txt")),
             QByteArray("203.0.113.7\n# partner\n198.51.100.0/24\n10.0.0.30 # fixed\n"));
    // Three entries: the comment line counts for none, and the CIDR range counts once.
    QCOMPARE(w.allowlist()->entries().size(), std::size_t(3));
    QVERIFY(w.allowlist()->contains("198.51.100.9"));
    QCOMPARE(f.log_lines().last(), QStringLiteral("白名单已保存：3 条。"));
}

// A block list made without its allowlist could block what the operator meant to spare:
// with a bad allowlist file the export does not run, and says why.
void ActingOnTheResultTest::bad_allowlist_file_stops_the_blocklist_export() {
    WindowFixture f;
    f.write("data/allowlist.txt", "1.2.3.4\nnot-an-address\n");
    MainWindowOptions o;
    o.base_dir = f.base();
    o.with_geo = false;
    o.dialogs = f.dialogs;
    MainWindow w(std::move(o));
    const QString said =
        QStringLiteral("白名单 allowlist.txt 第 2 行不是 IP 地址或 CIDR 网段，白名单未生效；请点「白名单」改正。");
    // The error is reported at startup, both through allowlist_error and in the log.
    QCOMPARE(w.allowlist_error(), said);
    QVERIFY(child<QPlainTextEdit>(w, "log")->toPlainText().contains(said));
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    // Answers are queued in case the export asks for them. It must instead stop with a warning
    // that repeats the startup error, and create no file.
    f.dialogs->blocklist_answers.push_back({});
    f.dialogs->save_answers.push_back(f.path("never.txt"));
    w.on_export_blocklist();
    QVERIFY(!w.exporting());
    QCOMPARE(f.dialogs->shown.size(), std::size_t(1));
    QCOMPARE(f.dialogs->shown[0].kind, Dialogs::Kind::Warning);
    QCOMPARE(f.dialogs->shown[0].text, said);
    QVERIFY(!QFile::exists(f.path("never.txt")));
}

// Without the IP database the export says that NAT exits cannot be recognised, offers the
// update, and writes only on an explicit choice, with the warning line first. A crawler
// named by a UA shows in the IP table and in the export's message.
void ActingOnTheResultTest::blocklist_without_the_database_asks_first() {
    WindowFixture f(true);
    MainWindow& w = *f.window;
    const QString log = f.write("input.log",
                                "2026-09-21 07:00:00\tBLOCK\tchallenge\t66.249.66.1\tcount=30\t/\t"
                                "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)\n"
                                "2026-09-21 07:00:01\tBLOCK\tiplist\t111.18.46.252\tin_blacklist\t/\t-\n");
    f.load(log);
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    auto* ip_table = child<ReportTable>(w, "ip_table");
    const int row = row_of(*ip_table, "66.249.66.1");
    // A UA crawler claim that has not been verified shows in the IP table's last column.
    QCOMPARE(ip_table->text(row, ip_table->column_count() - 1), QStringLiteral("待核实爬虫 Googlebot"));

    const QString path = f.path("block.txt");
    // -1 stands for closing the question and 2 for its third button. Neither may start an export
    // or write the file.
    for (const int answer : {-1, 2}) {  // closed, 取消
        f.dialogs->choose_answers.push_back(answer);
        f.dialogs->save_answers.push_back(path);
        w.on_export_blocklist();
        QVERIFY(!w.exporting());
        QVERIFY(!QFile::exists(path));
    }
    // The question names the missing database file. The fixture then records the button labels
    // joined by '|'.
    QVERIFY2(f.dialogs->choose_texts[0].contains(QStringLiteral("无法识别运营商 NAT 出口")),
             qPrintable(f.dialogs->choose_texts[0]));
    QVERIFY(f.dialogs->choose_texts[0].contains(QStringLiteral("ip2region_v4.xdb")));
    QCOMPARE(f.dialogs->choose_texts[1], QStringLiteral("更新 IP 库|仍然导出（不检查 NAT 出口）|取消"));
    // Queued save paths left over from the declined attempts are dropped so the next export takes
    // path.
    f.dialogs->save_answers.clear();

    // Answer 1 is the second button, which exports without the NAT check.
    f.dialogs->choose_answers.push_back(1);
    f.dialogs->blocklist_answers.push_back({BlocklistFormat::plain, 3});
    f.dialogs->save_answers.push_back(path);
    w.on_export_blocklist();
    QTRY_VERIFY_WITH_TIMEOUT(!w.exporting() && child<QPushButton>(w, "btn_export_block")->isEnabled(), WAIT_MS);
    const QByteArray bytes = read_all(path);
    QVERIFY2(bytes.startsWith("# \xE8\xAD\xA6\xE5\x91\x8A"), bytes.constData());  // "# 警告"
    // Without the NAT check, both the carrier address and the unverified crawler are listed.
    QVERIFY(bytes.contains("\n111.18.46.252\n") && bytes.contains("\n66.249.66.1\n"));
    QVERIFY2(
        f.dialogs->shown.back().text.contains(QStringLiteral("待核实爬虫（已列入，请复核）：66.249.66.1（Googlebot）")),
        qPrintable(f.dialogs->shown.back().text));
    QVERIFY(f.dialogs->shown.back().text.contains(QStringLiteral("未检查运营商 NAT 出口")));
}

// A resolver that confirms 66.249.66.1 as Googlebot and knows nothing else.
struct GoogleResolver final : DnsResolver {
    DnsAnswer reverse(const std::string& ip, std::chrono::milliseconds) override {
        if (ip != "66.249.66.1") return {DnsAnswer::Status::none, {}};
        return {DnsAnswer::Status::found, {"crawl-66-249-66-1.googlebot.com"}};
    }
    DnsAnswer forward(const std::string& host, std::chrono::milliseconds) override {
        if (host != "crawl-66-249-66-1.googlebot.com") return {DnsAnswer::Status::none, {}};
        return {DnsAnswer::Status::found, {"66.249.66.1"}};
    }
};

// Every source placed in a foreign network whose ISP the database does not name.
struct NamelessLocator final : GeoLocator {
    // Every source is foreign with an empty ISP, so the database alone cannot settle a crawler
    // claim.
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
        GeoMap out;
        for (const auto& ip : ips) out[ip] = GeoInfo{"美国", "", "", "", "", "US", "offline", ""};
        return out;
    }
};

// With "verify_crawlers" in the settings, a claim the database cannot settle is checked by
// reverse DNS: the confirmed crawler is left out, a claim from elsewhere listed as spoofed.
void ActingOnTheResultTest::crawler_setting_checks_claims_by_reverse_dns() {
    WindowFixture f;
    f.write("data/settings.json", R"({"verify_crawlers": true})");
    MainWindowOptions o;
    o.base_dir = f.base();
    o.with_geo = false;
    o.dialogs = f.dialogs;
    o.locator = std::make_shared<NamelessLocator>();
    // The window gets its resolver from this factory, so only GoogleResolver is consulted.
    o.make_resolver = [] { return std::make_unique<GoogleResolver>(); };
    MainWindow w(std::move(o));
    const std::string google = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
    // Both records carry the same Googlebot UA, but only the first address passes the DNS check.
    f.dialogs->open_answers.push_back(f.write(
        "input.log",
        QByteArray::fromStdString("2026-09-21 07:00:00\tBLOCK\tchallenge\t66.249.66.1\tcount=30\t/\t" + google +
                                  "\n2026-09-21 07:00:01\tBLOCK\tchallenge\t5.6.7.8\tcount=30\t/\t" + google + "\n")));
    w.on_load();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    const QString path = f.path("block.txt");
    f.dialogs->blocklist_answers.push_back({BlocklistFormat::plain, 3});
    f.dialogs->save_answers.push_back(path);
    w.on_export_blocklist();
    QTRY_VERIFY_WITH_TIMEOUT(!w.exporting() && child<QPushButton>(w, "btn_export_block")->isEnabled(), WAIT_MS);
    const QByteArray bytes = read_all(path);
    // The spoofed claim is the file's last line, and the confirmed crawler is absent.
    QVERIFY2(bytes.endsWith("\n5.6.7.8\n") && !bytes.contains("\n66.249.66.1\n"), bytes.constData());
    const QString text = f.dialogs->shown.back().text;
    QVERIFY2(text.contains(QStringLiteral("已验证爬虫（未列入）：66.249.66.1（Googlebot）")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("伪装爬虫（已列入，强攻击信号）：5.6.7.8（Googlebot）")));
    // The log reports the number of addresses checked: 2, one per claiming source.
    QVERIFY(child<QPlainTextEdit>(w, "log")->toPlainText().contains(QStringLiteral("爬虫反向 DNS 核验：查询 2 个")));
    // Checking leaves a data/crawler_dns.tsv file in the data folder.
    QVERIFY(QFile::exists(f.path("data/crawler_dns.tsv")));
}

// The page is the core's HTML report of the window's report, timeline and the block list
// exported just before; its figures are the report's.
void ActingOnTheResultTest::html_export_holds_the_report_and_the_block_list() {
    WindowFixture f;
    MainWindowOptions o;
    o.base_dir = f.base();
    o.with_geo = false;
    o.dialogs = f.dialogs;
    // A fixed clock makes the page's generation time predictable for the comparison below.
    o.now = [] { return QDateTime(QDate(2026, 9, 23), QTime(8, 30)); };
    MainWindow w(std::move(o));
    const QString log = f.write("input.log", planted_log());
    f.dialogs->open_answers.push_back(log);
    w.on_load();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);

    const QString block = f.path("block.conf"), page = f.path("report.html");
    // With no database loaded, answer 1 writes the block list without the NAT check.
    f.dialogs->choose_answers.push_back(1);  // no database: written without the NAT check
    f.dialogs->blocklist_answers.push_back({BlocklistFormat::nginx, 3});
    // Save answers are taken in order: first the block-list path, then the HTML page path.
    f.dialogs->save_answers.push_back(block);
    f.dialogs->save_answers.push_back(page);
    w.on_export_blocklist();
    QTRY_VERIFY_WITH_TIMEOUT(!w.exporting(), WAIT_MS);
    w.on_export_html();
    QTRY_VERIFY_WITH_TIMEOUT(!w.exporting() && child<QPushButton>(w, "btn_export_html")->isEnabled(), WAIT_MS);
    // The proposed page name sits in the loaded log's folder.
    QCOMPARE(f.dialogs->proposed.last(), f.path("cc_report.html"));
    QCOMPARE(f.dialogs->shown.back().text, QStringLiteral("已导出 HTML 报告（单个文件，可离线打开、打印）。"));
    QCOMPARE(child<QPlainTextEdit>(w, "log")->toPlainText().split('\n').last(),
             QStringLiteral("已导出 HTML 报告：") + page);

    // The expected page uses the same inputs, time, last exported block list and timeline, so the
    // file must equal html_report_text's result exactly.
    HtmlReportOptions want;
    want.inputs = {log.toStdString()};
    want.generated = "2026-09-23 08:30";
    want.blocklist = &w.last_exported_blocklist()->list;
    want.blocklist_format = "nginx";
    want.blocklist_path = block.toStdString();
    want.timeline = &w.report_times()->timeline;
    const QByteArray bytes = read_all(page);
    QCOMPARE(bytes, QByteArray::fromStdString(html_report_text(*w.report(), want)));
    QVERIFY(bytes.contains(QByteArray::number(qint64(w.report()->total))));
    QVERIFY(bytes.contains("6.6.6.6"));
    QVERIFY(bytes.contains(BLOCKLIST_TITLE) && bytes.contains(TIMELINE_TITLE));
    QVERIFY(bytes.contains(block.toUtf8()));
}

void ActingOnTheResultTest::timeline_tab_shows_the_planted_bursts_and_the_window_cuts_them() {
    WindowFixture f;
    MainWindow& w = *f.window;
    f.load(f.write("burst.log", planted_log()));
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);

    auto* tl_windows = child<ReportTable>(w, "tl_windows");
    // The planted log has two bursts: five minutes from 10:20 with 250 records, and the single
    // minute 10:40 with 40.
    QCOMPARE(table_rows(*tl_windows), (std::vector<QStringList>{
                                          {"2026-09-21 10:20", "2026-09-21 10:24", "5", "250", "2026-09-21 10:20", "50",
                                           "6.6.6.6 (150)、7.7.7.7 (90)、9.0.0.20 (1)、9.0.0.21 (1)、9.0.0.22 (1)"},
                                          {"2026-09-21 10:40", "2026-09-21 10:40", "1", "40", "2026-09-21 10:40", "40",
                                           "8.8.8.8 (38)、9.0.0.40 (1)、9.0.1.40 (1)"},
                                      }));
    QCOMPARE(tl_windows->headers(), timeline_window_headers());
    auto* tl_chart = child<TimelineChart>(w, "tl_chart");
    // The timeline runs 10:00 to 11:00 at one entry per minute, so 60 minutes.
    QVERIFY(tl_chart->summary() && tl_chart->summary()->minutes.size() == 60);
    auto* tl_summary = child<QLabel>(w, "tl_summary");
    QVERIFY(tl_summary->text().contains(QStringLiteral("峰值分钟：<b>2026-09-21 10:20</b>，<b>50</b> 次/分钟")));
    // One record's time cannot be read, so it is counted apart from the timeline.
    QVERIFY(tl_summary->text().contains(QStringLiteral("1 条记录的时间无法识别")));
    QVERIFY(f.log_lines().contains(QStringLiteral("时间线：1 条记录的时间无法识别，未计入时间线。")));
    // Every minute has a column of its own on a wide chart; the busiest one shows when they share.
    const auto cols = timeline_columns(0, 600, *tl_chart->summary());
    QCOMPARE(cols.size(), std::size_t(60));
    const auto narrow = timeline_columns(0, 7, *tl_chart->summary());
    QCOMPARE(narrow.size(), std::size_t(7));
    QCOMPARE(narrow[2].first, std::size_t(17));
    QCOMPARE(narrow[2].shown, std::size_t(20));
    // The edits offer the log's span.
    auto* ed_from = child<QLineEdit>(w, "ed_from");
    // The edits start with the log's span, 10:00 to 11:00.
    QCOMPARE(ed_from->text(), QStringLiteral("2026-09-21 10:00"));
    auto* ed_until = child<QLineEdit>(w, "ed_until");
    QCOMPARE(ed_until->text(), QStringLiteral("2026-09-21 11:00"));

    // The window 10:30 (included) to 10:41 (excluded) keeps the second burst only.
    ed_from->setText(QStringLiteral("2026-09-21 10:30"));
    ed_until->setText(QStringLiteral("2026-09-21 10:41"));
    child<QPushButton>(w, "btn_window_apply")->click();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w) && w.report()->total == 11 * 2 + 38, WAIT_MS);
    auto* btn_window_clear = child<QPushButton>(w, "btn_window_clear");
    QVERIFY(btn_window_clear->isEnabled());
    QCOMPARE(tl_windows->row_count(), 1);
    QCOMPARE(tl_windows->text(0, 0), QStringLiteral("2026-09-21 10:40"));
    auto* ip_table = child<ReportTable>(w, "ip_table");
    QCOMPARE(row_of(*ip_table, "6.6.6.6"), -1);  // every tab covers the window only
    QVERIFY(row_of(*ip_table, "8.8.8.8") >= 0);
    const QStringList lines = f.log_lines();
    // The second-to-last log line reports what was left out. The 399 records minus 60 in the
    // window minus 1 unreadable leave 338 outside.
    QCOMPARE(lines[lines.size() - 2],
             QStringLiteral("时间窗口 2026-09-21 10:30 至 2026-09-21 10:41（含起点，不含终点）："
                            "窗口外 338 条、时间无法识别 1 条未分析。"));
    // The edits keep the chosen window rather than resetting to the log's span.
    QCOMPARE(ed_from->text(), QStringLiteral("2026-09-21 10:30"));  // as chosen

    btn_window_clear->click();
    // The full total is 60 minutes × 2 + 5 burst minutes × 48 + 38 + the 1 unreadable record,
    // which gives 399.
    QTRY_VERIFY_WITH_TIMEOUT(finished(w) && w.report()->total == 60 * 2 + 5 * 48 + 38 + 1, WAIT_MS);
    QCOMPARE(tl_windows->row_count(), 2);
    QVERIFY(!btn_window_clear->isEnabled());

    // A double click on the second burst makes its minute the time window, and applies it.
    tl_chart->resize(TimelineChart::PLOT_LEFT + TimelineChart::PLOT_RIGHT + 600, 260);
    const auto shown = tl_chart->columns();
    const TimelineColumn& burst = shown[40];
    QTest::mouseDClick(tl_chart, Qt::LeftButton, Qt::NoModifier, QPoint(burst.x, tl_chart->height() / 2));
    // That minute alone holds 2 background records plus the 38 from 8.8.8.8.
    QTRY_VERIFY_WITH_TIMEOUT(finished(w) && w.report()->total == 2 + 38, WAIT_MS);
    // The minute becomes a window from 10:40 to 10:41, with the end excluded.
    QCOMPARE(ed_from->text(), QStringLiteral("2026-09-21 10:40"));
    QCOMPARE(ed_until->text(), QStringLiteral("2026-09-21 10:41"));
    QVERIFY(btn_window_clear->isEnabled());
}

QTEST_MAIN(ActingOnTheResultTest)
#include "acting_on_the_result_test.moc"
