// The database update action against mirrors served on 127.0.0.1: success refreshes the
// status line, all mirrors failing warns, and the click is refused without a service or
// while an analysis runs. Closing the window during a download must not hang or crash.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "mirror_server.h"
#include "ui_test_support.h"
#include "app_geo/geo_cache.h"
#include "xdb_writer.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

// A two-minute ceiling for every QTRY wait below; those macros poll and pass as soon as their
// condition holds, so this only bounds how long a stuck update or analysis can hold the run.
constexpr int WAIT_MS = 120000;

// The database the mirrors serve: one range over every IPv4 address (over a megabyte, so
// that a download reports progress more than once).
const std::string& served_database() {
    // A function-local static is built once, on the first call, and reused afterwards, so every
    // mirror response and the copy installed by hand in the cancel test compare equal byte for
    // byte.
    static const std::string bytes = [] {
        xdb::testing::XdbLayout layout;
        layout.structure = 3;
        layout.ip_version = 4;
        layout.created_at = 1767225600;
        layout.ranges = {{"0.0.0.0", "255.255.255.255", "中国|0|广东省|深圳市|电信"}};
        const auto built = xdb::testing::build_xdb(layout);
        // Copies the builder's bytes into a std::string through the iterator-pair constructor.
        return std::string(built.begin(), built.end());
    }();
    return bytes;
}

// A mirror of `server` named `label` whose files are under /<dir>/ (see mirror_server.h).
XdbMirror mirror(const MirrorServer& server, const QString& label, const QString& dir) {
    // Builds the URL template "/<dir>/{name}" and keeps the literal {name} placeholder; for
    // example, dir "ok" gives server.url("/ok/{name}").
    return {label.toStdString(), server.url("/" + dir.toStdString() + "/{name}")};
}

// Wraps a mirror list in service options; the online endpoint also points at the loopback address,
// like the mirrors.
GeoServiceOptions mirrors(std::vector<XdbMirror> list) {
    GeoServiceOptions o;
    o.mirrors = std::move(list);
    o.online_endpoint = "http://127.0.0.1:1";
    return o;
}

}  // namespace

// All tests share one MirrorServer, created in initTestCase and dropped in cleanupTestCase, so
// each test function reaches it through *server.
class UpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The handler ignores both of its arguments, so every body the server sends is the
        // database from served_database().
        server = std::make_unique<MirrorServer>([](std::size_t, bool) { return served_database(); });
    }
    void cleanupTestCase() { server.reset(); }

    // This guards the premise behind the log-line count in success_refreshes_the_status_line: a
    // small download might not report progress more than once.
    void served_database_is_large_enough() { QVERIFY(served_database().size() >= 1000000); }
    void success_refreshes_the_status_line();
    void all_mirrors_failing_warns();
    void without_service_warns_and_starts_nothing();
    void click_during_an_analysis_does_nothing();
    void closing_during_a_download_abandons_it();
    void cancel_ends_an_update_on_a_hanging_mirror();
    void analysis_ending_keeps_the_update_row();
    void mirrors_from_the_settings_file();
    void clear_cache_asks_first();
    void damaged_cache_does_not_stop_the_window();

private:
    std::unique_ptr<MirrorServer> server;
};

void UpdateTest::success_refreshes_the_status_line() {
    // The first mirror is listed ahead of the working one, so a successful update here also shows
    // that a failing mirror is passed over.
    WindowFixture f(true, {}, mirrors({mirror(*server, "坏镜像", "missing"), mirror(*server, "本地镜像", "ok")}));
    MainWindow& w = *f.window;
    w.show();
    // No offline database is loaded yet, so the status line starts in its warning style.
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusWarn"));
    auto* btn_update = child<QPushButton>(w, "btn_update");
    btn_update->click();
    // The button is disabled synchronously by the click itself, before any download result
    // arrives.
    QVERIFY(!btn_update->isEnabled());
    QVERIFY(!child<QWidget>(w, "upd_row")->isHidden());  // the update's own progress, not the shared bar
    // The update's start message is the second log line; the first is the line the window writes
    // when it opens.
    QCOMPARE(f.log_lines().at(1), QStringLiteral("开始更新离线 IP 库（多镜像下载 ip2region xdb）…"));
    // The button being enabled again marks the end of the update, whether it succeeded or failed.
    QTRY_VERIFY_WITH_TIMEOUT(btn_update->isEnabled(), WAIT_MS);

    // The ternary keeps the failure message from indexing shown[0] when no dialog was shown.
    QVERIFY2(f.dialogs->shown.empty(), f.dialogs->shown.empty() ? "" : qPrintable(f.dialogs->shown[0].text));
    const QString installed = QDir(w.data_directory()).filePath("ip2region_v4.xdb");
    QCOMPARE(f.log_lines().last(), QStringLiteral("IP 库更新完成：") + installed);
    QVERIFY(f.log_lines().size() > 3);  // the download's own progress lines
    // The shared analysis bar never appeared; the update reports only through its own row.
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    QVERIFY(w.geo_service()->offline_available());
    QCOMPARE(status_label(w)->text(),
             QStringLiteral("IP 库：已加载 ") + QString::fromStdString(w.geo_service()->offline()->describe()));
    // A successful load switches the label's object name to StatusOK, and its palette text colour
    // must change along with it.
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusOK"));
    QCOMPARE(status_label(w)->palette().color(QPalette::WindowText), QColor("#1f9d55"));
}

void UpdateTest::all_mirrors_failing_warns() {
    WindowFixture f(true, {}, mirrors({mirror(*server, "镜像一", "missing"), mirror(*server, "镜像二", "gone")}));
    MainWindow& w = *f.window;
    const QString status = status_label(w)->text();
    // The slot is called directly here rather than through a click, so it does not depend on the
    // button's state.
    w.on_update();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(w, "btn_update")->isEnabled(), WAIT_MS);
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    const Shown box = f.dialogs->shown[0];
    QCOMPARE(box.kind, Dialogs::Kind::Warning);
    QCOMPARE(box.title, QStringLiteral("更新失败"));
    // The text names the second mirror as the last error, so both mirrors were tried in list
    // order.
    QVERIFY2(box.text.startsWith(QStringLiteral("所有镜像均下载失败，最后一个错误：镜像二")), qPrintable(box.text));
    // The box and the pane end with where a database fetched by hand goes.
    const QString hint =
        QStringLiteral("也可以用其他方式下载 ip2region_v4.xdb，复制到数据目录 %1，下次分析时自动载入。")
            .arg(QDir::toNativeSeparators(w.data_directory()));
    // The box ends with a blank line and then the hint, which names the data directory with native
    // separators.
    QVERIFY2(box.text.endsWith(QStringLiteral("\n\n") + hint), qPrintable(box.text));
    const QStringList lines = f.log_lines();
    QCOMPARE(lines.last(), hint);
    // The pane splits the box text over two lines. If the box reads "E\n\nH", the pane ends with
    // "IP 库更新失败：E" and then H.
    QCOMPARE(lines[lines.size() - 2] + QStringLiteral("\n\n") + hint, QStringLiteral("IP 库更新失败：") + box.text);
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    // The status text captured before the update is left untouched by a failure.
    QCOMPARE(status_label(w)->text(), status);
    QCOMPARE(status_label(w)->objectName(), QStringLiteral("StatusWarn"));
}

void UpdateTest::without_service_warns_and_starts_nothing() {
    // false builds the window with no geo service, so the update must be refused up front.
    WindowFixture f(false);
    f.window->on_update();
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    QCOMPARE(f.dialogs->shown[0].kind, Dialogs::Kind::Warning);
    QCOMPARE(f.dialogs->shown[0].title, QStringLiteral("无 GeoService"));
    QCOMPARE(f.dialogs->shown[0].text, QStringLiteral("未加载地理服务模块。"));
    QVERIFY(!f.window->update_worker());
    // Apart from the refusal dialog, the log holds only the window's opening line, so nothing was
    // started.
    QCOMPARE(f.log_lines().size(), 1);
    QVERIFY(child<QPushButton>(*f.window, "btn_update")->isEnabled());
}

void UpdateTest::click_during_an_analysis_does_nothing() {
    auto locator = std::make_shared<HoldingLocator>();
    WindowFixture f(true, locator, mirrors({mirror(*server, "本地镜像", "ok")}));
    MainWindow& w = *f.window;
    w.on_sample();
    // Waiting on entered ensures the analysis is inside the held lookup when the click comes.
    QTRY_VERIFY_WITH_TIMEOUT(locator->entered.load(), WAIT_MS);
    // Delivers the progress lines queued so far so that they fall into the snapshot instead of
    // into the added text.
    QCoreApplication::processEvents();
    auto* log = child<QPlainTextEdit>(w, "log");
    const QString log_before = log->toPlainText();
    auto* btn_update = child<QPushButton>(w, "btn_update");
    btn_update->click();
    QVERIFY(!w.update_worker());
    QVERIFY(btn_update->isEnabled());
    QVERIFY(f.dialogs->shown.empty());
    // Only the held analysis's own progress lines may have been added meanwhile.
    const QString added = log->toPlainText().mid(log_before.size());
    QVERIFY2(!added.contains(QStringLiteral("开始更新")), qPrintable(added));
    locator->release = true;
    // Releasing the locator and waiting for the analysis to finish keeps its thread from outliving
    // the fixture.
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
}

void UpdateTest::closing_during_a_download_abandons_it() {
    // The fixture lives on the heap so the window can be destroyed in the middle of the test.
    auto f = std::make_unique<WindowFixture>(true, nullptr, mirrors({mirror(*server, "慢镜像", "slow")}));
    f->window->on_update();
    // Once the log names the slow mirror, a download from it has begun.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPlainTextEdit>(*f->window, "log")->toPlainText().contains(QStringLiteral("慢镜像")),
                             WAIT_MS);
    QPointer<UpdateWorker> running = f->window->update_worker();
    QElapsedTimer timer;
    timer.start();
    f->window.reset();
    // A QPointer becomes null when its object is destroyed, so the worker must be gone by the time
    // the window's reset returns.
    QVERIFY(running.isNull());
    // The elapsed time is only reported and never asserted.
    qInfo("window closed %lld ms after a download was abandoned", timer.elapsed());
}

namespace {

// Dialogs that answer every question with `yes` and count the questions.
class ConfirmingDialogs final : public Dialogs {
public:
    // The default answer is no, so the first confirmation is refused.
    bool yes = false;
    int asked = 0;
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void message(QWidget*, Kind, const QString&, const QString&, const QString&) override {}
    // Every question is counted, whatever the answer.
    bool confirm(QWidget*, const QString&, const QString&) override {
        ++asked;
        return yes;
    }
};

}  // namespace

// Cancelled while the mirror sends nothing at all: the update ends within a second and the
// installed database stays.
void UpdateTest::cancel_ends_an_update_on_a_hanging_mirror() {
    WindowFixture f(true, {}, mirrors({mirror(*server, "挂起镜像", "hang")}));
    MainWindow& w = *f.window;
    // Installs the served database before the update, so there is an existing copy that the
    // cancelled update must leave intact.
    f.write("data/ip2region_v4.xdb", QByteArray::fromStdString(served_database()));
    w.geo_service()->reload_offline();
    w.on_update();
    // The update is waited on until the hanging mirror has been reached.
    QTRY_VERIFY_WITH_TIMEOUT(f.log_lines().last().contains(QStringLiteral("挂起镜像")), WAIT_MS);
    QTest::qWait(300);
    auto* btn_upd_cancel = child<QPushButton>(w, "btn_upd_cancel");
    QVERIFY(!btn_upd_cancel->isHidden() && btn_upd_cancel->isEnabled());
    QElapsedTimer timer;
    timer.start();
    btn_upd_cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(w, "btn_update")->isEnabled(), WAIT_MS);
    // The time from the click until the button is enabled again must stay under one second, even
    // though the mirror never answers.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(f.log_lines().last(), QStringLiteral("IP 库更新已取消，原有离线库保持不变。"));
    QVERIFY(child<QWidget>(w, "upd_row")->isHidden());
    QVERIFY(f.dialogs->shown.empty());
    QVERIFY(w.geo_service()->offline_available());
    QFile db(f.path("data/ip2region_v4.xdb"));
    QVERIFY(db.open(QIODevice::ReadOnly));
    // The installed file still matches the served bytes exactly after the cancel.
    QCOMPARE(db.readAll().toStdString(), served_database());
}

// An analysis that ends during an update hides the shared bar, not the update's own row.
void UpdateTest::analysis_ending_keeps_the_update_row() {
    WindowFixture f(true, {}, mirrors({mirror(*server, "挂起镜像", "hang")}));
    MainWindow& w = *f.window;
    w.on_update();
    // The analysis runs while the update is still waiting on the hanging mirror.
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(finished(w), WAIT_MS);
    QVERIFY(child<QProgressBar>(w, "progress")->isHidden());
    // The analysis ending hides only the shared bar; the update's own row stays visible.
    QVERIFY(!child<QWidget>(w, "upd_row")->isHidden());
    auto* btn_update = child<QPushButton>(w, "btn_update");
    QVERIFY(!btn_update->isEnabled());
    // Cancelling lets the hanging update end before the fixture is torn down.
    w.on_update_cancel();
    QTRY_VERIFY_WITH_TIMEOUT(btn_update->isEnabled(), WAIT_MS);
}

// The settings file's mirrors replace the configured list.
void UpdateTest::mirrors_from_the_settings_file() {
    // The configured list holds only a failing mirror, so success can come only from the settings
    // file.
    WindowFixture f(true, {}, mirrors({mirror(*server, "坏镜像", "missing")}));
    MainWindow& w = *f.window;
    const std::string own = server->url("/ok");
    // Writes {"mirrors": ["<own>"]}, where the URL is the server's "/ok" path without a {name}
    // part.
    f.write("data/settings.json", QByteArray::fromStdString(R"({"mirrors": [")" + own + R"("]})"));
    w.on_update();
    auto* btn_update = child<QPushButton>(w, "btn_update");
    QTRY_VERIFY_WITH_TIMEOUT(btn_update->isEnabled(), WAIT_MS);
    QVERIFY2(f.dialogs->shown.empty(), f.dialogs->shown.empty() ? "" : qPrintable(f.dialogs->shown[0].text));
    // The install record's source equals the settings URL, which shows the download came from that
    // mirror.
    QCOMPARE(QString::fromStdString(w.geo_service()->meta().install(XdbFamily::v4)->source),
             QString::fromStdString(own));

    // Without the file, the configured list counts again.
    QVERIFY(QFile::remove(f.path("data/settings.json")));
    w.on_update();
    QTRY_VERIFY_WITH_TIMEOUT(btn_update->isEnabled(), WAIT_MS);
    // Exactly one dialog: the first update showed none, and the failure of the configured mirror
    // adds one.
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    QVERIFY2(f.dialogs->shown[0].text.contains(QStringLiteral("坏镜像")), qPrintable(f.dialogs->shown[0].text));
}

// The cache is emptied only after a yes.
void UpdateTest::clear_cache_asks_first() {
    TempDir dir;
    auto dialogs = std::make_shared<ConfirmingDialogs>();
    MainWindowOptions o;
    // The window is built straight from options, with no fixture, so the test's ConfirmingDialogs
    // answers the question.
    o.base_dir = QString::fromStdString(dir.path().string());
    o.dialogs = dialogs;
    MainWindow w(std::move(o));
    GeoInfo g;
    g.country = "中国";
    g.source = "offline";
    w.geo_service()->cache().put_many(std::vector<std::pair<std::string, GeoInfo>>{{"1.2.3.4", g}});
    auto* btn_clear_cache = child<QPushButton>(w, "btn_clear_cache");
    btn_clear_cache->click();
    QCOMPARE(dialogs->asked, 1);
    // A no leaves the one cached entry in place.
    QCOMPARE(w.geo_service()->cache().count(), 1);
    dialogs->yes = true;
    btn_clear_cache->click();
    QCOMPARE(w.geo_service()->cache().count(), 0);
    // The log reports how many entries were removed, here the single entry put in above.
    QVERIFY(child<QPlainTextEdit>(w, "log")->toPlainText().contains(QStringLiteral("已清空缓存：删除 1 条")));
}

// A cache file that is not a database: the window opens, keeps the file aside and says so.
void UpdateTest::damaged_cache_does_not_stop_the_window() {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // Writes 4096 bytes of 'j', which is not a database, into the cache's file name.
    write_file(dir / "data/geo_cache.sqlite", std::string(4096, 'j'));
    MainWindowOptions o;
    o.base_dir = QString::fromStdString(dir.path().string());
    o.dialogs = std::make_shared<ConfirmingDialogs>();
    MainWindow w(std::move(o));
    const QStringList lines = child<QPlainTextEdit>(w, "log")->toPlainText().split(QLatin1Char('\n'));
    // Exactly two lines: the window's opening line and the notice about the damaged cache.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(QStringLiteral("注意：缓存文件已损坏")), qPrintable(lines[1]));
    // The damaged file is kept under a name that adds a ".damaged-" suffix.
    QVERIFY(lines[1].contains(QStringLiteral("geo_cache.sqlite.damaged-")));
    // The window then works with an empty cache.
    QCOMPARE(w.geo_service()->cache().count(), 0);
}

// The class is declared in this .cpp and uses Q_OBJECT, so the moc output included below must be
// compiled with it.
QTEST_MAIN(UpdateTest)
#include "update_test.moc"
