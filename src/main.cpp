// The desktop program's entry: the command line (--help, --version, --data-dir, logs to
// analyse at start), one Qt application, one MainWindow, the event loop.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app_cc_ui/command_line.h"
#include "app_cc/data_dir.h"
#include "app_cc_ui/dialogs.h"
#include "app_cc_ui/failure_text.h"
#include "app_cc_ui/main_window.h"
#include "app_cc_ui/translations.h"
#include "app_cc_ui/ui_constants.h"
#include "app_cc/version.h"

namespace orvenlix {

namespace {

// The directory of the program, from the kernel (the application's, before it exists).
std::filesystem::path program_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

DataDirChoice data_dir_for(const DesktopArgs& args) {
    return choose_data_dir(args.data_dir, data_dir_env_of_process(program_dir()), is_writable_dir);
}

// --help and --version are answered without a display; a bad option too. Returns the exit
// status then, else -1.
int answer_without_window(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        args.emplace_back(argv[i]);
    }
    bool help = false, version = false;
    for (const std::string& a : args) {
        help = help || a == "--help";
        version = version || a == "--version";
    }
    if (help) {
        // Only this program's options count here: Qt's own are read by QApplication.
        std::vector<std::string> own;
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i] == "--data-dir" && i + 1 < args.size()) own = {args[i], args[i + 1]};
        const DataDirChoice choice = data_dir_for(parse_desktop_args(own));
        std::printf("%s\ndata directory: %s (%s)\n", DESKTOP_USAGE, choice.dir.c_str(),
                    data_dir_source_text(choice.source));
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (version) {
        std::printf("orvenlix %s\n", ORVENLIX_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    return -1;
}

}  // namespace

// Runs the program; returns the event loop's exit code, or 1 when the window cannot be
// built (for example, the data directory cannot be created), or 2 for bad usage.
int run(int argc, char** argv) {
    if (const int status = answer_without_window(argc, argv); status >= 0) return status;
    QApplication app(argc, argv);
    // QApplication adopts the user's locale for the C library too; numbers the libraries
    // write with printf ("%.1f") keep their decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromUtf8(APP_TITLE));
    QApplication::setApplicationVersion(QString::fromUtf8(ORVENLIX_VERSION));
    std::vector<std::string> rest;  // what Qt left of the arguments
    const QStringList qt_args = QCoreApplication::arguments();
    for (int i = 1; i < qt_args.size(); ++i) rest.push_back(qt_args[i].toStdString());
    const DesktopArgs args = parse_desktop_args(rest);
    if (args.error) {
        std::fprintf(stderr, "orvenlix: %s\n%s", args.error->c_str(), DESKTOP_USAGE);
        return 2;
    }
    install_chinese_translations(app);
    const DataDirChoice data_dir = data_dir_for(args);
    try {
        MainWindowOptions options;
        options.data_dir = data_dir;
        options.settings_file = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                                    .filePath(QStringLiteral("orvenlix.ini"));
        for (const std::string& log : args.logs) options.start_logs << QString::fromStdString(log);
        MainWindow window(std::move(options));
        window.show();
        return QApplication::exec();
    } catch (...) {
        // Said on the terminal and in a box: started from a desktop menu, there is no terminal.
        const FailureText f =
            describe_current_failure(FailedStep::WriteFile, QString(), "building the window", "orvenlix::run");
        std::fprintf(stderr, "Orvenlix: %s\n%s\n", qPrintable(f.summary), qPrintable(f.details));
        QtDialogs().message(nullptr, Dialogs::Kind::Critical, QStringLiteral("无法启动 Orvenlix"),
                            QStringLiteral("数据目录 %1 或其中的 IP 库缓存无法使用。\n")
                                    .arg(QString::fromStdString(data_dir.dir.string())) +
                                f.summary,
                            f.details);
        return 1;
    }
}

}  // namespace orvenlix

int main(int argc, char** argv) { return orvenlix::run(argc, argv); }
