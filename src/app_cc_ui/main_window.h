// MainWindow: the desktop program's one window. Owns the geolocation service, the report
// of the last finished analysis and its timeline (never the records), the allowlist and the
// block list's manual additions of the data directory, the analysis, export and update
// workers, and the frame's widgets: the top bar, the filter bar with the time window, the
// tab widget, the progress bar and the log pane. Each of the eight result tabs and the
// timeline tab is a class of its own (tabs/) that owns its widgets; the window builds them,
// wires their signals to its actions and hands them the report to show.
// Threads: everything here runs on the interface thread, which never waits for a worker
// except when the window closes; workers reach the window only through queued signals.
// Throws: the constructor, when the data directory cannot be created or the geolocation
// service cannot be built (std::filesystem::filesystem_error, std::runtime_error).
// Handlers never throw: failures go to the log pane and a message box.
// Widgets are private; tests and tools reach one by its object name, the member's name in
// the window or its tab (the status label and the filter button keep the names the style
// sheet selects).
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app_cc/rules/allowlist.h"
#include "app_cc/report/analysis_report.h"
#include "app_cc_ui/analyze_worker.h"
#include "app_cc/outputs/blocklist.h"
#include "app_cc/data_dir.h"
#include "app_cc_ui/dialogs.h"
#include "app_cc_ui/elided_label.h"
#include "app_cc_ui/follow_worker.h"
#include "app_cc/rules/crawler_dns.h"
#include "app_geo/geo_service.h"
#include "app_cc_ui/progress_log.h"
#include "app_cc_ui/report_table.h"

class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace orvenlix {

class GeoTab;
class HourTab;
class IpTab;
class MethodTab;
class NetTab;
class OverviewTab;
class TypeTab;
class TimelineTab;
class VerdictTab;

// What the window takes from outside; tests replace the parts that touch the world.
struct MainWindowOptions {
    // The base directory; none: the directory of the program (_resolve_base_dir).
    std::optional<QString> base_dir;
    // The data directory; none: "data" under the base directory when one is given, else the
    // choice of choose_data_dir for this process.
    std::optional<DataDirChoice> data_dir;
    // Logs to analyse as one as soon as the window runs (the command line's).
    QStringList start_logs;
    // Whether to build the geolocation service, and its settings.
    bool with_geo = true;
    GeoServiceOptions geo_options;
    // Dialogs and message boxes; null: the Qt ones, parented to the window.
    std::shared_ptr<Dialogs> dialogs;
    // The locator the analysis uses instead of the service (tests); null: the service.
    std::shared_ptr<GeoLocator> locator;
    // The clock, for the HTML report's date; null: the system's.
    std::function<QDateTime()> now;
    // The resolver of the crawler checks ("verify_crawlers" in settings.json); null: the
    // system's.
    std::function<std::unique_ptr<DnsResolver>()> make_resolver;
    // The file the window remembers its size and place, the last folder and the recent
    // logs in (an ini file); none: nothing is remembered (tests, unless they give one).
    std::optional<QString> settings_file;
    // How often 「实时跟踪」 looks at the followed log.
    std::chrono::milliseconds follow_interval{3000};
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowOptions options = {});
    ~MainWindow() override;

    // The block list exported last for the report (the HTML report sums it up), with its
    // format key and path.
    struct ExportedBlocklist {
        Blocklist list;
        std::string format;
        std::string path;
    };

    // ---- what the window holds, for reading --------------------------------------
    // The data directory and why it was chosen.
    const QString& data_directory() const { return data_dir; }
    DataDirSource data_directory_source() const { return data_source; }
    // The geolocation service; null when the window was built without one.
    GeoService* geo_service() const { return geo.get(); }
    // The report of the last finished analysis and what the analysis delivered beside it
    // (the timeline, the time window's counts); null until an analysis ended.
    std::shared_ptr<const AnalysisReport> report() const { return stats; }
    std::shared_ptr<const AnalysisTimes> report_times() const { return times; }
    // The log of the current or last analysis (the first of several); none for the sample.
    const std::optional<QString>& analysed_log() const { return log_path; }
    // The allowlist in force (empty when its file is missing or bad) and, when the file has
    // a bad line, what is wrong with it.
    std::shared_ptr<const Allowlist> allowlist() const { return allow; }
    const QString& allowlist_error() const { return allow_error; }
    // The block list exported last for `report()`; null until one is, and after each analysis.
    std::shared_ptr<const ExportedBlocklist> last_exported_blocklist() const { return exported_blocklist; }
    // The analysis and the update started last (each runs on its own thread); null before
    // the first. Whether an export runs.
    AnalyzeWorker* analysis_worker() const { return worker.get(); }
    UpdateWorker* update_worker() const { return upd.get(); }
    bool exporting() const { return exporter != nullptr; }
    // The follower of the loaded log (「实时跟踪」); null while the log is not followed.
    FollowWorker* follow_worker() const { return follower.get(); }

    // Shows `report` (and `times`, which may be null) in every tab, as at the end of an
    // analysis but without its log lines; for a report made elsewhere.
    void show_report(std::shared_ptr<const AnalysisReport> report, std::shared_ptr<const AnalysisTimes> times);

public slots:
    // The user's actions: the buttons, the filter bar, the tables' context menus.
    void on_load();
    void on_sample();
    void on_update();
    void on_update_cancel();
    // Stops the running analysis (the button beside the progress bar, Esc); the report
    // shown stays.
    void on_cancel_analysis();
    void on_clear_cache();
    void on_export_csv();
    void on_export_json();
    void on_export_blocklist();
    void on_export_html();
    void on_edit_allowlist();
    void on_about();
    // F1: a short help (the log format, the data directory, what each tab shows).
    void on_help();
    // Re-runs the analysis on the time window of the two edits / on every record.
    void on_apply_window();
    void on_clear_window();
    // The IP table's context menu: appends the address to the allowlist / to the manual
    // additions of the block lists.
    void on_add_to_allowlist(const QString& ip);
    void on_add_to_blocklist(const QString& ip);
    void on_apply_filter();
    void on_filter_by_ip(const QString& ip);
    // 「实时跟踪」 switched on (follows the loaded log from its analysis on) or off.
    void on_follow_toggled(bool on);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    // The analysis worker's signals. phase: a RunPhase; the bar moves through the
    // phases in order.
    void _on_progress(qint64 done, qint64 total, const QString& text, int phase);
    void _on_done(std::shared_ptr<orvenlix::AnalysisReport> report, std::shared_ptr<orvenlix::AnalysisTimes> times);
    void _on_failed(const QString& summary, const QString& details);
    // The update worker's signals.
    void _on_upd_progress(qint64 done, qint64 total, const QString& text);
    void _on_upd_done(const QString& path);
    void _on_upd_failed(const QString& text);
    void _on_upd_canceled();
    // The follower's signals: a fresh report of the followed log (the tabs keep the
    // current tab and the IP table's filter, sort and selection), an attack window that
    // opened or closed, a failure (following ends).
    void _on_follow_refreshed(std::shared_ptr<orvenlix::AnalysisReport> report,
                              std::shared_ptr<orvenlix::AnalysisTimes> times);
    void _on_follow_attack(const QString& text, const QString& start, bool opened);
    void _on_follow_failed(const QString& text);

private:
    // Workers are released with deleteLater, so that a signal still queued from a
    // replaced worker never meets a new worker at the same address.
    struct LaterDeleter {
        void operator()(QObject* o) const { o->deleteLater(); }
    };

    // ---- building ------------------------------------------------------------------
    static QString _resolve_base_dir();
    // The frame: the three bars around the tabs, then the connections and the shortcuts.
    void _build_ui();
    // Each bar is built in `parent`, the central widget.
    QFrame* _build_top_bar(QWidget* parent);
    QFrame* _build_filter_bar(QWidget* parent);
    QTabWidget* _build_tabs(QWidget* parent);
    QFrame* _build_bottom_bar(QWidget* parent);
    void _connect_actions();
    void _add_shortcuts();
    // The update row under the shared progress bar and the clear-cache button beside the
    // log pane.
    void _build_update_ui(QHBoxLayout* log_row, QVBoxLayout* bottom);
    // Each tab's page (a class of its own that owns the tab's widgets), wired to the
    // window's actions; _build_tabs adds them in order.
    void _build_overview();
    void _build_geo();
    void _build_method();
    void _build_net();
    void _build_hour();
    void _build_type();
    void _build_verdict();
    void _build_ip();
    void _build_timeline();
    // A new page of type Tab (a ResultTab) whose tables' "filter by IP" reach the IP tab.
    template <class Tab>
    Tab* _add_page();
    // Gives every widget of the window's own bars that a test or a tool reaches from
    // outside its member's name as object name (the tabs name their own widgets).
    void _name_widgets();

    // ---- operations ----------------------------------------------------------------
    void _log(const QString& message);
    void _log_geo_notices();
    void _refresh_offline_status();
    // rerun: the same records again (a time window), which keeps the current tab.
    void _run_analysis(bool sample, bool rerun = false);
    void _show_running(bool running);
    // Reads the database files again when they changed since they were read.
    void _check_database_files();
    // Each tab shows `stats` (and `times`) through its own render.
    // refresh: a new report of the same log (the IP table keeps its filter, sort and
    // selection, the attack-window table its scroll, the newest in view when at its end);
    // otherwise the IP table shows every source, sorted by records.
    void _render_all(bool refresh = false);
    // The steps of a finished analysis after its report is shown.
    void _log_time_counts();
    void _offer_log_span(bool widen = false);
    void _log_analysis_done();
    void _render_overview();
    void _render_geo();
    void _render_method();
    void _render_net();
    void _render_hour();
    void _render_type();
    void _render_verdict();
    void _render_ip();
    // The IP table's rows the filter bar keeps.
    std::vector<std::uint32_t> _filtered_ips() const;
    void _render_timeline(bool refresh = false);
    // Reads the allowlist and the manual additions from the data directory; a bad file is
    // said in the log pane and counts as empty (the block-list export then refuses to run).
    void _load_lists();
    void _end_update();
    // True when a worker signal comes from a worker other than the current one.
    bool _stale(const QObject* current) const;
    void _message(Dialogs::Kind kind, const QString& title, const QString& text);
    // The folder of the analysed log, for the save dialogs; empty for the sample.
    QString _log_folder() const;
    // Runs `job` off the window's thread with the export buttons disabled; then, on the
    // window's thread, `finish` (when given; it may reword both texts), logs `done_log` and
    // shows `done_text`, or shows the failure.
    void _run_export(std::function<void()> job, const QString& path, const QString& done_log, const QString& done_text,
                     std::function<void(QString& done_log, QString& done_text)> finish = {});
    // Enabled only with a report and no export running.
    void _set_exports_enabled(bool on);
    // The analysed inputs of `stats`, for the headers of the block list and the HTML report.
    std::vector<std::string> _inputs() const;
    // The IP table's rows for `kept`, with the allowlist column when the allowlist has entries.
    void _fill_ip_table(std::vector<std::uint32_t> kept);
    // Whether a log name is one the window analyses (drop and open dialog alike).
    static bool _is_log_name(const QString& path);
    // The IP database is missing: said once, in the log pane and the status line.
    void _note_missing_database();
    // The status line's tooltip: its text and the data directory in use.
    void _set_status_tip();
    // Analyses `paths` as one log, after `line` in the log pane (the open dialog, a drop,
    // the command line).
    void _analyse_logs(const QStringList& paths, const QString& line);

    // ---- following the loaded log ---------------------------------------------------
    // 「实时跟踪」 is enabled with a report of one plain log file; otherwise its tooltip
    // says why not.
    void _update_follow_toggle();
    // Starts following the analysed log when the toggle is on and it may (after an analysis).
    void _start_follow();
    // Stops following (the thread is retired, never waited for here) and says `why` in the
    // log pane when it was following; `uncheck`: the toggle goes off too.
    void _stop_follow(const QString& why, bool uncheck);

    // ---- what the window remembers --------------------------------------------------
    // Restores the size and place; reads the last folder and the recent logs.
    void _restore_settings();
    // A set of logs chosen (open dialog, drop, command line, recent list): first in the
    // recent list, its folder the last folder; both written at once.
    void _remember_logs(const QStringList& paths);
    void _fill_recent_menu();

    // ---- state -----------------------------------------------------------------------
    QString base_dir;
    QString data_dir;
    DataDirSource data_source = DataDirSource::beside_program;
    std::unique_ptr<GeoService> geo;
    std::shared_ptr<const AnalysisReport> stats;
    std::shared_ptr<const AnalysisTimes> times;  // beside `stats`
    // The allowlist (data/allowlist.txt) and what is wrong with its file; the manual
    // additions to block lists (data/blocklist_extra.txt).
    std::shared_ptr<const Allowlist> allow = std::make_shared<Allowlist>();
    QString allow_error;
    std::vector<IpNet> block_extra;
    // The time window the analyses run on; none: every record.
    std::optional<TimeWindow> window;
    std::shared_ptr<const ExportedBlocklist> exported_blocklist;
    // The log analysed (the first of log_paths when several were chosen together).
    std::optional<QString> log_path;
    QStringList log_paths;
    std::unique_ptr<AnalyzeWorker, LaterDeleter> worker;
    std::unique_ptr<UpdateWorker, LaterDeleter> upd;
    // Runs one export; null when none runs.
    std::unique_ptr<QThread, LaterDeleter> exporter;
    // Follows the loaded log; null when not following. Followers stopped and not yet ended:
    // the next analysis waits for them (they share the locator).
    std::unique_ptr<FollowWorker, LaterDeleter> follower;
    std::vector<std::unique_ptr<FollowWorker, LaterDeleter>> _retired_followers;

    std::shared_ptr<Dialogs> _dialogs;
    std::shared_ptr<GeoLocator> _locator;
    std::function<QDateTime()> _now;
    std::function<std::unique_ptr<DnsResolver>()> _make_resolver;
    std::chrono::milliseconds _follow_interval;  // how often the followed log is looked at
    BlocklistChoice _block_choice;               // the last choice, offered again
    QString _window_text;                        // "FROM 至 UNTIL" of `window`, as applied
    // Analyses replaced by a newer one: asked to stop, released once they ended. A new
    // analysis waits for them on its own thread, never on the window's.
    std::vector<std::unique_ptr<AnalyzeWorker, LaterDeleter>> _retired;
    std::optional<ProgressLog> _progress_log;  // over `progress` and `log`
    bool _told_missing_database = false;
    bool _fitted_to_screen = false;
    bool _rerun = false;
    std::unique_ptr<QSettings> _settings;  // null: nothing remembered
    QString _last_folder;
    QList<QStringList>
        _recent;  // the recent sets of logs, the latest first  // the running analysis re-runs the shown records

    // ---- frame -------------------------------------------------------------------------
    QPushButton* btn_load = nullptr;
    QPushButton* btn_sample = nullptr;
    QPushButton* btn_update = nullptr;
    QPushButton* btn_export_csv = nullptr;
    QPushButton* btn_export_json = nullptr;
    QPushButton* btn_export_block = nullptr;
    QPushButton* btn_export_html = nullptr;
    QPushButton* btn_allowlist = nullptr;
    QPushButton* btn_about = nullptr;
    QToolButton* btn_recent = nullptr;    // its menu: the recent logs
    ElidedLabel* status_label = nullptr;  // object name "StatusOK" or "StatusWarn"
    QComboBox* cb_type = nullptr;
    QComboBox* cb_scope = nullptr;
    QLineEdit* ed_search = nullptr;
    QPushButton* btn_apply = nullptr;  // object name "Primary"
    QLineEdit* ed_from = nullptr;      // the time window: from (included); typed freely
    QLineEdit* ed_until = nullptr;     // to (excluded)
    QPushButton* btn_window_apply = nullptr;
    QPushButton* btn_window_clear = nullptr;
    QTabWidget* tabs = nullptr;
    // The tabs' pages, in order.
    OverviewTab* _tab_overview = nullptr;
    GeoTab* _tab_geo = nullptr;
    MethodTab* _tab_method = nullptr;
    NetTab* _tab_net = nullptr;
    HourTab* _tab_hour = nullptr;
    TypeTab* _tab_type = nullptr;
    VerdictTab* _tab_verdict = nullptr;
    IpTab* _tab_ip = nullptr;
    TimelineTab* _tab_timeline = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_cancel = nullptr;  // beside `progress`, shown with it
    QPlainTextEdit* log = nullptr;
    QCheckBox* chk_follow = nullptr;  // 「实时跟踪」, beside the log pane
    QLabel* lbl_follow = nullptr;     // what following does now (hidden when not following)

    // ---- the database update's own row (shown while an update runs) and the cache ----
    QWidget* upd_row = nullptr;
    QLabel* upd_label = nullptr;  // the mirror being tried and the bytes received
    QProgressBar* upd_bar = nullptr;
    QPushButton* btn_upd_cancel = nullptr;
    QPushButton* btn_clear_cache = nullptr;
};

}  // namespace orvenlix
