// ui_shots: renders the window after an analysis and saves one PNG per result tab, for
// looking at the desktop as a user would (under Xvfb or offscreen).
// Usage: ui_shots OUT_PREFIX [LOG|sample] [--base DIR]   (DIR: base directory with data/)
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "main_window.h"

using namespace orvenlix;

namespace {
struct LoggingDialogs final : Dialogs {
    QString open_file(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void message(QWidget*, Kind, const QString& title, const QString& text) override {
        std::fprintf(stderr, "[box] %s: %s\n", qPrintable(title), qPrintable(text));
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ui_shots OUT_PREFIX [LOG|sample] [--base DIR]\n");
        return 2;
    }
    const QString prefix = args[1];
    const QString input = args.size() > 2 ? args[2] : QStringLiteral("sample");
    QTemporaryDir tmp;
    MainWindowOptions o;
    o.dialogs = std::make_shared<LoggingDialogs>();
    const int base_at = args.indexOf(QStringLiteral("--base"));
    if (base_at > 0 && base_at + 1 < args.size()) {
        o.base_dir = args[base_at + 1];
    } else {
        o.base_dir = tmp.path();
        o.with_geo = false;
    }
    MainWindow w(std::move(o));
    w.show();
    QApplication::processEvents();
    w.grab().save(prefix + "_start.png");

    if (input == QLatin1String("sample")) {
        w.on_sample();
    } else {
        w.log_path = input;
        w._run_analysis(false);
    }
    QElapsedTimer t;
    t.start();
    while (!(w.worker->isFinished() && w.btn_load->isEnabled()) && t.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    std::printf("analysis ended after %lld ms\n", t.elapsed());
    for (int i = 0; i < w.tabs->count(); ++i) {
        w.tabs->setCurrentIndex(i);
        QApplication::processEvents();
        QApplication::processEvents();
        const QString file = QStringLiteral("%1_tab%2.png").arg(prefix).arg(i);
        w.grab().save(file);
        std::printf("%s\n", qPrintable(file));
    }
    return 0;
}
