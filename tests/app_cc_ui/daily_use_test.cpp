// The window in daily use: a new analysis any time and the cancel button, the export
// buttons waiting for a report, a database copied in while the window runs, a damaged log's
// own message, the time window's typed fields, the keys, and what the window remembers.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app_geo/offline_geo.h"
#include "ui_test_support.h"
#include "xdb_writer.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

constexpr int WAIT_MS = 60000;

// Holds every query while `open` is false, reporting progress so that a cancel stops it.
class GateLocator final : public GeoLocator {
public:
    std::atomic<bool> open{true};
    std::atomic<bool> holding{false};

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!open && std::chrono::steady_clock::now() < limit) {
            holding = true;
            if (options.progress) options.progress(0, std::int64_t(ips.size()), "等待中");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        holding = false;
        return {};
    }
};

void show_active(MainWindow& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

std::vector<QPushButton*> export_buttons(const MainWindow& w) {
    return push_buttons(w, {"btn_export_csv", "btn_export_json", "btn_export_block", "btn_export_html"});
}

}  // namespace

class DailyUseTest : public QObject {
    Q_OBJECT
private slots:
    void load_stays_enabled_and_cancel_keeps_the_last_report();
    void exports_wait_for_a_report();
    void database_copied_in_is_used_without_restart();
    void damaged_log_is_named_with_its_offset();
    void time_window_is_typed_and_keeps_the_tab_data();
    void time_window_is_typed_and_keeps_the_tab();
    void span_takes_only_readable_times();
    void keys_switch_tabs_and_open_the_help();
    void size_place_folder_and_recent_logs_are_remembered();
};

void DailyUseTest::load_stays_enabled_and_cancel_keeps_the_last_report() {
    auto gate = std::make_shared<GateLocator>();
    WindowFixture f(false, gate);
    MainWindow& w = *f.window;
    show_active(w);
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    const auto shown = w.report();
    QVERIFY(shown);

    gate->open = false;
    f.load(f.write("held.log", THREE_LINES));
    QTRY_VERIFY_WITH_TIMEOUT(gate->holding.load(), WAIT_MS);
    auto* btn_cancel = child<QPushButton>(w, "btn_cancel");
    QVERIFY(!btn_cancel->isHidden() && btn_cancel->isEnabled());
    for (QPushButton* b : push_buttons(w, {"btn_load", "btn_sample"})) QVERIFY(!b->isEnabled());
    AnalyzeWorker* held = w.analysis_worker();

    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(btn_cancel->isHidden());
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    for (QPushButton* b : push_buttons(w, {"btn_load", "btn_sample"})) QVERIFY(b->isEnabled());
    QVERIFY(held->cancelled());
    QCOMPARE(w.report(), shown);  // the last report stays on screen
    QCOMPARE(f.log_lines().last(), QStringLiteral("已取消分析，仍显示上一次的结果。"));
    QTRY_VERIFY_WITH_TIMEOUT(held->isFinished(), WAIT_MS);  // the held run stopped
    QTest::qWait(50);
    QCOMPARE(w.report(), shown);
    QVERIFY(f.dialogs->shown.empty());

    // The next analysis runs as usual.
    gate->open = true;
    f.load(f.path("held.log"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(w) && w.report() != shown, WAIT_MS);
    QCOMPARE(w.report()->total, 3);
}

// The export buttons are always there to press (before a report they say there is none);
// an analysis leaves them as they are.
void DailyUseTest::exports_wait_for_a_report() {
    WindowFixture f;
    MainWindow& w = *f.window;
    for (QPushButton* b : export_buttons(w)) QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    for (QPushButton* b : export_buttons(w)) QVERIFY2(b->isEnabled(), qPrintable(b->text()));
}

// A database copied into the data directory while the window runs is read before the next
// analysis, which then has locations.
void DailyUseTest::database_copied_in_is_used_without_restart() {
    WindowFixture f(true);
    MainWindow& w = *f.window;
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(w.report()->by_scope.get(Scope::unknown), 10);

    const std::filesystem::path data = w.data_directory().toStdString();
    xdb::testing::write_xdb(data / XDB_V4_NAME, xdb::testing::synthetic_layout(false, 200, 3, 1767225600));
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QVERIFY(w.report()->by_scope.get(Scope::unknown) < 10);
    QVERIFY2(status_label(w)->text().startsWith(QStringLiteral("IP 库：已加载")), qPrintable(status_label(w)->text()));
    QVERIFY(f.log_lines().join('\n').contains(QStringLiteral("IP 库文件已变化，已重新载入：IPv4")));

    // Removed again: the next analysis runs without locations and says so.
    std::filesystem::remove(data / XDB_V4_NAME);
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(w.report()->by_scope.get(Scope::unknown), 10);
    QVERIFY(f.log_lines().contains(QStringLiteral("IP 库文件已移除。")));
    QVERIFY(f.dialogs->shown.empty());
}

// A damaged compressed log is the user's to fix: the box and the pane name the file and
// the offset, not an unexpected error.
void DailyUseTest::damaged_log_is_named_with_its_offset() {
    WindowFixture f;
    QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    gz += QByteArray(64, '\xff');
    const QString path = f.write("broken.log.gz", gz);
    f.load(path);
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialogs->shown.empty(), WAIT_MS);
    const Shown box = f.dialogs->shown.front();
    QCOMPARE(box.title, QStringLiteral("分析失败"));
    QVERIFY2(box.text.startsWith(QStringLiteral("日志文件已损坏，无法读完：") + path + ": "), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral(" at offset ")), qPrintable(box.text));
    QVERIFY(!box.text.contains(QStringLiteral("意外错误")));
    QVERIFY(f.log_lines().join('\n').contains(QStringLiteral("分析失败：") + box.text));
}

void DailyUseTest::time_window_is_typed_and_keeps_the_tab_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("until");
    QTest::addColumn<int>("records");  // -1: refused with `refusal` in the box
    QTest::addColumn<QString>("refusal");
    QTest::newRow("both bounds") << "2026-01-02 10:30"
                                 << "2026-01-02 12:00" << 1 << "";
    QTest::newRow("a date and seconds") << "2026-01-02"
                                        << "2026-01-02 11:00:01" << 2 << "";
    QTest::newRow("open start") << ""
                                << "2026-01-02 11:00" << 1 << "";
    QTest::newRow("open end") << "2026-01-02 11:00"
                              << "" << 2 << "";
    QTest::newRow("full-width digits") << "２０２６-01-02 10:00"
                                       << "" << -1 << "“２０２６-01-02 10:00”不是时间";
    QTest::newRow("not a time") << "10:00"
                                << "" << -1 << "“10:00”不是时间";
    QTest::newRow("both empty") << ""
                                << "" << -1 << "请填写起点或终点。";
    QTest::newRow("reversed") << "2026-01-02 12:00"
                              << "2026-01-02 10:00" << -1 << "起点须早于终点。";
}

void DailyUseTest::time_window_is_typed_and_keeps_the_tab() {
    QFETCH(QString, from);
    QFETCH(QString, until);
    QFETCH(int, records);
    QFETCH(QString, refusal);
    WindowFixture f;
    MainWindow& w = *f.window;
    auto* ed_from = child<QLineEdit>(w, "ed_from");
    auto* ed_until = child<QLineEdit>(w, "ed_until");
    QVERIFY(ed_from->text().isEmpty() && ed_until->text().isEmpty());  // nothing before an analysis
    f.load(f.write("three.log", THREE_LINES));
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(ed_from->text(), QStringLiteral("2026-01-02 10:00"));
    QCOMPARE(ed_until->text(), QStringLiteral("2026-01-02 12:01"));
    auto* tabs = child<QTabWidget>(w, "tabs");
    tabs->setCurrentIndex(7);
    AnalyzeWorker* before = w.analysis_worker();

    ed_from->setText(from);
    ed_until->setText(until);
    child<QPushButton>(w, "btn_window_apply")->click();
    if (records < 0) {
        QCOMPARE(f.dialogs->shown.size(), size_t(1));
        QVERIFY2(f.dialogs->shown.front().text.startsWith(refusal), qPrintable(f.dialogs->shown.front().text));
        QCOMPARE(w.analysis_worker(), before);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.analysis_worker() != before && finished(w), WAIT_MS);
    QCOMPARE(w.report()->total, records);
    QCOMPARE(tabs->currentIndex(), 7);  // the tab stays
    QCOMPARE(ed_from->text(), from);    // as typed
    QVERIFY(f.dialogs->shown.empty());
}

// A record whose time is malformed (full-width digits) never stands in for a date of the
// overview's span.
void DailyUseTest::span_takes_only_readable_times() {
    WindowFixture f;
    MainWindow& w = *f.window;
    f.load(f.write("odd.log", THREE_LINES + "２０２６-01-03 10:00:00\tBLOCK\tua\t1.2.3.4\tempty_or_short_ua\t/a\t-\n"
                                            "2026-01\tBLOCK\tua\t1.2.3.4\tempty_or_short_ua\t/a\t-\n"));
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QCOMPARE(w.report()->total, 5);
    const QString text = child<QLabel>(w, "ov_summary")->text();
    QVERIFY2(text.contains(QStringLiteral("· 时间跨度：<b>2026-01-02</b> 至 <b>2026-01-02</b>。")), qPrintable(text));
}

void DailyUseTest::keys_switch_tabs_and_open_the_help() {
    WindowFixture f;
    MainWindow& w = *f.window;
    show_active(w);
    auto* tabs = child<QTabWidget>(w, "tabs");
    child<QLineEdit>(w, "ed_search")->setFocus();  // wherever the focus is
    const struct {
        QKeySequence keys;
        int tab;
    } steps[] = {
        {QKeySequence(QStringLiteral("Ctrl+PgDown")), 1}, {QKeySequence(QStringLiteral("Ctrl+Tab")), 2},
        {QKeySequence(QStringLiteral("Ctrl+PgUp")), 1},   {QKeySequence(QStringLiteral("Ctrl+PgUp")), 0},
        {QKeySequence(QStringLiteral("Ctrl+PgUp")), 8},   {QKeySequence(QStringLiteral("Ctrl+PgDown")), 0},
    };
    for (const auto& step : steps) {
        QTest::keySequence(&w, step.keys);
        QCOMPARE(tabs->currentIndex(), step.tab);
    }
    // Inside a table too (a table keeps the plain Tab for its cells).
    tabs->setCurrentIndex(7);
    auto* ip_table = child<ReportTable>(w, "ip_table");
    ip_table->setFocus();
    QTRY_VERIFY(ip_table->hasFocus());
    QTest::keyClick(ip_table, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->currentIndex(), 8);
    QTest::keyClick(&w, Qt::Key_F1);
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    QCOMPARE(f.dialogs->shown.front().title, QStringLiteral("帮助"));
    QVERIFY(f.dialogs->shown.front().text.contains(QDir::toNativeSeparators(w.data_directory())));
    QTest::keySequence(&w, QKeySequence(QStringLiteral("Ctrl+Q")));
    QVERIFY(!w.isVisible());
}

// The size and place, the last folder and the recent logs live in the settings file given
// (a scratch file here: tests never touch the real one).
void DailyUseTest::size_place_folder_and_recent_logs_are_remembered() {
    WindowFixture f;
    const QString settings = f.path("settings/orvenlix.ini");
    const auto open = [&] {
        MainWindowOptions o;
        o.base_dir = f.base();
        o.with_geo = false;
        o.dialogs = f.dialogs;
        o.settings_file = settings;
        return std::make_unique<MainWindow>(std::move(o));
    };
    QVERIFY(QDir(f.base()).mkpath(QStringLiteral("logs")));
    const QString log = f.write("logs/a.log", THREE_LINES);
    QRect placed;
    {
        auto w = open();
        QVERIFY(!child<QToolButton>(*w, "btn_recent")->isEnabled());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->resize(1320, 700);
        w->move(40, 30);
        QTRY_COMPARE(w->size(), QSize(1320, 700));
        placed = w->geometry();
        f.load(log);   // the fixture's window; the open dialog below is this one's
        w->on_load();  // cancelled: no answer queued
        f.dialogs->open_answers.push_back(log);
        w->on_load();
        QTRY_VERIFY_WITH_TIMEOUT(finished(*w), WAIT_MS);
        w->close();
    }
    QVERIFY(QFile::exists(settings));
    auto w = open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->size(), placed.size());
    auto* recent = child<QToolButton>(*w, "btn_recent");
    QVERIFY(recent->isEnabled());
    const QList<QAction*> actions = recent->menu()->actions();
    QVERIFY(actions.size() >= 1);
    QCOMPARE(actions.front()->text(), QDir::toNativeSeparators(log));
    f.dialogs->open_dirs.clear();
    w->on_load();  // cancelled; it opens in the last folder
    QCOMPARE(f.dialogs->open_dirs, QStringList{QFileInfo(log).absolutePath()});
    actions.front()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(finished(*w), WAIT_MS);
    QCOMPARE(w->analysed_log(), std::optional<QString>(log));
}

QTEST_MAIN(DailyUseTest)
#include "daily_use_test.moc"
