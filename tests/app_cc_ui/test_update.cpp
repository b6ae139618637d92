// The database update action against mirrors served on 127.0.0.1: success refreshes the
// status line, all mirrors failing warns, and the click is refused without a service or
// while an analysis runs. Closing the window during a download must not hang or crash.
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "ui_test_support.h"
#include "xdb_writer.h"

using namespace orvenlix;
using namespace orvenlix::testing;

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait ends as soon as its condition holds, so
// this only matters when a download or analysis stalls.
constexpr int WAIT_MS = 120000;

// A local file server: /ok/<name> serves a valid database, /slow/<name> the same bytes in
// small paced blocks; anything else is 404.
class MirrorServer {
public:
    MirrorServer() {
        xdb::testing::XdbLayout layout;
        layout.structure = 3;
        layout.ip_version = 4;
        layout.created_at = 1767225600;
        layout.ranges = {{"0.0.0.0", "255.255.255.255", "中国|0|广东省|深圳市|电信"}};
        const auto built = xdb::testing::build_xdb(layout);
        bytes.assign(built.begin(), built.end());

        // Only this exact path answers, so a mirror pointed at another directory such as "missing"
        // or "gone" gets a 404 and acts as a failing mirror.
        server.Get("/ok/ip2region_v4.xdb", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes, "application/octet-stream");
        });
        server.Get("/slow/ip2region_v4.xdb", [this](const httplib::Request&, httplib::Response& res) {
            // Each provider call sleeps 40 ms and writes at most 16384 bytes from the given
            // offset, so a database of at least 1000000 bytes needs at least 62 calls, about 2.5
            // s, long enough to close the window mid-download.
            res.set_content_provider(bytes.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(40));
                                         const size_t n = std::min<size_t>(length, 16384);
                                         sink.write(bytes.data() + offset, n);
                                         return true;
                                     });
        });
        // Binding to any free port avoids a fixed port; the constructor then spins until
        // is_running, so no test sends a request before the server accepts.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() makes listen_after_bind return on the server thread; without it the join would block
    // for good.
    ~MirrorServer() {
        server.stop();
        thread.join();
    }

    XdbMirror mirror(const QString& label, const QString& dir) const {
        return {label.toStdString(), "http://127.0.0.1:" + std::to_string(port) + "/" + dir.toStdString() + "/{name}"};
    }

    std::string bytes;
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

GeoServiceOptions mirrors(std::vector<XdbMirror> list) {
    GeoServiceOptions o;
    o.mirrors = std::move(list);
    o.online_endpoint = "http://127.0.0.1:1";
    return o;
}

}  // namespace

class TestUpdate : public QObject {
    Q_OBJECT
private slots:
    // One server serves every test: it is built before the first and destroyed after the last, so
    // all tests share its port and bytes.
    void initTestCase() { server = std::make_unique<MirrorServer>(); }
    void cleanupTestCase() { server.reset(); }

    void served_database_is_large_enough() { QVERIFY(server->bytes.size() >= 1000000); }
    void success_refreshes_the_status_line();
    void all_mirrors_failing_warns();
    void without_service_warns_and_starts_nothing();
    void click_during_an_analysis_does_nothing();
    void closing_during_a_download();

private:
    std::unique_ptr<MirrorServer> server;
};

// The first mirror gets a 404 and the second serves, so this also shows the update moves on to the
// next mirror without showing a dialog.
void TestUpdate::success_refreshes_the_status_line() {
    WindowFixture f(true, {}, mirrors({server->mirror("坏镜像", "missing"), server->mirror("本地镜像", "ok")}));
    MainWindow& w = *f.window;
    w.show();
    // The warning state before the click makes the later switch to StatusOK a real change.
    QCOMPARE(w.status_label->objectName(), QStringLiteral("StatusWarn"));
    w.btn_update->click();
    QVERIFY(!w.btn_update->isEnabled());
    QVERIFY(!w.progress->isHidden());
    QCOMPARE(f.log_lines().at(1), QStringLiteral("开始更新离线 IP 库（多镜像下载 ip2region xdb）…"));
    // The button is enabled again only when the update has ended, so this is the wait for
    // completion.
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_update->isEnabled(), WAIT_MS);

    QVERIFY2(f.dialogs->shown.empty(), f.dialogs->shown.empty() ? "" : qPrintable(f.dialogs->shown[0].text));
    const QString installed = QDir(w.data_dir).filePath("ip2region_v4.xdb");
    QCOMPARE(f.log_lines().last(), QStringLiteral("IP 库更新完成：") + installed);
    QVERIFY(f.log_lines().size() > 3);   // the download's own progress lines
    QVERIFY(w.progress->isHidden());
    QVERIFY(w.geo->offline_available());
    QCOMPARE(w.status_label->text(),
             QStringLiteral("IP 库：已加载 ") + QString::fromStdString(w.geo->offline()->describe()));
    QCOMPARE(w.status_label->objectName(), QStringLiteral("StatusOK"));
    QCOMPARE(w.status_label->palette().color(QPalette::WindowText), QColor("#1f9d55"));
}

void TestUpdate::all_mirrors_failing_warns() {
    // Both mirrors get a 404, so the warning must name the last one tried, "镜像二".
    WindowFixture f(true, {}, mirrors({server->mirror("镜像一", "missing"), server->mirror("镜像二", "gone")}));
    MainWindow& w = *f.window;
    const QString status = w.status_label->text();
    w.on_update();
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_update->isEnabled(), WAIT_MS);
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    const Shown box = f.dialogs->shown[0];
    QCOMPARE(box.kind, Dialogs::Kind::Warning);
    QCOMPARE(box.title, QStringLiteral("更新失败"));
    QVERIFY2(box.text.startsWith(QStringLiteral("所有镜像均下载失败，最后一个错误：镜像二")), qPrintable(box.text));
    QCOMPARE(f.log_lines().last(), QStringLiteral("IP 库更新失败：") + box.text);
    QVERIFY(w.progress->isHidden());
    // A failed update leaves the status text and its warning state as they were.
    QCOMPARE(w.status_label->text(), status);
    QCOMPARE(w.status_label->objectName(), QStringLiteral("StatusWarn"));
}

void TestUpdate::without_service_warns_and_starts_nothing() {
    WindowFixture f(false);
    f.window->on_update();
    QCOMPARE(f.dialogs->shown.size(), size_t(1));
    QCOMPARE(f.dialogs->shown[0].kind, Dialogs::Kind::Warning);
    QCOMPARE(f.dialogs->shown[0].title, QStringLiteral("无 GeoService"));
    QCOMPARE(f.dialogs->shown[0].text, QStringLiteral("未加载地理服务模块。"));
    // No update worker exists and the log still holds its single line.
    QVERIFY(!f.window->upd);
    QCOMPARE(f.log_lines().size(), 1);
    QVERIFY(f.window->btn_update->isEnabled());
}

void TestUpdate::click_during_an_analysis_does_nothing() {
    auto locator = std::make_shared<HoldingLocator>();
    WindowFixture f(true, locator, mirrors({server->mirror("本地镜像", "ok")}));
    MainWindow& w = *f.window;
    // HoldingLocator keeps this analysis inside its first query until release is set, so the click
    // below happens while an analysis runs.
    w.on_sample();
    QTRY_VERIFY_WITH_TIMEOUT(locator->entered.load(), WAIT_MS);
    // Delivers queued progress signals to the log before the snapshot, so the comparison sees only
    // text added after the click.
    QCoreApplication::processEvents();
    const QString log_before = w.log->toPlainText();
    w.btn_update->click();
    QVERIFY(!w.upd);
    QVERIFY(w.btn_update->isEnabled());
    QVERIFY(f.dialogs->shown.empty());
    // Only the held analysis's own progress lines may have been added meanwhile.
    const QString added = w.log->toPlainText().mid(log_before.size());
    QVERIFY2(!added.contains(QStringLiteral("开始更新")), qPrintable(added));
    locator->release = true;
    // Waiting for the load button lets the held analysis end before the fixture is destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_load->isEnabled(), WAIT_MS);
}

void TestUpdate::closing_during_a_download() {
    // The slow mirror keeps the download running for seconds, so the reset below hits a worker
    // mid-transfer.
    auto f = std::make_unique<WindowFixture>(true, nullptr, mirrors({server->mirror("慢镜像", "slow")}));
    f->window->on_update();
    QTRY_VERIFY_WITH_TIMEOUT(f->window->log->toPlainText().contains(QStringLiteral("慢镜像")), WAIT_MS);
    // The QPointer turns null once the worker object is deleted, so the check after reset shows
    // the window's destruction removed it.
    QPointer<UpdateWorker> running = f->window->upd.get();
    QElapsedTimer timer;
    timer.start();
    f->window.reset();
    QVERIFY(running.isNull());
    // The elapsed time is only reported, not asserted.
    qInfo("window closed %lld ms after a download was abandoned", timer.elapsed());
}

QTEST_MAIN(TestUpdate)
#include "test_update.moc"
