// 「实时跟踪」: the window follows the loaded log, refreshes the tabs with what is appended
// (rotation included) keeping the IP table's view, shows an attack window that opens, and
// stops when asked or when another analysis starts; it is offered only for one plain log.
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <string>

#include "app_cc/outputs/exports.h"
#include "app_cc_ui/report_table.h"
#include "app_cc/run_request.h"
#include "ui_test_support.h"

using namespace orvenlix;
using namespace orvenlix::testing;

// What a test does to the window.
using Act = std::function<void(WindowFixture&)>;
// Registering the function type lets the data rows carry an action as a column.
Q_DECLARE_METATYPE(Act)

namespace {

constexpr int WAIT_MS = 60000;

// Append mode writes after the current end, so the followed file only grows; a failed open or a
// short write aborts the run at once instead of letting a test wait out its timeout.
void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size()) qFatal("cannot append to %s", qPrintable(path));
}

QCheckBox* toggle(const MainWindow& w) { return child<QCheckBox>(w, "chk_follow"); }

// Loads `name` with THREE_LINES and switches following on once the analysis ended.
QString load_and_follow(WindowFixture& f, const QString& name = QStringLiteral("fw.log")) {
    const QString log = f.write(name, THREE_LINES);
    f.load(log);
    // A helper that returns a value cannot use QVERIFY, whose early return is void, so its
    // failures end the run with qFatal.
    if (!QTest::qWaitFor([&] { return finished(*f.window); }, WAIT_MS)) qFatal("analysis did not end");
    // Checking the box is what starts following; the next line requires a follow worker to exist
    // right after it.
    toggle(*f.window)->setChecked(true);
    if (!f.window->follow_worker()) qFatal("not following");
    return log;
}

// Twenty records in the minute `minute` ("HH:MM" of 2026-01-02): an attack window of its own
// next to THREE_LINES and to bursts minutes apart.
QByteArray burst_at(const QString& minute) {
    QByteArray out;
    for (int i = 0; i < 20; ++i)
        out += QStringLiteral("2026-01-02 %1:%2\tBLOCK\tcc\t10.0.0.1\tcc_deny\t/login\t-\n")
                   .arg(minute)
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .toUtf8();
    return out;
}

// Gives -1 while there is no report, a value no real total takes, so the waits below cannot pass
// early.
std::int64_t shown_total(const MainWindow& w) { return w.report() ? w.report()->total : -1; }

bool shows_ip(const MainWindow& w, const std::string& ip) {
    for (const auto& [name, summary] : w.report()->ip_stats)
        if (name == ip) return true;
    return false;
}

}  // namespace

// Unlike the export tests, each slot builds its own window and log, so no test depends on
// another's state.
class FollowTest : public QObject {
    Q_OBJECT
private slots:
    void appended_lines_refresh_the_tabs_keeping_the_ip_view();
    void a_rotated_log_is_followed_into_its_new_file();
    void an_attack_window_that_opens_is_shown();
    void the_timeline_keeps_the_newest_windows_in_view();
    void the_time_window_widens_with_the_log_unless_typed_into();
    void following_stops_when_switched_off_or_another_analysis_starts_data();
    void following_stops_when_switched_off_or_another_analysis_starts();
    void the_toggle_is_offered_only_for_one_plain_log_data();
    void the_toggle_is_offered_only_for_one_plain_log();
};

void FollowTest::appended_lines_refresh_the_tabs_keeping_the_ip_view() {
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    auto* table = child<ReportTable>(w, "ip_table");
    // The THREE_LINES log gives two IP rows.
    QCOMPARE(table->row_count(), 2);
    // The user sorts by IP (ascending) and selects 5.6.7.8.
    table->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(table->text(1, 0), QStringLiteral("5.6.7.8"));
    table->selectRow(1);

    append(log,
           "2026-01-02 12:01:00\tBLOCK\tua\t9.9.9.9\tempty_or_short_ua\t/c\t-\n"
           "2026-01-02 12:02:00\tBLOCK\tua\t9.9.9.9\tempty_or_short_ua\t/c\t-\n"
           "2026-01-02 12:03:00\tBLOCK\tua\t0.0.0.1\tempty_or_short_ua\t/d\t-\n");
    QTRY_COMPARE_WITH_TIMEOUT(shown_total(w), std::int64_t(6), WAIT_MS);
    QCOMPARE(table->row_count(), 4);
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(table->text(0, 0), QStringLiteral("0.0.0.1"));
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(table->text(selected.front().row(), 0), QStringLiteral("5.6.7.8"));
    QVERIFY(child<QLabel>(w, "lbl_follow")->text().contains(QStringLiteral("6 条记录")));
    // The refreshed report is the one a new analysis of the file gives.
    RunRequest again;
    again.inputs = {QFile::encodeName(log).toStdString()};
    again.outputs = {.json = true};
    again.line_errors = true;
    QCOMPARE(report_json_text(*w.report()), report_json_text(run_analysis(again).engine.report));

    // The filter bar's filter holds across a refresh too.
    child<QLineEdit>(w, "ed_search")->setText(QStringLiteral("9.9.9.9"));
    QCOMPARE(table->row_count(), 1);
    append(log,
           "2026-01-02 12:04:00\tBLOCK\tua\t9.9.9.9\tempty_or_short_ua\t/c\t-\n"
           "2026-01-02 12:05:00\tBLOCK\tua\t7.7.7.7\tempty_or_short_ua\t/c\t-\n");
    QTRY_COMPARE_WITH_TIMEOUT(shown_total(w), std::int64_t(8), WAIT_MS);
    QCOMPARE(table->row_count(), 1);
    QCOMPARE(table->text(0, 0), QStringLiteral("9.9.9.9"));
}

void FollowTest::a_rotated_log_is_followed_into_its_new_file() {
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    append(log, "2026-01-02 12:00:30\tBLOCK\tua\t6.6.6.6\tempty_or_short_ua\t/c\t-\n");
    QTRY_COMPARE_WITH_TIMEOUT(shown_total(w), std::int64_t(4), WAIT_MS);  // the file is open
    // A last line without its end is held back until the file is rotated away.
    append(log, "2026-01-02 12:01:00\tBLOCK\tua\t9.9.9.9\tempty_or_short_ua\t/c\t-");
    // The old file is moved aside while the follower still holds it open, then a new file takes
    // its name.
    QVERIFY(QFile::rename(log, log + QStringLiteral(".1")));
    f.write(QStringLiteral("fw.log"), "2026-01-02 12:02:00\tBLOCK\tua\t8.8.8.8\tempty_or_short_ua\t/c\t-\n");
    // 4 + the held line + the new file's line = 6; both addresses show that the line without its
    // end was not lost.
    QTRY_COMPARE_WITH_TIMEOUT(shown_total(w), std::int64_t(6), WAIT_MS);
    QVERIFY(shows_ip(w, "9.9.9.9"));
    QVERIFY(shows_ip(w, "8.8.8.8"));
}

void FollowTest::an_attack_window_that_opens_is_shown() {
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    // Five hundred records in one minute from a few sources.
    QByteArray burst;
    for (int i = 0; i < 500; ++i)
        burst += QStringLiteral("2026-01-02 12:30:%1\tBLOCK\tcc\t10.0.0.%2\tcc_deny\t/login\t-\n")
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 3 + 1)
                     .toUtf8();
    append(log, burst);
    // The start notice reaches the log pane first; the status label must then name the same
    // minute.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.log_lines().join(QLatin1Char('\n')).contains(QStringLiteral("攻击窗口开始于 2026-01-02 12:30")), WAIT_MS);
    QCOMPARE(child<QLabel>(w, "lbl_follow")->text(), QStringLiteral("攻击进行中：2026-01-02 12:30 起"));
}

void FollowTest::the_timeline_keeps_the_newest_windows_in_view() {
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    auto* tabs = child<QTabWidget>(w, "tabs");
    // The timeline tab is found by its title and made current, so that its table is laid out once
    // the window shows.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("时间线")) tabs->setCurrentIndex(i);
    auto* windows = child<ReportTable>(w, "tl_windows");
    // Header plus three rows high: six or more windows need the scroll bar, which the check that
    // its maximum is above 0 confirms.
    windows->setFixedHeight(windows->horizontalHeader()->height() +
                            3 * windows->verticalHeader()->defaultSectionSize());
    // The window must be shown and exposed for the scroll bar to get real geometry.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* bar = windows->verticalScrollBar();
    const auto grow = [&](const QByteArray& bytes, int rows) {
        append(log, bytes);
        QTRY_COMPARE_WITH_TIMEOUT(windows->row_count(), rows, WAIT_MS);
        QTest::qWait(20);  // the geometry settles
    };

    // Following from the start keeps the end of the table, the newest window, in view.
    QByteArray bursts;
    // Six bursts ten minutes apart make six separate windows; the 13:10 burst then becomes row 6,
    // the last one.
    for (const char* m : {"12:10", "12:20", "12:30", "12:40", "12:50", "13:00"})
        bursts += burst_at(QString::fromLatin1(m));
    grow(bursts, 6);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    grow(burst_at(QStringLiteral("13:10")), 7);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY2(windows->text(6, 0).contains(QStringLiteral("13:10")), qPrintable(windows->text(6, 0)));

    // A user who scrolled back to the first windows stays there.
    bar->setValue(0);
    grow(burst_at(QStringLiteral("13:20")), 8);
    QCOMPARE(bar->value(), 0);
    // Back at the end, the newest are followed again.
    bar->setValue(bar->maximum());
    grow(burst_at(QStringLiteral("13:30")), 9);
    QCOMPARE(bar->value(), bar->maximum());
}

void FollowTest::the_time_window_widens_with_the_log_unless_typed_into() {
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    auto* from = child<QLineEdit>(w, "ed_from");
    auto* until = child<QLineEdit>(w, "ed_until");
    // The range starts from THREE_LINES; the until edit shows one minute past the last record, for
    // example 12:05 → 12:06 and 12:09 → 12:10 below.
    QCOMPARE(from->text(), QStringLiteral("2026-01-02 10:00"));
    QCOMPARE(until->text(), QStringLiteral("2026-01-02 12:01"));
    const auto grow = [&](const char* minute, std::int64_t total) {
        append(log, QStringLiteral("2026-01-02 %1:00\tBLOCK\tua\t9.9.9.9\tempty_or_short_ua\t/c\t-\n")
                        .arg(QString::fromLatin1(minute))
                        .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(shown_total(w), total, WAIT_MS);
    };

    grow("12:05", 4);
    QCOMPARE(from->text(), QStringLiteral("2026-01-02 10:00"));
    QCOMPARE(until->text(), QStringLiteral("2026-01-02 12:06"));
    // What the user typed stays; the edit not typed into still widens.
    from->selectAll();
    // keyClicks types the text as a user would, which is what makes the edit count as typed into.
    QTest::keyClicks(from, QStringLiteral("2026-01-02 11:30"));
    grow("12:09", 5);
    QCOMPARE(from->text(), QStringLiteral("2026-01-02 11:30"));
    QCOMPARE(until->text(), QStringLiteral("2026-01-02 12:10"));
    until->selectAll();
    QTest::keyClicks(until, QStringLiteral("2026-01-02 12:07"));
    // The typed 12:07 stays even though the log now reaches 12:20.
    grow("12:20", 6);
    QCOMPARE(from->text(), QStringLiteral("2026-01-02 11:30"));
    QCOMPARE(until->text(), QStringLiteral("2026-01-02 12:07"));
}

void FollowTest::following_stops_when_switched_off_or_another_analysis_starts_data() {
    // Each action either unchecks the toggle or starts another analysis: the sample, a load of
    // another file, or an applied time window.
    QTest::addColumn<Act>("act");
    QTest::addColumn<bool>("stays_checked");
    QTest::newRow("switched off") << Act([](WindowFixture& f) { toggle(*f.window)->setChecked(false); }) << false;
    QTest::newRow("sample") << Act([](WindowFixture& f) { f.window->on_sample(); }) << false;
    QTest::newRow("new load") << Act([](WindowFixture& f) {
        f.load(f.write(QStringLiteral("other.log"), THREE_LINES));
    }) << false;
    QTest::newRow("time window") << Act([](WindowFixture& f) {
        child<QLineEdit>(*f.window, "ed_from")->setText(QStringLiteral("2026-01-02 11:00"));
        f.window->on_apply_window();
    }) << false;
}

void FollowTest::following_stops_when_switched_off_or_another_analysis_starts() {
    QFETCH(Act, act);
    WindowFixture f;
    const QString log = load_and_follow(f);
    MainWindow& w = *f.window;
    // Right after the action, before any analysis it started has ended, the follower must be gone
    // and the box unchecked.
    act(f);
    QVERIFY(!w.follow_worker());
    QVERIFY(!toggle(w)->isChecked());
    // After that analysis ends, no follower may have come back.
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QVERIFY(!w.follow_worker());
    QVERIFY(f.log_lines().join(QLatin1Char('\n')).contains(QStringLiteral("停止")));
    // The log grows; what is shown is what the last analysis gave.
    const std::int64_t total = shown_total(w);
    // Three more records and 100 ms of waiting must leave the shown total unchanged.
    append(log, THREE_LINES);
    QTest::qWait(100);
    QCOMPARE(shown_total(w), total);
}

void FollowTest::the_toggle_is_offered_only_for_one_plain_log_data() {
    // Each row loads something that cannot be followed, and gives the reason the toggle's tooltip
    // must contain.
    QTest::addColumn<Act>("load");
    QTest::addColumn<QString>("why");
    QTest::newRow("sample") << Act([](WindowFixture& f) { f.window->on_sample(); })
                            << QStringLiteral("示例数据不能跟踪");
    QTest::newRow("two logs") << Act([](WindowFixture& f) {
        // A single open answer that names both files, separated by '|'.
        f.dialogs->open_answers.push_back(f.write("a.log", THREE_LINES) + '|' + f.write("b.log", THREE_LINES));
        f.window->on_load();
    }) << QStringLiteral("只能跟踪单个日志文件");
    QTest::newRow("gzip") << Act([](WindowFixture& f) {
        f.load(f.write("a.log.gz", qCompress(THREE_LINES)));  // its analysis fails; the name decides
    }) << QStringLiteral("压缩的日志");
}

void FollowTest::the_toggle_is_offered_only_for_one_plain_log() {
    QFETCH(Act, load);
    QFETCH(QString, why);
    WindowFixture f;
    MainWindow& w = *f.window;
    QVERIFY(!toggle(w)->isEnabled());  // nothing loaded yet
    load(f);
    // The gzip row ends without a report, so the wait is on the worker and the hidden progress bar
    // rather than on a report.
    QTRY_VERIFY_WITH_TIMEOUT(w.analysis_worker()->isFinished() && child<QProgressBar>(w, "progress")->isHidden(),
                             WAIT_MS);
    QVERIFY(!toggle(w)->isEnabled());
    // Once the run has ended the toggle must stay disabled, and its tooltip must say why.
    QVERIFY2(toggle(w)->toolTip().contains(why), qPrintable(toggle(w)->toolTip()));
}

QTEST_MAIN(FollowTest)
#include "follow_test.moc"
