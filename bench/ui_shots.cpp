// ui_shots: renders the window after an analysis and saves one PNG per result tab, for
// looking at the desktop as a user would (under Xvfb or offscreen). Under a real X server
// the PNGs are of the whole screen, so that what does not fit on it shows.
// Then the allowlist dialog (with a bad line refused), the block-list format dialog and the
// time window applied to the first half of the log's span.
// Widgets are reached by their object names (their member names in MainWindow).
// Usage: ui_shots OUT_PREFIX [LOG|sample] [--base DIR] [--no-geo]
//   DIR: base directory with data/ (default: a fresh one, as on a first start)
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QScreen>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <clocale>
#include <cstdio>

#include "app_cc_ui/list_dialogs.h"
#include "app_cc_ui/main_window.h"
#include "app_cc_ui/translations.h"

using namespace orvenlix;

namespace {
struct LoggingDialogs final : Dialogs {
    QString open_answer;  // the log the open dialog "chooses"
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override {
        return open_answer.isEmpty() ? QStringList() : QStringList{open_answer};
    }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void message(QWidget*, Kind, const QString& title, const QString& text, const QString& details) override {
        std::fprintf(stderr, "[box] %s: %s\n", qPrintable(title), qPrintable(text));
        if (!details.isEmpty()) std::fprintf(stderr, "[details] %s\n", qPrintable(details));
    }
};

// The whole screen under a real X server; the window alone offscreen.
QPixmap shot(QWidget& w) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return w.screen()->grabWindow(0);
    return w.grab();
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    install_chinese_translations(app);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: ui_shots OUT_PREFIX [LOG|sample] [--base DIR]\n");
        return 2;
    }
    const QString prefix = args[1];
    const QString input = args.size() > 2 ? args[2] : QStringLiteral("sample");
    QTemporaryDir tmp;
    MainWindowOptions o;
    const auto dialogs = std::make_shared<LoggingDialogs>();
    o.dialogs = dialogs;
    const int base_at = args.indexOf(QStringLiteral("--base"));
    if (base_at > 0 && base_at + 1 < args.size()) {
        o.base_dir = args[base_at + 1];
    } else {
        o.base_dir = tmp.path();
    }
    if (args.contains(QStringLiteral("--no-geo"))) o.with_geo = false;
    MainWindow w(std::move(o));
    w.show();
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    std::printf("window %dx%d at (%d,%d); least %dx%d; screen %dx%d\n", w.width(), w.height(), w.x(), w.y(),
                w.minimumSizeHint().width(), w.minimumSizeHint().height(), w.screen()->size().width(),
                w.screen()->size().height());
    shot(w).save(prefix + "_start.png");
    // The tables before any analysis: their titles must show whole.
    for (int i : {3, 7}) {
        w.findChild<QTabWidget*>("tabs")->setCurrentIndex(i);
        QApplication::processEvents();
        shot(w).save(QStringLiteral("%1_start_tab%2.png").arg(prefix).arg(i));
    }
    w.findChild<QTabWidget*>("tabs")->setCurrentIndex(0);

    if (input == QLatin1String("sample")) {
        w.on_sample();
    } else {
        dialogs->open_answer = input;
        w.on_load();
    }
    QElapsedTimer t;
    t.start();
    QStringList bar;  // the bar's values as they came, with the time
    while (!(w.analysis_worker()->isFinished() && w.findChild<QPushButton*>("btn_load")->isEnabled()) &&
           t.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString v = QString::number(w.findChild<QProgressBar*>("progress")->value());
        if (bar.isEmpty() || !bar.last().startsWith(v + QLatin1Char('@')))
            bar << v + QLatin1Char('@') + QString::number(t.elapsed());
        QThread::msleep(10);
    }
    std::printf("analysis ended after %lld ms\nbar (percent@ms): %s\nlog pane:\n%s\n", t.elapsed(),
                qPrintable(bar.join(QLatin1Char(' '))), qPrintable(w.findChild<QPlainTextEdit*>("log")->toPlainText()));
    for (int i = 0; i < w.findChild<QTabWidget*>("tabs")->count(); ++i) {
        w.findChild<QTabWidget*>("tabs")->setCurrentIndex(i);
        // Settled before the shot: under an X server, the first tab would otherwise be taken
        // while the bar under it still made room for the hidden progress bar, at the mercy
        // of timing.
        for (int k = 0; k < 10; ++k) {
            QApplication::processEvents();
            QThread::msleep(30);
        }
        const QString file = QStringLiteral("%1_tab%2.png").arg(prefix).arg(i);
        shot(w).save(file);
        std::printf("%s\n", qPrintable(file));
    }
    // A failure box with its details, as the window shows one.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("分析失败"),
                    QStringLiteral("无法读取日志文件：/srv/logs/missing.log\n原因：文件或文件夹不存在。"),
                    QMessageBox::Ok, &w);
    box.setDetailedText(QStringLiteral("cannot open /srv/logs/missing.log: No such file or directory"));
    box.show();
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    shot(w).save(prefix + "_box.png");
    box.grab().save(prefix + "_box_only.png");
    box.hide();

    const auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
    };
    // The allowlist dialog, refusing a bad line.
    w.on_edit_allowlist();
    settle();
    if (auto* d = w.findChild<AllowlistDialog*>()) {
        d->findChild<QPlainTextEdit*>(QStringLiteral("editor"))
            ->setPlainText(QStringLiteral("# 办公网出口\n203.0.113.7\n198.51.100.0/24  # 合作方\n10.0.0.300\n"));
        d->save();
        settle();
        shot(w).save(prefix + "_allowlist.png");
        std::printf("allowlist dialog: %s\n", qPrintable(d->findChild<QLabel*>(QStringLiteral("StatusWarn"))->text()));
        d->reject();
    }
    // The block-list format dialog (answered by a timer).
    QTimer::singleShot(300, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d != &box) {
                shot(w).save(prefix + "_blocklist_dialog.png");
                d->reject();
            }
    });
    QtDialogs().choose_blocklist(&w, BlocklistChoice{BlocklistFormat::cidr, 3});
    // The time window over the first half of the span (the edits hold typed text, offered
    // as "yyyy-MM-dd HH:mm").
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    auto* ed_from = w.findChild<QLineEdit*>("ed_from");
    auto* ed_until = w.findChild<QLineEdit*>("ed_until");
    const QDateTime from = QDateTime::fromString(ed_from->text(), format),
                    until = QDateTime::fromString(ed_until->text(), format);
    ed_until->setText(from.addSecs(from.secsTo(until) / 2).toString(format));
    w.on_apply_window();
    while (!(w.analysis_worker()->isFinished() && w.findChild<QPushButton*>("btn_load")->isEnabled()) &&
           t.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    settle();
    w.findChild<QTabWidget*>("tabs")->setCurrentWidget(w.findChild<QWidget*>("_tab_timeline"));
    settle();
    shot(w).save(prefix + "_window_timeline.png");
    std::printf("after the window:\n%s\n",
                qPrintable(w.findChild<QPlainTextEdit*>("log")->toPlainText().section(QLatin1Char('\n'), -4)));
    return 0;
}
