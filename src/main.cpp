// The desktop program's entry: one Qt application, one MainWindow, the event loop.
#include <QApplication>

#include <clocale>
#include <cstdio>

#include "dialogs.h"
#include "failure_text.h"
#include "main_window.h"
#include "translations.h"
#include "ui_constants.h"

namespace orvenlix {

// Runs the program; returns the event loop's exit code, or 1 when the window cannot be
// built (for example, the data directory cannot be created).
int run(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication adopts the user's locale for the C library too; numbers the libraries
    // write with printf ("%.1f") keep their decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromUtf8(APP_TITLE));
    install_chinese_translations(app);
    try {
        MainWindow window;
        window.show();
        return QApplication::exec();
    } catch (...) {
        // Said on the terminal and in a box: started from a desktop menu, there is no terminal.
        const FailureText f = describe_current_failure(FailedStep::WriteFile, QString(), "building the window", "orvenlix::run");
        std::fprintf(stderr, "Orvenlix: %s\n%s\n", qPrintable(f.summary), qPrintable(f.details));
        QtDialogs().message(nullptr, Dialogs::Kind::Critical, QStringLiteral("无法启动 Orvenlix"),
                            QStringLiteral("程序旁的 data 文件夹或 IP 库缓存无法使用。\n") + f.summary, f.details);
        return 1;
    }
}

}  // namespace orvenlix

int main(int argc, char** argv) { return orvenlix::run(argc, argv); }
