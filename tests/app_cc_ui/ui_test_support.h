// Doubles and helpers shared by the desktop tests: recorded dialogs, a locator that holds
// an analysis in its location phase, a window over a scratch directory (test_files.h), the
// window's widgets by name and small widget and file readers.
#pragma once

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "app_cc_ui/analyze_worker.h"
#include "app_cc_ui/dialogs.h"
#include "app_cc_ui/elided_label.h"
#include "app_geo/geo_types.h"
#include "app_cc_ui/main_window.h"
#include "test_files.h"

namespace orvenlix::testing {

struct Shown {
    Dialogs::Kind kind;
    QString title;
    QString text;
    QString details;
};

// Answers file dialogs from queues (empty queue: cancelled) and records every message box.
class FakeDialogs final : public Dialogs {
public:
    std::deque<QString> open_answers;  // one answer: paths separated by '|'
    std::deque<QString> save_answers;
    std::vector<Shown> shown;
    QStringList captions;   // captions of the file dialogs, in order
    QStringList proposed;   // proposed names of the save dialogs
    QStringList open_dirs;  // start folders of the open dialogs
    // Answers of the block-list format dialog (empty queue: cancelled).
    std::deque<BlocklistChoice> blocklist_answers;
    // Answers of choose() (empty queue: closed), and the texts it showed.
    std::deque<int> choose_answers;
    QStringList choose_texts;

    QStringList open_files(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
        captions << caption << filter;
        open_dirs << dir;
        const QString answer = pop(open_answers);
        return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('|'));
    }
    QString save_file(QWidget*, const QString& caption, const QString& name, const QString& filter) override {
        captions << caption << filter;
        proposed << name;
        return pop(save_answers);
    }
    void message(QWidget*, Kind kind, const QString& title, const QString& text, const QString& details) override {
        shown.push_back({kind, title, text, details});
    }
    int choose(QWidget*, const QString&, const QString& text, const QStringList& buttons) override {
        choose_texts << text << buttons.join(QLatin1Char('|'));
        if (choose_answers.empty()) return -1;
        const int c = choose_answers.front();
        choose_answers.pop_front();
        return c;
    }
    std::optional<BlocklistChoice> choose_blocklist(QWidget*, const BlocklistChoice&) override {
        if (blocklist_answers.empty()) return std::nullopt;
        const BlocklistChoice c = blocklist_answers.front();
        blocklist_answers.pop_front();
        return c;
    }

private:
    static QString pop(std::deque<QString>& q) {
        if (q.empty()) return {};
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

// The first query reports progress in a loop until the analysis worker stops it (by
// throwing Canceled from the callback) or `release` is set; later queries answer at once
// with nothing known. `fail_with` makes every query throw a GeoError instead.
class HoldingLocator final : public GeoLocator {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::atomic<bool> quiet{false};  // hold without reporting (no chance to cancel)
    QString fail_with;

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        const ProgressCallback& progress = options.progress;
        if (!fail_with.isEmpty()) throw GeoError(fail_with.toStdString());
        if (calls.fetch_add(1) == 0) {
            entered = true;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!release && std::chrono::steady_clock::now() < limit) {
                if (progress && !quiet) progress(0, std::int64_t(ips.size()), "慢速定位中");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return {};
    }
};

// The window's child of type T named `name` (a widget's object name is its member's name);
// ends the test run with the name when there is none, rather than crash on a null.
template <class T>
T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s named \"%s\" under %s", T::staticMetaObject.className(), name,
               qPrintable(parent.objectName().isEmpty() ? QString::fromLatin1(parent.metaObject()->className())
                                                        : parent.objectName()));
    return found;
}

// The one child of type T; ends the test run when there is none or there are several.
template <class T>
T* only(const QObject& parent) {
    const QList<T*> found = parent.findChildren<T*>();
    if (found.size() != 1)
        qFatal("%d children of type %s, one expected", int(found.size()), T::staticMetaObject.className());
    return found.front();
}

// The status line of the database (its object name follows its state).
inline ElidedLabel* status_label(const MainWindow& w) { return only<ElidedLabel>(w); }

// The buttons of these names, in this order.
inline std::vector<QPushButton*> push_buttons(const QObject& parent, std::initializer_list<const char*> names) {
    std::vector<QPushButton*> out;
    for (const char* name : names) out.push_back(child<QPushButton>(parent, name));
    return out;
}

// The filter button, by its text (its object name is the one the style sheet selects).
inline QPushButton* filter_button(const MainWindow& w) {
    QList<QPushButton*> found;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("筛选")) found << b;
    if (found.size() != 1) qFatal("%d filter buttons, one expected", int(found.size()));
    return found.front();
}

// Whether the analysis started last has ended and the window has taken its outcome.
inline bool finished(const MainWindow& w) {
    return w.analysis_worker() && w.analysis_worker()->isFinished() && child<QProgressBar>(w, "progress")->isHidden();
}

// A small log: two sources, three records an hour apart.
inline const QByteArray THREE_LINES =
    "2026-01-02 10:00:00\tBLOCK\tua\t1.2.3.4\tempty_or_short_ua\t/a\t-\n"
    "2026-01-02 11:00:00\tBLOCK\tua\t1.2.3.4\tempty_or_short_ua\t/a\t-\n"
    "2026-01-02 12:00:00\tBLOCK\tiplist\t5.6.7.8\tin_blacklist\t/b\tMozilla/5.0\n";

// A window over a fresh temporary base directory, with recorded dialogs.
struct WindowFixture {
    TempDir dir;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<MainWindow> window;

    explicit WindowFixture(bool with_geo = false, std::shared_ptr<GeoLocator> locator = {},
                           GeoServiceOptions geo_options = {})
        : with_geo_(with_geo), locator_(std::move(locator)), geo_options_(std::move(geo_options)) {
        reopen();
    }

    // Closes the window and opens a new one over the same directory, as a restart does (it
    // reads the data directory's files again).
    void reopen() {
        window.reset();
        MainWindowOptions o;
        o.base_dir = base();
        o.with_geo = with_geo_;
        o.geo_options = geo_options_;
        o.dialogs = dialogs;
        o.locator = locator_;
        o.follow_interval = std::chrono::milliseconds(10);  // 「实时跟踪」 looks often
        window = std::make_unique<MainWindow>(std::move(o));
    }

    // The base directory, and a path under it.
    QString base() const { return QString::fromStdString(dir.path().string()); }
    QString path(const QString& name) const { return QDir(base()).filePath(name); }

    // Writes a file under the base directory and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const {
        const QString p = path(name);
        write_file(p.toStdString(), bytes.toStdString());
        if (!QFile::exists(p)) qFatal("cannot write %s", qPrintable(name));
        return p;
    }

    // Analyses `log` as if it was chosen in the open dialog.
    void load(const QString& log) {
        dialogs->open_answers.push_back(log);
        window->on_load();
    }

    QStringList log_lines() const {
        return child<QPlainTextEdit>(*window, "log")->toPlainText().split(QLatin1Char('\n'));
    }

private:
    bool with_geo_;
    std::shared_ptr<GeoLocator> locator_;
    GeoServiceOptions geo_options_;
};

// A file's bytes; "<missing PATH>" when it cannot be read, so that two missing files
// never compare equal.
inline QByteArray read_all(const QString& path) {
    if (!QFile::exists(path)) return "<missing " + path.toUtf8() + ">";
    return QByteArray::fromStdString(read_file(path.toStdString()));
}

// Value and label texts of the overview cards, in order.
inline std::vector<std::pair<QString, QString>> kpi_cards(const MainWindow& w) {
    std::vector<std::pair<QString, QString>> out;
    const auto* row = child<QHBoxLayout>(w, "kpi_row");
    for (int i = 0; i < row->count(); ++i) {
        QWidget* card = row->itemAt(i)->widget();
        auto* val = card->findChild<QLabel*>(QStringLiteral("KpiVal"));
        auto* lbl = card->findChild<QLabel*>(QStringLiteral("KpiLbl"));
        out.emplace_back(val ? val->text() : QString(), lbl ? lbl->text() : QString());
    }
    return out;
}

// Every row of a table as texts.
inline std::vector<QStringList> table_rows(const ReportTable& t) {
    std::vector<QStringList> rows;
    for (int r = 0; r < t.row_count(); ++r) {
        QStringList row;
        for (int c = 0; c < t.column_count(); ++c) row << t.text(r, c);
        rows.push_back(row);
    }
    return rows;
}

inline QStringList column(const ReportTable& t, int col) {
    QStringList out;
    for (int r = 0; r < t.row_count(); ++r) out << t.text(r, col);
    return out;
}

}  // namespace orvenlix::testing
