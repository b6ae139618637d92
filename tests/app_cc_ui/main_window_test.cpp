// The window frame, the three ways of starting an analysis, the run control (progress,
// failure, a second analysis ending the first) and closing with workers still running.
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app_cc_ui/analyze_worker.h"
#include "app_cc_ui/command_line.h"
#include "app_geo/geo_cache.h"
#include "app_cc_ui/ui_constants.h"
#include "app_geo/offline_geo.h"
#include "app_cc_ui/progress_log.h"
#include "ui_test_support.h"
#include "xdb_writer.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

constexpr int WAIT_MS = 60000;

void send_drop(QWidget& target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    // As a real drag does: enter first (Qt delivers a drop only after an accepted enter).
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void window_starts_with_its_frame_and_a_ready_line();
    void sample_without_database_shows_a_report();
    void fits_small_screens_with_both_databases();
    void startup_status_with_service_and_no_database();
    void unusable_data_dir_fails_construction();
    void drag_enter_needs_urls();
    void dropped_log_files_are_analysed_together_data();
    void dropped_log_files_are_analysed_together();
    void cancelled_open_dialog_changes_nothing();
    void load_runs_the_chosen_file();
    void overlong_line_is_named_in_the_log_pane();
    void sample_without_service_logs_and_selects_overview();
    void progress_bar_follows_reports();
    void progress_reports_are_paced();
    void progress_texts_word_each_phase();
    void failed_analysis_shows_a_box_and_keeps_the_report_data();
    void failed_analysis_shows_a_box_and_keeps_the_report();
    void second_analysis_ends_the_first_silently();
    void second_analysis_does_not_wait_for_the_first();
    void closing_during_an_analysis_waits_for_it();
    void worker_progress_after_cancel_raises();
    void command_line_reads_options_and_logs();
    void logs_of_the_command_line_are_analysed_at_start();
    void chosen_data_directory_is_made_used_and_named();
};

void MainWindowTest::window_starts_with_its_frame_and_a_ready_line() {
    WindowFixture f;
    MainWindow& w = *f.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Orvenlix v1.0"));
    QCOMPARE(w.size(), QSize(1366, 860));
    QVERIFY(w.acceptDrops());
    QCOMPARE(w.styleSheet(), QString::fromUtf8(STYLE));
    QVERIFY(QDir(f.path("data")).exists());
    QCOMPARE(w.data_directory(), QDir(f.base()).filePath("data"));

    QCOMPARE(status_label(w)->text(), QStringLiteral("IP 库：未安装（仅网段统计）"));
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusWarn"));
    QCOMPARE(f.log_lines(), QStringList{QStringLiteral("就绪。请「载入日志」或「载入示例」开始分析。")});

    // The texts, and the mnemonics in brackets after them.
    QStringList buttons, mnemonics;
    for (QPushButton* b :
         push_buttons(w, {"btn_load", "btn_sample", "btn_update", "btn_export_csv", "btn_export_json", "btn_about"})) {
        static const QRegularExpression mnemonic(QStringLiteral("\\(&(.)\\)$"));
        const auto m = mnemonic.match(b->text());
        buttons << QString(b->text()).remove(mnemonic);
        mnemonics << m.captured(1);
    }
    QCOMPARE(buttons, (QStringList{"载入日志", "载入示例", "更新 IP 库", "导出 IP 表", "导出 JSON", "关于/建议"}));
    QCOMPARE(mnemonics, (QStringList{"O", "E", "", "T", "J", "A"}));
    QStringList type_items, scope_items;
    auto* cb_type = child<QComboBox>(w, "cb_type");
    for (int i = 0; i < cb_type->count(); ++i) type_items << cb_type->itemText(i);
    auto* cb_scope = child<QComboBox>(w, "cb_scope");
    for (int i = 0; i < cb_scope->count(); ++i) scope_items << cb_scope->itemText(i);
    QCOMPARE(type_items, (QStringList{"全部", "iplist(黑名单IP)", "ua(异常UA)", "challenge(挑战洪水)"}));
    QCOMPARE(scope_items, (QStringList{"全部", "中国大陆", "中国港澳台", "境外", "归属未知"}));
    QCOMPARE(child<QLineEdit>(w, "ed_search")->placeholderText(), QStringLiteral("输入关键字过滤明细"));
    QCOMPARE(filter_button(w)->objectName(), QStringLiteral("Primary"));

    QStringList titles;
    auto* tabs = child<QTabWidget>(w, "tabs");
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    QCOMPARE(titles, (QStringList{"概览", "归属地", "攻击方式", "网段统计", "攻击时段", "拦截类型", "判定与误判",
                                  "IP 明细", "时间线"}));
    QCOMPARE(tabs->widget(7), child<QWidget>(w, "_tab_ip"));
    QCOMPARE(tabs->widget(8), child<QWidget>(w, "_tab_timeline"));
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    auto* log = child<QPlainTextEdit>(w, "log");
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->maximumHeight(), 90);
    auto* ip_table = child<ReportTable>(w, "ip_table");
    // Only the IP table sorts by a header click; the others keep the order they are given.
    QVERIFY(ip_table->isSortingEnabled());
    for (const char* table : {"type_table", "net16", "net24", "review_table", "m_detail", "tl_windows"})
        QVERIFY2(!child<ReportTable>(w, table)->isSortingEnabled(), table);
    QCOMPARE(ip_table->headers().size(), 11);
    QVERIFY(!w.report());
}

// A fresh install: no database. The sample (and any log) is analysed without locations;
// the pane and the status line say once that locations need the database.
void MainWindowTest::sample_without_database_shows_a_report() {
    WindowFixture f(true);
    MainWindow& w = *f.window;
    QVERIFY(w.geo_service() && !w.geo_service()->offline_available());
    for (int run = 0; run < 2; ++run) {
        w.on_sample();
        QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
        QVERIFY2(f.dialogs->shown.empty(), f.dialogs->shown.empty() ? "" : qPrintable(f.dialogs->shown.front().text));
        QVERIFY(w.report());
        QCOMPARE(w.report()->total, 10);
        QCOMPARE(w.report()->by_scope.get(orvenlix::Scope::unknown), 10);
        QCOMPARE(child<ReportTable>(w, "ip_table")->row_count(), 9);
    }
    QCOMPARE(child<QPlainTextEdit>(w, "log")->toPlainText().count(QStringLiteral("未安装 IP 库")), 1);
    QVERIFY2(status_label(w)->text().contains(QStringLiteral("归属地需要 IP 库")), qPrintable(status_label(w)->text()));
    QVERIFY(status_label(w)->text().contains(QStringLiteral("「更新 IP 库」")));
    QVERIFY(status_label(w)->clickable());  // offers the update
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusWarn"));
}

// With both databases loaded the status text is long: it is cut, not allowed to widen the
// window, and the window's least size fits a 1366×768 screen.
void MainWindowTest::fits_small_screens_with_both_databases() {
    WindowFixture f(true);
    const std::filesystem::path data = f.window->data_directory().toStdString();
    xdb::testing::write_xdb(data / XDB_V4_NAME, xdb::testing::synthetic_layout(false, 200, 3, 1767225600));
    xdb::testing::write_xdb(data / XDB_V6_NAME, xdb::testing::synthetic_layout(true, 200, 3, 1767225600));
    f.reopen();  // the window reads the status at its start
    MainWindow& w = *f.window;
    QVERIFY(w.geo_service()->reload_offline());
    const QString full = status_label(w)->text();
    QVERIFY2(full.contains("IPv4") && full.contains("IPv6"), qPrintable(full));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize least = w.minimumSizeHint().expandedTo(w.minimumSize());
    QVERIFY2(least.width() <= 1280, qPrintable(QString::number(least.width())));
    QVERIFY2(least.height() <= 700, qPrintable(QString::number(least.height())));
    w.resize(1280, 700);
    QTRY_COMPARE(w.width(), 1280);
    QVERIFY(status_label(w)->elided());
    // The tooltip shows the whole text, and the data directory under it.
    QCOMPARE(status_label(w)->toolTip().section(QLatin1Char('\n'), 0, 0), full);
    QVERIFY(status_label(w)->toolTip().section(QLatin1Char('\n'), 1).startsWith(QStringLiteral("数据目录：")));
    // Every button of both bars stays on the window.
    std::vector<QPushButton*> all = push_buttons(
        w, {"btn_load", "btn_sample", "btn_update", "btn_export_csv", "btn_export_json", "btn_about",
            "btn_export_block", "btn_export_html", "btn_allowlist", "btn_window_apply", "btn_window_clear"});
    all.insert(all.begin() + 6, filter_button(w));
    for (QPushButton* b : all) {
        const QRect r(b->mapTo(&w, QPoint(0, 0)), b->size());
        QVERIFY2(w.rect().contains(r), qPrintable(b->text()));
    }
    auto* log = child<QPlainTextEdit>(w, "log");
    const QRect pane(log->mapTo(&w, QPoint(0, 0)), log->size());
    QVERIFY(w.rect().contains(pane));
}

void MainWindowTest::startup_status_with_service_and_no_database() {
    WindowFixture f(true);
    MainWindow& w = *f.window;
    QVERIFY(w.geo_service());
    QCOMPARE(status_label(w)->text(), QStringLiteral("IP 库：缺失（点「更新 IP 库」下载）"));
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusWarn"));
    w.show();
    QCOMPARE(status_label(w)->palette().color(QPalette::WindowText), QColor("#c47d12"));
    // An empty search field shows its placeholder lighter than typed text.
    auto* ed_search = child<QLineEdit>(w, "ed_search");
    QCOMPARE(ed_search->palette().color(QPalette::PlaceholderText), QColor("#a8b0be"));
    QCOMPARE(ed_search->palette().color(QPalette::Text), QColor("#1f2430"));
}

void MainWindowTest::unusable_data_dir_fails_construction() {
    TempDir dir;
    write_file(dir / "plain", "");
    MainWindowOptions o;
    o.base_dir = QString::fromStdString((dir / "plain").string());  // "data" would go under a regular file
    o.with_geo = false;
    o.dialogs = std::make_shared<FakeDialogs>();
    bool threw = false;
    try {
        MainWindow w(std::move(o));
    } catch (const std::exception&) {
        threw = true;
    }
    QVERIFY(threw);
}

void MainWindowTest::drag_enter_needs_urls() {
    WindowFixture f;
    QMimeData with_urls;
    with_urls.setUrls({QUrl("https://example.invalid/x.log")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &with_urls, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(f.window.get(), &enter);
    QVERIFY(enter.isAccepted());

    QMimeData text_only;
    text_only.setText("not a url");
    QDragEnterEvent enter2(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    enter2.setAccepted(true);
    QApplication::sendEvent(f.window.get(), &enter2);
    QVERIFY(!enter2.isAccepted());
}

void MainWindowTest::dropped_log_files_are_analysed_together_data() {
    QTest::addColumn<QStringList>("names");     // files created and dropped, in order ("http:" = web link)
    QTest::addColumn<QStringList>("analysed");  // the names expected to be analysed together, in order
    QTest::newRow("upper-case .LOG") << QStringList{"A.LOG"} << QStringList{"A.LOG"};
    QTest::newRow("lower-case .txt") << QStringList{"b.txt"} << QStringList{"b.txt"};
    QTest::newRow("csv only") << QStringList{"c.csv"} << QStringList{};
    QTest::newRow("web link") << QStringList{"http:x.log"} << QStringList{};
    QTest::newRow("csv, txt, log: the txt and the log")
        << QStringList{"d.csv", "e.txt", "f.log"} << QStringList{"e.txt", "f.log"};
}

void MainWindowTest::dropped_log_files_are_analysed_together() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, analysed);
    WindowFixture f;
    QList<QUrl> urls;
    for (const QString& n : names) {
        if (n.startsWith("http:"))
            urls << QUrl("http://127.0.0.1:1/" + n.mid(5));
        else
            urls << QUrl::fromLocalFile(f.write(n, THREE_LINES));
    }
    auto* log = child<QPlainTextEdit>(*f.window, "log");
    const QString before = log->toPlainText();
    send_drop(*f.window, urls);
    if (analysed.isEmpty()) {
        QCOMPARE(log->toPlainText(), before);
        QVERIFY(!f.window->analysis_worker());
        QVERIFY(!f.window->analysed_log());
        return;
    }
    QStringList paths;
    for (const QString& n : analysed) paths << f.path(n);
    QCOMPARE(f.window->analysed_log().value_or(""), paths.front());
    QCOMPARE(f.log_lines().at(1), QStringLiteral("拖入日志：") + paths.join(QStringLiteral("、")));
    QTRY_VERIFY_WITH_TIMEOUT(finished(*f.window), WAIT_MS);
    QVERIFY(f.window->report());
    QCOMPARE(f.window->report()->total, 3 * analysed.size());
    if (paths.size() == 1) {
        QCOMPARE(f.window->report()->source.value_or(""), paths.front().toStdString());
    } else {
        std::vector<std::string> expected;
        for (const QString& p : paths) expected.push_back(p.toStdString());
        QVERIFY(f.window->report()->sources == expected);
    }
}

void MainWindowTest::cancelled_open_dialog_changes_nothing() {
    WindowFixture f;
    f.window->on_load();
    QCOMPARE(f.dialogs->captions.size(), 2);
    QCOMPARE(f.dialogs->captions.at(0), QStringLiteral("选择防火墙日志"));
    for (const char* pattern : {"*.log", "*.txt", "*.gz", "*.zst"})
        QVERIFY2(f.dialogs->captions.at(1).contains(QLatin1String(pattern)), pattern);
    QVERIFY(!f.window->analysed_log());
    QVERIFY(!f.window->analysis_worker());
    QCOMPARE(f.log_lines().size(), 1);
}

void MainWindowTest::load_runs_the_chosen_file() {
    WindowFixture f;
    const QString path = f.write("chosen.log", THREE_LINES + "not\ta\tvalid line\n");
    f.dialogs->open_answers.push_back(path);
    f.window->on_load();
    QCOMPARE(f.log_lines().at(1), QStringLiteral("已选择日志：") + path);
    // The load buttons wait for the run; the bar and its cancel button show.
    QVERIFY(!child<QPushButton>(*f.window, "btn_load")->isEnabled());
    QVERIFY(!child<QPushButton>(*f.window, "btn_sample")->isEnabled());
    auto* progress = child<QProgressBar>(*f.window, "progress");
    QVERIFY(!progress->isHidden());
    QVERIFY(!child<QPushButton>(*f.window, "btn_cancel")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(finished(*f.window), WAIT_MS);
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->value(), 100);
    const auto& errors = f.window->report()->errors;
    QVERIFY(errors.has_value());
    QCOMPARE(f.log_lines().last(), QStringLiteral("分析完成：%1 条记录 / %2 个独立 IP；解析失败 %3 行。来源：%4")
                                       .arg(f.window->report()->total)
                                       .arg(f.window->report()->unique_ips)
                                       .arg(errors->size())
                                       .arg(path));
}

// A line too long to hold is counted as failed and named in the log pane.
void MainWindowTest::overlong_line_is_named_in_the_log_pane() {
    WindowFixture f;
    QByteArray bytes = THREE_LINES;
    bytes.insert(THREE_LINES.indexOf('\n') + 1,
                 "2026-01-02 10:30:00\tBLOCK\tua\t9.9.9.9\tx\t/" + QByteArray(65 << 20, 'a') + "\t-\n");
    const QString path = f.write("long.log", bytes);
    bytes.clear();
    f.dialogs->open_answers.push_back(path);
    f.window->on_load();
    QTRY_VERIFY_WITH_TIMEOUT(finished(*f.window), WAIT_MS);
    const QStringList lines = f.log_lines();
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral("分析完成：3 条记录 / 2 个独立 IP；解析失败 1 行。来源：") + path);
    QCOMPARE(lines.last(), QStringLiteral("超过 64 MiB 的行未分析（行号）：2"));
}

void MainWindowTest::sample_without_service_logs_and_selects_overview() {
    WindowFixture f;
    f.load(f.write("previous.log", THREE_LINES));
    QTRY_VERIFY_WITH_TIMEOUT(finished(*f.window), WAIT_MS);
    QVERIFY(f.window->analysed_log());
    auto* tabs = child<QTabWidget>(*f.window, "tabs");
    tabs->setCurrentIndex(5);
    const int before = f.log_lines().size();
    f.window->on_sample();
    QVERIFY(!f.window->analysed_log());
    QCOMPARE(f.log_lines().at(before), QStringLiteral("载入内置示例数据（10 条）。"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(*f.window), WAIT_MS);
    const QStringList lines = f.log_lines();
    QVERIFY(lines.size() > 3);  // the analysis's own progress texts come in between
    QCOMPARE(lines.last(), QStringLiteral("分析完成：10 条记录 / 9 个独立 IP；解析失败 0 行。来源：sample"));
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(f.dialogs->shown.empty());
    QVERIFY(f.window->report()->errors && f.window->report()->errors->empty());
}

// The bar moves through reading, locating and aggregating; the pane keeps one line per
// stage, the latest report of it.
void MainWindowTest::progress_bar_follows_reports() {
    QProgressBar progress;
    QPlainTextEdit pane;
    ProgressLog w(&progress, &pane);
    const auto log_lines = [&pane] { return pane.toPlainText().split(QLatin1Char('\n')); };
    w.line(QStringLiteral("就绪"));
    w.restart();
    const int reading = int(RunPhase::reading), locating = int(RunPhase::locating),
              aggregating = int(RunPhase::aggregating);
    w.stage(5, 0, "读取日志", reading);
    QCOMPARE(progress.value(), 0);
    w.stage(1, 2, "读取日志：1/2", reading);
    const int half_read = progress.value();
    QVERIFY(half_read > 0);
    w.stage(2, 2, "读取日志：2/2", reading);
    const int read = progress.value();
    QVERIFY(read > half_read);
    for (int k = 0; k <= 300; ++k) w.stage(k, 300, QStringLiteral("定位 %1/300").arg(k), locating);
    const int located = progress.value();
    QVERIFY(located > read && located < 100);
    w.stage(0, 1, "汇总", aggregating);
    w.stage(1, 1, "汇总完成", aggregating);
    QCOMPARE(progress.value(), 100);
    QCOMPARE(log_lines().mid(1), (QStringList{"读取日志：2/2", "定位 300/300", "汇总完成"}));
    // Another message ends the stage line: the next report starts a new one.
    w.line("别的消息");
    w.stage(1, 1, "汇总完成", aggregating);
    QCOMPARE(log_lines().mid(4), (QStringList{"别的消息", "汇总完成"}));
    // A new analysis starts the bar again from 0.
    w.restart();
    w.stage(0, 0, "读取日志", reading);
    QCOMPARE(progress.value(), 0);
}

// Reports arriving faster than the pace wait, the latest replacing the others; a report of
// another phase, a line, a new analysis and the interval's end each show the waiting one
// first, so that the pane and the bar end as if every report had been shown.
void MainWindowTest::progress_reports_are_paced() {
    QProgressBar progress;
    QPlainTextEdit pane;
    const auto log_lines = [&pane] { return pane.toPlainText().split(QLatin1Char('\n')); };
    const int reading = int(RunPhase::reading), locating = int(RunPhase::locating);
    {
        // (an hour's pace: nothing ends the interval during the test)
        ProgressLog w(&progress, &pane, std::chrono::hours(1));
        w.line(QStringLiteral("就绪"));
        w.restart();
        for (int k = 1; k <= 100; ++k) w.report(k, 100, QStringLiteral("读取 %1/100").arg(k), reading);
        QCOMPARE(log_lines().mid(1), QStringList{"读取 1/100"});
        const int first = progress.value();
        QVERIFY(w.waiting());
        // Another phase: the last reading report, then the first locating one.
        w.report(1, 10, "定位 1/10", locating);
        w.report(2, 10, "定位 2/10", locating);
        QCOMPARE(log_lines().mid(1), (QStringList{"读取 100/100", "定位 1/10"}));
        QVERIFY(progress.value() > first);
        // A line of the window's own comes after the waiting report.
        w.line("分析完成");
        QCOMPARE(log_lines().mid(1), (QStringList{"读取 100/100", "定位 2/10", "分析完成"}));
        QVERIFY(!w.waiting());
        // A new analysis shows what the replaced one last reported, then starts at 0.
        w.report(3, 10, "定位 3/10", locating);
        w.report(4, 10, "定位 4/10", locating);
        w.restart();
        QCOMPARE(log_lines().mid(3), (QStringList{"分析完成", "定位 4/10"}));
        QCOMPARE(progress.value(), 0);
        // The first report of an analysis shows at once; flush shows the waiting one.
        w.report(1, 4, "读取 1/4", reading);
        w.report(2, 4, "读取 2/4", reading);
        QCOMPARE(log_lines().last(), QStringLiteral("读取 1/4"));
        w.flush();
        QCOMPARE(log_lines().last(), QStringLiteral("读取 2/4"));
    }
    // With a short pace, the waiting report shows once the interval is over, unasked.
    ProgressLog w(&progress, &pane, std::chrono::milliseconds(5));
    w.restart();
    w.report(1, 4, "读取 1/4", reading);
    w.report(3, 4, "读取 3/4", reading);
    QCOMPARE(log_lines().last(), QStringLiteral("读取 1/4"));
    QTRY_COMPARE(log_lines().last(), QStringLiteral("读取 3/4"));
    QVERIFY(!w.waiting());
}

// The window words the run's typed reports: the bytes read (KB under a megabyte), the
// addresses located, and whether the aggregation is done.
void MainWindowTest::progress_texts_word_each_phase() {
    struct Case {
        RunProgress report;
        const char* text;
    };
    const Case cases[] = {
        {{RunPhase::reading, 512, 1536, 0}, "读取日志：0.5 / 1.5 KB"},
        {{RunPhase::reading, 3 << 20, 10 << 20, 1}, "读取日志：3.0 / 10.0 MB"},
        {{RunPhase::reading, 2048, 0, 0}, "读取日志：2.0 / 0.0 KB"},
        {{RunPhase::locating, 300, 650, 0}, "查询 IP 归属地：300 / 650 个地址"},
        {{RunPhase::aggregating, 0, 0, 0}, "汇总统计中…"},
        {{RunPhase::aggregating, 10, 10, 0}, "汇总统计：完成"},
    };
    for (const Case& c : cases) QCOMPARE(progress_text(c.report), QString::fromUtf8(c.text));
}

void MainWindowTest::failed_analysis_shows_a_box_and_keeps_the_report_data() {
    QTest::addColumn<QString>("log");  // "": the sample
    QTest::addColumn<QString>("message_start");
    QTest::addColumn<QString>("reason");
    QTest::newRow("location lookup fails") << ""
                                           << "离线库缺失：请先更新 IP 库"
                                           << "";
    QTest::newRow("log file missing") << "does-not-exist.log"
                                      << ""
                                      << "文件或文件夹不存在";
    // (opening it would wait for a writer: the window could not close or start another)
    QTest::newRow("log file is a FIFO") << "pipe.log"
                                        << "无法读取日志文件"
                                        << "这是一个命名管道（FIFO），不是普通文件";
}

void MainWindowTest::failed_analysis_shows_a_box_and_keeps_the_report() {
    QFETCH(QString, log);
    QFETCH(QString, message_start);
    QFETCH(QString, reason);
    const bool missing_file = !log.isEmpty();
    auto locator = std::make_shared<HoldingLocator>();
    locator->fail_with = QStringLiteral("离线库缺失：请先更新 IP 库");
    WindowFixture f(false, locator);
    MainWindow& w = *f.window;

    // A previous good report must survive the failure.
    locator->fail_with.clear();
    locator->release = true;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    const auto before = w.report();
    QVERIFY(before);
    locator->fail_with = QStringLiteral("离线库缺失：请先更新 IP 库");

    // A FIFO at the path; whatever happens, a writer comes at the end, so that a reader
    // waiting on it (a window that opened it) is let go.
    const QString fifo = f.path("pipe.log");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto let_go = qScopeGuard([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    if (missing_file) {
        f.load(f.path(log));
    } else {
        w.on_sample();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialogs->shown.empty(), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>(w, "progress")->isHidden(), WAIT_MS);
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    const Shown box = f.dialogs->shown.front();
    QCOMPARE(box.kind, Dialogs::Kind::Critical);
    QCOMPARE(box.title, QStringLiteral("分析失败"));
    QVERIFY2(box.text.startsWith(message_start), qPrintable(box.text));
    // The box speaks Chinese; the trace is behind its details.
    QVERIFY2(!box.text.contains("exception type:"), qPrintable(box.text));
    QVERIFY(box.details.contains('\n'));
    QVERIFY2(box.details.contains("exception type:"), qPrintable(box.details));
    if (!missing_file) QVERIFY(box.details.contains("orvenlix::GeoError"));
    if (missing_file) {
        QVERIFY2(box.text.contains(reason), qPrintable(box.text));
        QVERIFY2(!box.text.contains("No such file"), qPrintable(box.text));
    }
    QVERIFY(child<QPlainTextEdit>(w, "log")->toPlainText().endsWith(QStringLiteral("分析失败：") + box.text));
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    QVERIFY(child<QPushButton>(w, "btn_sample")->isEnabled());
    QCOMPARE(w.report(), before);
}

void MainWindowTest::second_analysis_ends_the_first_silently() {
    auto locator = std::make_shared<HoldingLocator>();
    WindowFixture f(false, locator);
    MainWindow& w = *f.window;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(locator->entered.load(), WAIT_MS);
    // The sample's nine addresses are being located.
    const QString first_run = QStringLiteral("/ 9 个地址");
    QTRY_VERIFY_WITH_TIMEOUT(child<QPlainTextEdit>(w, "log")->toPlainText().contains(first_run), WAIT_MS);
    auto* first = w.analysis_worker();
    // Let the held worker queue some progress reports that nobody has delivered yet: they
    // arrive after the second run started and must be dropped.
    QThread::msleep(30);
    QSignalSpy first_done(first, &AnalyzeWorker::done);
    QSignalSpy first_failed(first, &AnalyzeWorker::failed);

    const QString path = f.write("second.log", THREE_LINES);
    send_drop(w, {QUrl::fromLocalFile(path)});
    QVERIFY(w.analysis_worker() != first);
    const int drop_line = f.log_lines().indexOf(QStringLiteral("拖入日志：") + path);
    QVERIFY(drop_line > 0);

    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(first_done.count(), 0);
    QCOMPARE(first_failed.count(), 0);
    QVERIFY(f.dialogs->shown.empty());
    QCOMPARE(w.report()->total, 3);
    QCOMPARE(w.report()->source.value_or(""), path.toStdString());
    // Nothing of the first run reaches the pane after the second one started.
    const QString after = f.log_lines().mid(drop_line).join('|');
    QVERIFY2(!after.contains(first_run), qPrintable(after));
    QVERIFY(!child<QPlainTextEdit>(*f.window, "log")->toPlainText().contains(QStringLiteral("分析完成：10 条记录")));
}

// The first analysis cannot be stopped before it reports again: the window starts the
// second at once all the same, and the second runs once the first has ended.
void MainWindowTest::second_analysis_does_not_wait_for_the_first() {
    auto locator = std::make_shared<HoldingLocator>();
    locator->quiet = true;
    WindowFixture f(false, locator);
    MainWindow& w = *f.window;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(locator->entered.load(), WAIT_MS);
    QPointer<AnalyzeWorker> first = w.analysis_worker();

    const QString path = f.write("second.log", THREE_LINES);
    send_drop(w, {QUrl::fromLocalFile(path)});  // returns while the first still holds
    QVERIFY(!locator->release.load());
    QVERIFY(first && first->isRunning());
    QVERIFY(w.analysis_worker() != first.data());
    QTest::qWait(50);  // the window keeps serving events meanwhile
    QVERIFY(!finished(w));

    locator->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(w.report()->source.value_or(""), path.toStdString());
    QVERIFY(f.dialogs->shown.empty());
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), WAIT_MS);  // released once the second ended
}

void MainWindowTest::closing_during_an_analysis_waits_for_it() {
    auto locator = std::make_shared<HoldingLocator>();
    auto f = std::make_unique<WindowFixture>(false, locator);
    f->window->show();
    f->window->on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(locator->entered.load(), WAIT_MS);
    QPointer<AnalyzeWorker> running = f->window->analysis_worker();
    f->window.reset();  // must cancel and wait, not destroy a running thread
    QVERIFY(running.isNull());
    QVERIFY(!locator->release.load());
}

void MainWindowTest::worker_progress_after_cancel_raises() {
    AnalyzeWorker w(std::nullopt, nullptr, true);
    QSignalSpy spy(&w, &AnalyzeWorker::progress);
    w._prog({RunPhase::aggregating, 1, 2});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("汇总统计中…"));
    // A report that would not move the bar is dropped; a new stage always goes through.
    w._prog({RunPhase::aggregating, 1, 2});
    QCOMPARE(spy.count(), 1);
    w._prog({RunPhase::locating, 0, 5});
    QCOMPARE(spy.count(), 2);
    w.cancel();
    bool canceled = false;
    spy.clear();
    try {
        w._prog({RunPhase::aggregating, 2, 2});
    } catch (const Canceled&) {
        canceled = true;
    }
    QVERIFY(canceled);
    QCOMPARE(spy.count(), 0);
    const ParsedLog sample = AnalyzeWorker::_sample_records();
    QCOMPARE(sample.records.size(), size_t(10));
    QVERIFY(sample.errors.empty());
}

void MainWindowTest::command_line_reads_options_and_logs() {
    struct Case {
        std::vector<std::string> args, logs;
        std::optional<std::string> data_dir;
        bool help, version, error;
    };
    const Case cases[] = {
        {{}, {}, std::nullopt, false, false, false},
        {{"a.log", "b.log.gz"}, {"a.log", "b.log.gz"}, std::nullopt, false, false, false},
        {{"--data-dir", "/d", "a.log"}, {"a.log"}, "/d", false, false, false},
        {{"a.log", "--", "--b.log", "-"}, {"a.log", "--b.log", "-"}, std::nullopt, false, false, false},
        {{"--help"}, {}, std::nullopt, true, false, false},
        {{"--version"}, {}, std::nullopt, false, true, false},
        {{"--data-dir"}, {}, std::nullopt, false, false, true},
        {{"--bogus", "a.log"}, {}, std::nullopt, false, false, true},
        {{"-x"}, {}, std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        const DesktopArgs d = parse_desktop_args(c.args);
        QCOMPARE(d.logs, c.logs);
        QCOMPARE(d.data_dir, c.data_dir);
        QCOMPARE(d.help, c.help);
        QCOMPARE(d.version, c.version);
        QCOMPARE(d.error.has_value(), c.error);
    }
}

void MainWindowTest::logs_of_the_command_line_are_analysed_at_start() {
    TempDir dir;
    write_file(dir / "a.log", THREE_LINES.toStdString());
    write_file(dir / "a.log.1", THREE_LINES.toStdString());
    MainWindowOptions o;
    o.base_dir = QString::fromStdString(dir.path().string());
    o.with_geo = false;
    o.dialogs = std::make_shared<FakeDialogs>();
    const QStringList logs = {QString::fromStdString((dir / "a.log").string()),
                              QString::fromStdString((dir / "a.log.1").string())};
    o.start_logs = logs;
    MainWindow w(std::move(o));
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QVERIFY(w.report());
    QCOMPARE(w.report()->total, std::int64_t(6));  // both, as one log
    QCOMPARE(w.analysed_log().value_or(""), logs.front());
    QVERIFY(child<QPlainTextEdit>(w, "log")->toPlainText().contains(QStringLiteral("命令行日志：") +
                                                                    logs.join(QStringLiteral("、"))));
}

void MainWindowTest::chosen_data_directory_is_made_used_and_named() {
    TempDir dir;
    const auto data = dir.path() / "xdg" / "orvenlix";
    auto dialogs = std::make_shared<FakeDialogs>();
    MainWindowOptions o;
    o.base_dir = QString::fromStdString(dir.path().string());
    o.data_dir = DataDirChoice{data, DataDirSource::user_data};
    o.dialogs = dialogs;
    MainWindow w(std::move(o));
    QVERIFY(std::filesystem::is_directory(data));  // created on first use
    QVERIFY(!std::filesystem::exists(dir.path() / "data"));
    QCOMPARE(w.data_directory(), QString::fromStdString(data.string()));
    QCOMPARE(w.geo_service()->cache().path(), data / "geo_cache.sqlite");
    const QString line = QStringLiteral("数据目录：%1（用户数据目录）").arg(QString::fromStdString(data.string()));
    auto* status = w.findChild<QLabel*>(QStringLiteral("StatusWarn"));  // no database there
    QVERIFY(status);
    QVERIFY(status->toolTip().endsWith(line));
    w.on_about();
    QCOMPARE(dialogs->shown.size(), std::size_t(1));
    QVERIFY(dialogs->shown.front().text.contains(line));
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
