// The two export actions and the about box: file choice, the files' bytes against the
// core's exports of the same report, and every failure path.
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_cc/outputs/exports.h"
#include "ui_test_support.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

// Every QTRY wait polls until its condition holds, so this minute is only the limit before a test
// fails; a quick export still passes at once.
constexpr int WAIT_MS = 60000;

}  // namespace

// Qt runs these slots in declaration order, and all of them share the one window built in
// initTestCase, so the analysed report with its errors is the state every test starts from; each
// *_data slot feeds the slot of the same name without the suffix.
class ExportsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void before_any_analysis_shows_the_notice();
    void cancelled_dialog_does_nothing();
    void csv_files_match_the_core_export_data();
    void csv_files_match_the_core_export();
    void json_matches_the_core_export_without_errors();
    void unwritable_folder_shows_a_failure_and_keeps_the_report_data();
    void unwritable_folder_shows_a_failure_and_keeps_the_report();
    void about_box_gives_the_protection_advice();

private:
    // Exports run off the window's thread: waits until the window has taken the result.
    void wait_for_export() {
        // exporting() turning false is not enough on its own: the JSON button being enabled again
        // shows the window has also taken the result and restored its buttons.
        QTRY_VERIFY_WITH_TIMEOUT(!w->exporting() && child<QPushButton>(*w, "btn_export_json")->isEnabled(), WAIT_MS);
    }

    // Owns the window and the fake dialogs for the whole run; w points into f->window and stays
    // valid as long as f lives.
    std::unique_ptr<WindowFixture> f;
    MainWindow* w = nullptr;
};

void ExportsTest::initTestCase() {
    f = std::make_unique<WindowFixture>();
    w = f->window.get();
    // A log with one unparseable line, so that the report carries _errors.
    const QString path = f->write(
        "input.log", QByteArray("2026-03-01 08:00:00\tBLOCK\tua\t10.1.2.3\tempty_or_short_ua\t/x,\"y\"\t-\n"
                                "broken line without tabs\n"
                                "2026-03-01 09:00:00\tBLOCK\tiplist\t10.1.2.4\tin_blacklist\t/中文\tMozilla\n"));
    f->load(path);
    // Both conditions are needed: the worker thread must have ended and the window must already
    // hold the report it produced.
    QTRY_VERIFY_WITH_TIMEOUT(w->analysis_worker()->isFinished() && w->report(), WAIT_MS);
    // The broken middle line is what makes errors present; the JSON test relies on this to show
    // that _errors is left out of the file.
    QVERIFY(w->report()->errors);
    f->dialogs->captions.clear();  // the open dialog's; the tests look at the save dialogs'
}

void ExportsTest::before_any_analysis_shows_the_notice() {
    // A separate fixture that has never analysed anything, so the shared window's report plays no
    // part.
    WindowFixture fresh;
    fresh.window->on_export_csv();
    fresh.window->on_export_json();
    // One notice per action, and no save dialog opens before either of them.
    QCOMPARE(fresh.dialogs->shown.size(), size_t(2));
    for (const Shown& s : fresh.dialogs->shown) {
        QCOMPARE(s.kind, Dialogs::Kind::Information);
        QCOMPARE(s.title, QStringLiteral("提示"));
        QCOMPARE(s.text, QStringLiteral("请先完成分析。"));
    }
    QVERIFY(fresh.dialogs->captions.isEmpty());  // no file dialog
}

void ExportsTest::cancelled_dialog_does_nothing() {
    // No save answer is queued here, so both save dialogs come back cancelled: neither a box nor a
    // log line may follow.
    f->dialogs->shown.clear();
    const QString log_before = child<QPlainTextEdit>(*w, "log")->toPlainText();
    w->on_export_csv();
    w->on_export_json();
    QVERIFY(f->dialogs->shown.empty());
    QCOMPARE(child<QPlainTextEdit>(*w, "log")->toPlainText(), log_before);
    // The save dialogs start in the analysed log's folder.
    QCOMPARE(f->dialogs->proposed, (QStringList{f->path("cc_ip_summary.csv"), f->path("cc_analysis.json")}));
    // Captions are recorded in pairs, the dialog's caption and then its filter, in the order the
    // dialogs opened.
    QCOMPARE(f->dialogs->captions, (QStringList{"导出 IP 汇总 CSV", "CSV (*.csv)", "导出 JSON", "JSON (*.json)"}));
}

void ExportsTest::csv_files_match_the_core_export_data() {
    // The review file's name is the chosen name with a final ".csv" removed and "_误判复核.csv" added:
    // "a.b.csv" shows that only the last extension counts, and "report" with none still ends in
    // ".csv".
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("review");
    QTest::newRow("with extension") << "out/report.csv"
                                    << "out/report_误判复核.csv";
    QTest::newRow("no extension") << "out/report"
                                  << "out/report_误判复核.csv";
    QTest::newRow("two dots") << "out/a.b.csv"
                              << "out/a.b_误判复核.csv";
}

void ExportsTest::csv_files_match_the_core_export() {
    QFETCH(QString, chosen);
    QFETCH(QString, review);
    // "out" takes the window's export and "ref" the core's reference files; mkpath also succeeds
    // when the folder already exists, so every data row can run it.
    QDir(f->base()).mkpath("out");
    QDir(f->base()).mkpath("ref");
    const QString path = f->path(chosen), review_path = f->path(review);
    f->dialogs->shown.clear();
    // The single save dialog that on_export_csv opens takes this one queued answer.
    f->dialogs->save_answers.push_back(path);
    w->on_export_csv();
    wait_for_export();

    QCOMPARE(f->dialogs->shown.size(), size_t(1));
    QCOMPARE(f->dialogs->shown[0].kind, Dialogs::Kind::Information);
    QCOMPARE(f->dialogs->shown[0].title, QStringLiteral("完成"));
    QCOMPARE(f->dialogs->shown[0].text, QStringLiteral("已导出 IP 汇总与误判复核两个 CSV。"));
    QCOMPARE(f->log_lines().last(), QStringLiteral("已导出：") + path + QStringLiteral(" 与 ") + review_path);

    const QString ref_ip = f->path("ref/ip.csv"), ref_review = f->path("ref/review.csv");
    // The reference files come from the same report through the core's own functions, so any byte
    // difference is the window's doing.
    export_ip_csv(*w->report(), ref_ip.toStdString());
    export_review_csv(*w->report(), ref_review.toStdString());
    QCOMPARE(read_all(path), read_all(ref_ip));
    QCOMPARE(read_all(review_path), read_all(ref_review));
    // The IP CSV written by the window starts with the UTF-8 byte order mark.
    QVERIFY(read_all(path).startsWith("\xEF\xBB\xBF"));
}

void ExportsTest::json_matches_the_core_export_without_errors() {
    const QString path = f->path("report.json");
    // Two rounds into the same path: the second export overwrites the first and must still report
    // success and give the same bytes.
    for (int round = 0; round < 2; ++round) {
        f->dialogs->shown.clear();
        f->dialogs->save_answers.push_back(path);
        w->on_export_json();
        // The export runs on its thread; both buttons wait for it.
        QVERIFY(w->exporting());
        QVERIFY(!child<QPushButton>(*w, "btn_export_json")->isEnabled() &&
                !child<QPushButton>(*w, "btn_export_csv")->isEnabled());
        wait_for_export();
        QCOMPARE(f->dialogs->shown.size(), size_t(1));
        QCOMPARE(f->dialogs->shown[0].title, QStringLiteral("完成"));
        QCOMPARE(f->dialogs->shown[0].text, QStringLiteral("已导出 JSON 分析报告。"));
        QCOMPARE(f->log_lines().last(), QStringLiteral("已导出：") + path);
    }
    // The expected text is the core's JSON of a copy whose errors are reset, so the file must hold
    // everything except _errors.
    AnalysisReport copy = *w->report();
    copy.errors.reset();
    QCOMPARE(read_all(path), QByteArray::fromStdString(report_json_text(copy)));
    const QByteArray bytes = read_all(path);
    // _source being present shows that only the errors were left out.
    QVERIFY(bytes.contains("\"_source\""));
    QVERIFY(!bytes.contains("\"_errors\""));
    QVERIFY(w->report()->errors.has_value());  // the window keeps them
}

void ExportsTest::unwritable_folder_shows_a_failure_and_keeps_the_report_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("csv") << false;
    QTest::newRow("json") << true;
}

void ExportsTest::unwritable_folder_shows_a_failure_and_keeps_the_report() {
    QFETCH(bool, json);
    // Tests may run as root, so permissions prove nothing: the parent is a regular file.
    const QString blocker = f->write("blocker", "x");
    // The path goes through a regular file, so creating r.json or r.csv fails as "not a directory"
    // whatever rights the user has.
    const QString path = blocker + (json ? "/r.json" : "/r.csv");
    // This report handle is compared at the end: a failed export must leave the window with the
    // same report, errors included.
    const auto stats_before = w->report();
    auto* log = child<QPlainTextEdit>(*w, "log");
    const QString log_before = log->toPlainText();
    f->dialogs->shown.clear();
    f->dialogs->save_answers.push_back(path);
    json ? w->on_export_json() : w->on_export_csv();
    wait_for_export();
    QCOMPARE(f->dialogs->shown.size(), size_t(1));
    QCOMPARE(f->dialogs->shown[0].kind, Dialogs::Kind::Critical);
    QCOMPARE(f->dialogs->shown[0].title, QStringLiteral("导出失败"));
    QVERIFY(!f->dialogs->shown[0].text.isEmpty());
    // Worded for the user, the system's own message behind the details.
    QVERIFY2(f->dialogs->shown[0].text.startsWith(QStringLiteral("无法写入文件：") + path),
             qPrintable(f->dialogs->shown[0].text));
    QVERIFY2(f->dialogs->shown[0].text.contains(QStringLiteral("路径中有一段不是文件夹")),
             qPrintable(f->dialogs->shown[0].text));
    // The details name the file that blocks the path.
    QVERIFY(f->dialogs->shown[0].details.contains(blocker));
    // A failed export adds no line to the log pane.
    QCOMPARE(log->toPlainText(), log_before);
    QCOMPARE(w->report(), stats_before);
    QVERIFY(w->report()->errors.has_value());
}

void ExportsTest::about_box_gives_the_protection_advice() {
    f->dialogs->shown.clear();
    w->on_about();
    QCOMPARE(f->dialogs->shown.size(), size_t(1));
    const Shown& s = f->dialogs->shown[0];
    QCOMPARE(s.kind, Dialogs::Kind::Information);
    QCOMPARE(s.title, QStringLiteral("关于 / 防护建议"));
    // Eleven lines, with blank lines at indexes 1, 4 and 9 separating the title, the offline
    // notes, the advice and the data directory.
    const QStringList lines = s.text.split('\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[0], QStringLiteral("Orvenlix v1.0"));
    QVERIFY(lines[1].isEmpty() && lines[4].isEmpty());
    QCOMPARE(lines[2], QStringLiteral("完全离线运行的 Orvenlix。"));
    QCOMPARE(lines[3], QStringLiteral("归属地基于 ip2region 离线库（可「更新 IP 库」刷新）。"));
    QCOMPARE(lines[5], QStringLiteral("防护建议："));
    // The first two pieces of advice are checked only by how they start.
    QVERIFY(lines[6].startsWith("1) 境外云/托管（Google Cloud、AWS、滥用段）"));
    QVERIFY(lines[7].startsWith("2) 国内运营商 NAT 出口 IP 命中黑名单时"));
    QCOMPARE(
        lines[8],
        QStringLiteral("3) 挑战验证洪水（CC 洪水）应启用前端挑战 + 后端限额，并对空/短 UA 做人机验证而非直接放行。"));
    // Then the data directory in use.
    QVERIFY(lines[9].isEmpty());
    QCOMPARE(lines[10], QStringLiteral("数据目录：%1（程序旁）").arg(w->data_directory()));
}

QTEST_MAIN(ExportsTest)
#include "exports_test.moc"
