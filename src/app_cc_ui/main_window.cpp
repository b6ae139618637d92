/*
 * The desktop window: it builds its widgets, runs analyses on AnalyzeWorker threads, shows reports
 * in the tabs, writes exports on one background thread, edits the address lists, follows a loaded
 * log with FollowWorker and updates the IP database with UpdateWorker. The shown report lives in
 * `stats` and `times`. A replaced analysis or follower is cancelled, disconnected and kept in
 * `_retired` or `_retired_followers` until it has finished. Every signal handler first drops
 * signals whose sender is not the current thread object (_stale). _run_analysis stops following
 * before a new analysis, and _on_done renders the report and then starts following if it is still
 * asked for. The destructor cancels every thread and waits for each.
 */
#include "app_cc_ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenu>
#include <QSettings>
#include <QToolButton>
#include <QFileInfo>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cassert>
#include <exception>
#include <filesystem>
#include <tuple>
#include <utility>

#include "app_cc_ui/charts.h"
#include "app_cc/engine/engine.h"
#include "app_cc/outputs/exports.h"
#include "app_cc_ui/failure_text.h"
#include "app_geo/geo_cache.h"
#include "app_cc/outputs/html_report.h"
#include "app_cc_ui/list_dialogs.h"
#include "app_cc_ui/report_views.h"
#include "app_cc/run_request.h"
#include "app_cc_ui/tabs/geo_tab.h"
#include "app_cc_ui/tabs/hour_tab.h"
#include "app_cc_ui/tabs/ip_tab.h"
#include "app_cc_ui/tabs/method_tab.h"
#include "app_cc_ui/tabs/net_tab.h"
#include "app_cc_ui/tabs/overview_tab.h"
#include "app_cc_ui/tabs/timeline_tab.h"
#include "app_cc_ui/tabs/type_tab.h"
#include "app_cc_ui/tabs/verdict_tab.h"
#include "app_cc_ui/ui_constants.h"

namespace orvenlix {

namespace {

// Both conversions go through std::string, so the two helpers mirror each other.
std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdString()); }
QString q_path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The colour of a placeholder text (the disabled buttons' text colour).
const QColor PLACEHOLDER_COLOR(0xa8, 0xb0, 0xbe);

// Sets the placeholder colour of the widget it watches whenever the style sheet has set
// its palette again (on polish, and on palette changes it makes later).
class PlaceholderTint final : public QObject {
public:
    // Parented to the widget it watches, so it is deleted together with that widget.
    PlaceholderTint(QColor color, QObject* parent) : QObject(parent), _color(color) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto t = event->type();
        // These are the events on which the style sheet may have reset the palette.
        if (t == QEvent::Polish || t == QEvent::PaletteChange || t == QEvent::StyleChange || t == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            QPalette p = w->palette();
            // setPalette itself raises a PaletteChange; comparing first makes that second pass a
            // no-op instead of setting the palette again.
            if (p.color(QPalette::PlaceholderText) != _color) {
                p.setColor(QPalette::PlaceholderText, _color);
                w->setPalette(p);
            }
        }
        // Returning false lets the widget handle the event as usual.
        return false;
    }

private:
    QColor _color;
};

// The window's size where the screen has room for it.
constexpr int WINDOW_WIDTH = 1366;
constexpr int WINDOW_HEIGHT = 860;

// Used only by the open dialog; dropped files are checked by _is_log_name, which does not accept a
// bare .gz or .zst.
constexpr const char* LOG_FILTER =
    "日志文件 (*.log *.txt *.log.gz *.txt.gz *.gz *.log.zst *.txt.zst *.zst);;所有文件 (*)";

// The same format is used when filling the window edits from the log's span and from a
// double-clicked attack window.
constexpr const char* WINDOW_EDIT_FORMAT = "yyyy-MM-dd HH:mm";

// The minute of a timeline's "YYYY-MM-DD HH:MM"; invalid when it is none. The log's local
// times are wall-clock texts without a zone: they are held as UTC, so that no
// daylight-saving gap or repeat of this machine's zone moves them.
QDateTime log_minute(const std::string& text) {
    // Characters 0–9 are read as the date and 11–15 as the time; a shorter or differently shaped
    // text gives an invalid date or time.
    const QString t = QString::fromStdString(text);
    const QDate d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime m = QTime::fromString(t.mid(11, 5), QStringLiteral("HH:mm"));
    // Holding the time as UTC keeps the minute exactly as written when it is formatted back into
    // the edits.
    return d.isValid() && m.isValid() ? QDateTime(d, m, Qt::UTC) : QDateTime();
}

// "数据目录：PATH（why）" for the about box and the status line's tooltip.
QString data_directory_line(const QString& dir, DataDirSource source) {
    // Stays empty only for a source value outside the four cases.
    const char* why = "";
    switch (source) {
    case DataDirSource::option: why = "命令行 --data-dir 指定"; break;
    case DataDirSource::variable: why = "环境变量 ORVENLIX_DATA_DIR 指定"; break;
    case DataDirSource::beside_program: why = "程序旁"; break;
    case DataDirSource::user_data: why = "用户数据目录"; break;
    }
    return QStringLiteral("数据目录：%1（%2）").arg(dir, QString::fromUtf8(why));
}
}  // namespace

// ---- construction -----------------------------------------------------------------

MainWindow::MainWindow(MainWindowOptions options)
    : _dialogs(options.dialogs ? options.dialogs : std::make_shared<QtDialogs>()),
      _locator(std::move(options.locator)),
      _now(options.now ? std::move(options.now) : [] { return QDateTime::currentDateTime(); }),
      _make_resolver(options.make_resolver ? std::move(options.make_resolver) : [] { return system_resolver(); }),
      _follow_interval(options.follow_interval) {
    // Title, size, drop support and style sheet come first; the widgets built later inherit the
    // style sheet.
    register_worker_types();
    setWindowTitle(QStringLiteral("%1 v%2").arg(APP_TITLE, APP_VERSION));
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setAcceptDrops(true);
    setStyleSheet(QString::fromUtf8(STYLE));

    // An explicit base directory also puts the data directory at base/data, unless a data
    // directory is given directly.
    base_dir = options.base_dir ? *options.base_dir : _resolve_base_dir();
    // Precedence is: the given data directory, then base/data when a base was given, else
    // choose_data_dir with the environment variable and a writability test.
    const DataDirChoice choice =
        options.data_dir ? *options.data_dir
        : options.base_dir
            ? DataDirChoice{fs_path(QDir(base_dir).filePath(QStringLiteral("data"))), DataDirSource::beside_program}
            : choose_data_dir(std::nullopt, data_dir_env_of_process(fs_path(base_dir)), is_writable_dir);
    data_dir = QString::fromStdString(choice.dir.string());
    data_source = choice.source;
    // The throwing overload is used, so a data directory that cannot be created makes construction
    // throw.
    std::filesystem::create_directories(fs_path(data_dir));
    // Without with_geo, `geo` stays null, and the database handlers answer that the geo module is
    // not loaded.
    if (options.with_geo) geo = std::make_unique<GeoService>(fs_path(data_dir), std::move(options.geo_options));

    // The widgets must exist before settings are restored (the recent menu) and before anything is
    // logged (the log pane).
    _build_ui();
    _update_follow_toggle();
    // Without a settings file, nothing is restored or remembered between runs.
    if (options.settings_file) _settings = std::make_unique<QSettings>(*options.settings_file, QSettings::IniFormat);
    _restore_settings();
    _refresh_offline_status();
    _log(QStringLiteral("就绪。请「载入日志」或「载入示例」开始分析。"));
    _log_geo_notices();
    // Lists are loaded after the UI exists so a list error can go to the log pane.
    _load_lists();
    if (!options.start_logs.isEmpty())
        QTimer::singleShot(0, this, [this, logs = options.start_logs] {
            _analyse_logs(logs, QStringLiteral("命令行日志：%1").arg(logs.join(QStringLiteral("、"))));
        });
}

MainWindow::~MainWindow() {
    // Never leave a thread running behind the window: the analyses are asked to stop, the
    // download is abandoned at its next block, and all are waited for.
    if (worker) worker->cancel();
    for (auto& r : _retired) r->cancel();
    if (follower) follower->cancel();
    // The current follower joins the retired ones so that one loop cancels, waits for and deletes
    // all of them.
    if (follower) _retired_followers.push_back(std::move(follower));
    // Every thread was cancelled above before any wait, so they stop at the same time rather than
    // one after another.
    for (auto& f : _retired_followers) {
        f->cancel();
        f->wait();
        delete f.release();
    }
    // The update is abandoned rather than cancelled; it is waited for last.
    if (upd) upd->abandon();
    if (worker) {
        worker->wait();
        delete worker.release();
    }
    for (auto& r : _retired) {
        r->wait();
        delete r.release();
    }
    // An export has no cancel; the window waits for its write to end.
    if (exporter) {
        exporter->wait();
        delete exporter.release();
    }
    if (upd) {
        upd->wait();
        delete upd.release();
    }
}

// Falls back to the working directory when Qt cannot tell where the program lives.
QString MainWindow::_resolve_base_dir() {
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) return QDir(dir).absolutePath();
    return QDir::currentPath();
}

// Top bar, filter bar, tabs and bottom bar are stacked in this order, and the tabs take all extra
// height.
void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_build_top_bar(central));
    root->addWidget(_build_filter_bar(central));
    root->addWidget(_build_tabs(central), 1);
    root->addWidget(_build_bottom_bar(central));
    setCentralWidget(central);
    // Connections and shortcuts are made only after every widget they use exists.
    _connect_actions();
    _add_shortcuts();
    _name_widgets();
}

// The title, the actions and the database's status line.
QFrame* MainWindow::_build_top_bar(QWidget* parent) {
    auto* top = new QFrame(parent);
    top->setObjectName(QStringLiteral("TopBar"));
    auto* tl = new QHBoxLayout(top);
    tl->setContentsMargins(14, 10, 14, 10);
    tl->addWidget(new QLabel(QStringLiteral("<b style=\"font-size:15px;color:#2f6bdd\">%1</b> "
                                            "<span style=\"color:#7a8499\">v%2</span>")
                                 .arg(APP_TITLE, APP_VERSION),
                             top));
    tl->addSpacing(18);
    // Mnemonics in the Chinese manner, the letter in brackets after the text.
    btn_load = new QPushButton(QStringLiteral("载入日志(&O)"), top);
    btn_sample = new QPushButton(QStringLiteral("载入示例(&E)"), top);
    btn_update = new QPushButton(QStringLiteral("更新 IP 库"), top);
    btn_export_csv = new QPushButton(QStringLiteral("导出 IP 表(&T)"), top);
    btn_export_json = new QPushButton(QStringLiteral("导出 JSON(&J)"), top);
    btn_export_block = new QPushButton(QStringLiteral("导出封禁名单(&B)"), top);
    btn_export_html = new QPushButton(QStringLiteral("导出 HTML 报告(&H)"), top);
    btn_allowlist = new QPushButton(QStringLiteral("白名单(&W)"), top);
    btn_about = new QPushButton(QStringLiteral("关于/建议(&A)"), top);
    btn_load->setToolTip(QStringLiteral("载入一个或多个日志文件（Ctrl+O），也可把文件拖入窗口"));
    btn_sample->setToolTip(QStringLiteral("分析内置的 10 条示例（Ctrl+E）"));
    btn_export_csv->setToolTip(QStringLiteral("导出 IP 汇总与误判复核两个 CSV（Ctrl+S）"));
    btn_export_json->setToolTip(QStringLiteral("导出 JSON 分析报告（Ctrl+Shift+S）"));
    btn_export_block->setToolTip(
        QStringLiteral("导出可直接加载的封禁名单（纯文本、nginx、ipset 或 CIDR 汇总）；"
                       "不含运营商 NAT 出口、保留地址与白名单"));
    btn_export_html->setToolTip(QStringLiteral("导出单个 HTML 文件的完整报告，可离线打开、打印"));
    btn_allowlist->setToolTip(QStringLiteral("编辑白名单：其中的地址永远不会列入封禁名单"));
    // The recent logs, as a menu beside the load button.
    btn_recent = new QToolButton(top);
    btn_recent->setText(QStringLiteral("最近"));
    btn_recent->setToolTip(QStringLiteral("最近分析过的日志"));
    btn_recent->setPopupMode(QToolButton::InstantPopup);
    btn_recent->setMenu(new QMenu(btn_recent));
    // Stays disabled until _fill_recent_menu finds remembered logs.
    btn_recent->setEnabled(false);
    tl->addWidget(btn_load);
    tl->addWidget(btn_recent);
    for (auto* b : {btn_sample, btn_update, btn_export_csv, btn_export_json, btn_export_block, btn_export_html,
                    btn_allowlist, btn_about})
        tl->addWidget(b);
    tl->addSpacing(4);
    status_label = new ElidedLabel(QStringLiteral("IP 库：检测中…"), top);
    // _refresh_offline_status switches this name between StatusOK and StatusWarn to change its
    // style.
    status_label->setObjectName(QStringLiteral("StatusOK"));
    status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Takes the room the buttons leave; a long text is cut, with the whole of it as tooltip.
    status_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tl->addWidget(status_label, 1);
    return top;
}

// The detail filter and the time window.
QFrame* MainWindow::_build_filter_bar(QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("TopBar"));
    auto* fl = new QHBoxLayout(bar);
    fl->setContentsMargins(14, 8, 14, 8);
    fl->addWidget(new QLabel(QStringLiteral("类型"), bar));
    cb_type = new QComboBox(bar);
    cb_type->addItem(QString::fromUtf8(FILTER_ALL), QString());  // item data: the type's key
    for (const auto& [key, text] : FILTER_TYPES) cb_type->addItem(QString::fromUtf8(text), QString::fromUtf8(key));
    fl->addWidget(cb_type);
    fl->addWidget(new QLabel(QStringLiteral("归属"), bar));
    cb_scope = new QComboBox(bar);
    cb_scope->addItem(QString::fromUtf8(FILTER_ALL), -1);  // item data: the Scope, -1 for any
    for (const Scope scope : FILTER_SCOPES) {
        const std::string_view label = display_text(scope);
        cb_scope->addItem(QString::fromUtf8(label.data(), int(label.size())), int(scope));
    }
    fl->addWidget(cb_scope);
    auto* search_label = new QLabel(QStringLiteral("搜索IP/URL"), bar);
    fl->addWidget(search_label);
    ed_search = new QLineEdit(bar);
    ed_search->setPlaceholderText(QStringLiteral("输入关键字过滤明细"));
    ed_search->setToolTip(QStringLiteral("Ctrl+F"));
    ed_search->setClearButtonEnabled(true);
    search_label->setBuddy(ed_search);
    fl->addWidget(ed_search, 1);
    btn_apply = new QPushButton(QStringLiteral("筛选"), bar);
    btn_apply->setObjectName(QStringLiteral("Primary"));
    fl->addWidget(btn_apply);
    // The time window: the analysis re-runs on the records from `from` (included) to
    // `until` (excluded).
    fl->addSpacing(16);
    auto* window_label = new QLabel(QStringLiteral("时间窗口"), bar);
    fl->addWidget(window_label);
    // Typed freely ("2026-09-21 10:00", a date alone, seconds); read when applied. Empty
    // until an analysis offers the log's span.
    ed_from = new QLineEdit(bar);
    ed_until = new QLineEdit(bar);
    for (QLineEdit* e : {ed_from, ed_until}) {
        e->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM"));
        // Wide enough for "0000-00-00 00:00" in the edit's font, plus 24 pixels of margin.
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 24);
        e->installEventFilter(new PlaceholderTint(PLACEHOLDER_COLOR, e));
        // Enter in either edit applies the window, just like the button.
        connect(e, &QLineEdit::returnPressed, this, &MainWindow::on_apply_window);
    }
    ed_from->setToolTip(QStringLiteral("起点（含），如 2026-09-21 10:00；空：从头开始"));
    ed_until->setToolTip(QStringLiteral("终点（不含），如 2026-09-21 11:00；空：直到最后"));
    window_label->setBuddy(ed_from);
    fl->addWidget(ed_from);
    fl->addWidget(new QLabel(QStringLiteral("至"), bar));
    fl->addWidget(ed_until);
    btn_window_apply = new QPushButton(QStringLiteral("按窗口分析"), bar);
    btn_window_apply->setToolTip(QStringLiteral("只分析这段时间内的记录（含起点，不含终点），所有标签页随之更新"));
    btn_window_clear = new QPushButton(QStringLiteral("全部时间"), bar);
    btn_window_clear->setToolTip(QStringLiteral("取消时间窗口，重新分析全部记录"));
    // Enabled by _run_analysis only when an analysis runs with a window.
    btn_window_clear->setEnabled(false);
    fl->addWidget(btn_window_apply);
    fl->addWidget(btn_window_clear);
    // The style sheet gives typed text its colour, placeholder included; the placeholder
    // gets a lighter one back, so that an empty field does not look like an active filter.
    ed_search->installEventFilter(new PlaceholderTint(PLACEHOLDER_COLOR, ed_search));
    return bar;
}

// The eight result tabs and the timeline, each built by its _build_….
QTabWidget* MainWindow::_build_tabs(QWidget* parent) {
    // Assigned before the pages are built, because _add_page looks for the stack inside `tabs`.
    tabs = new QTabWidget(parent);
    _build_overview();
    _build_geo();
    _build_method();
    _build_net();
    _build_hour();
    _build_type();
    _build_verdict();
    _build_ip();
    _build_timeline();
    // The order fixes the indices: the overview is index 0, which _on_done selects for a new log,
    // and the timeline is last.
    const std::pair<QWidget*, const char*> pages[] = {
        {_tab_overview, TAB_TITLES[0]}, {_tab_geo, TAB_TITLES[1]},  {_tab_method, TAB_TITLES[2]},
        {_tab_net, TAB_TITLES[3]},      {_tab_hour, TAB_TITLES[4]}, {_tab_type, TAB_TITLES[5]},
        {_tab_verdict, TAB_TITLES[6]},  {_tab_ip, TAB_TITLES[7]},   {_tab_timeline, TIMELINE_TITLE},
    };
    for (const auto& [page, title] : pages) tabs->addTab(page, QString::fromUtf8(title));
    return tabs;
}

// The shared progress bar and the log pane, with the update's row and the cache's button.
QFrame* MainWindow::_build_bottom_bar(QWidget* parent) {
    auto* bottom = new QFrame(parent);
    bottom->setObjectName(QStringLiteral("TopBar"));
    auto* bl = new QVBoxLayout(bottom);
    bl->setContentsMargins(14, 6, 14, 8);
    progress = new QProgressBar(bottom);
    progress->setValue(0);
    // Hidden until _show_running(true).
    progress->hide();
    // The cancel button beside the bar, shown with it.
    btn_cancel = new QPushButton(QStringLiteral("取消分析"), bottom);
    btn_cancel->setToolTip(QStringLiteral("停止正在进行的分析，保留上一次的结果（Esc）"));
    btn_cancel->hide();
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress, 1);
    progress_row->addWidget(btn_cancel);
    bl->addLayout(progress_row);
    log = new QPlainTextEdit(bottom);
    log->setReadOnly(true);
    // The pane keeps between 60 and 90 pixels so the tabs keep the height.
    log->setMaximumHeight(90);
    log->setMinimumHeight(60);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    log->setStyleSheet(QStringLiteral("border:1px solid #e2e6ef;border-radius:6px;background:#fbfcfe;"));
    auto* log_row = new QHBoxLayout;  // the log pane, with 「实时跟踪」 and the cache's button beside it
    log_row->addWidget(log, 1);
    chk_follow = new QCheckBox(QStringLiteral("实时跟踪"), bottom);
    lbl_follow = new QLabel(bottom);
    lbl_follow->hide();
    auto* follow_col = new QVBoxLayout;
    follow_col->addWidget(chk_follow);
    follow_col->addWidget(lbl_follow);
    follow_col->addStretch(1);
    log_row->addLayout(follow_col);
    bl->addLayout(log_row);
    // Everything _log writes goes through _progress_log, so this must be set before the first _log
    // call.
    _progress_log.emplace(progress, log);
    // Adds the clear-cache button to the log row and the update's row under the progress bar.
    _build_update_ui(log_row, bl);
    return bottom;
}

// Each action's button and control to its handler.
void MainWindow::_connect_actions() {
    connect(btn_load, &QPushButton::clicked, this, &MainWindow::on_load);
    connect(btn_sample, &QPushButton::clicked, this, &MainWindow::on_sample);
    connect(btn_update, &QPushButton::clicked, this, &MainWindow::on_update);
    connect(btn_export_csv, &QPushButton::clicked, this, &MainWindow::on_export_csv);
    connect(btn_export_json, &QPushButton::clicked, this, &MainWindow::on_export_json);
    connect(btn_about, &QPushButton::clicked, this, &MainWindow::on_about);
    connect(btn_export_block, &QPushButton::clicked, this, &MainWindow::on_export_blocklist);
    connect(btn_export_html, &QPushButton::clicked, this, &MainWindow::on_export_html);
    connect(btn_allowlist, &QPushButton::clicked, this, &MainWindow::on_edit_allowlist);
    connect(btn_window_apply, &QPushButton::clicked, this, &MainWindow::on_apply_window);
    connect(btn_window_clear, &QPushButton::clicked, this, &MainWindow::on_clear_window);
    connect(btn_apply, &QPushButton::clicked, this, &MainWindow::on_apply_filter);
    connect(btn_cancel, &QPushButton::clicked, this, &MainWindow::on_cancel_analysis);
    connect(chk_follow, &QCheckBox::toggled, this, &MainWindow::on_follow_toggled);
    // A click on the status line starts an update only while the update button is enabled; the
    // label is clickable only when the database is missing.
    connect(status_label, &ElidedLabel::clicked, this, [this] {
        if (btn_update->isEnabled()) btn_update->click();
    });
    // The search re-filters at every keystroke; on_apply_filter does nothing before a report
    // exists.
    connect(ed_search, &QLineEdit::textChanged, this, &MainWindow::on_apply_filter);
    connect(cb_type, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::on_apply_filter);
    connect(cb_scope, qOverload<int>(&QComboBox::currentIndexChanged), this, &MainWindow::on_apply_filter);
}

// Keys for the main actions (each as its button, only while the button is enabled) and for
// the search field.
void MainWindow::_add_shortcuts() {
    // Each key clicks its button only while the button is enabled. Esc therefore works only during
    // an analysis, when btn_cancel is enabled.
    const auto shortcut = [this](const QKeySequence& keys, QPushButton* button) {
        connect(new QShortcut(keys, this), &QShortcut::activated, button, [button] {
            if (button->isEnabled()) button->click();
        });
    };
    shortcut(QKeySequence::Open, btn_load);
    shortcut(QKeySequence(QStringLiteral("Ctrl+E")), btn_sample);
    shortcut(QKeySequence(QStringLiteral("Ctrl+S")), btn_export_csv);
    shortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), btn_export_json);
    shortcut(QKeySequence(Qt::Key_Escape), btn_cancel);
    // The tabs in turn, wherever the focus is (a table keeps Tab for its cells).
    const auto step_tab = [this](const QKeySequence& keys, int step) {
        // Adding the count keeps the index non-negative. For example, with 9 tabs and the first
        // one current, step -1 gives (0 - 1 + 9) % 9 = 8, the timeline.
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this, step] { tabs->setCurrentIndex((tabs->currentIndex() + step + tabs->count()) % tabs->count()); });
    };
    step_tab(QKeySequence(QStringLiteral("Ctrl+PgDown")), 1);
    step_tab(QKeySequence(QStringLiteral("Ctrl+Tab")), 1);
    step_tab(QKeySequence(QStringLiteral("Ctrl+PgUp")), -1);
    step_tab(QKeySequence(QStringLiteral("Ctrl+Shift+Backtab")), -1);
    step_tab(QKeySequence(QStringLiteral("Ctrl+Backtab")), -1);
    // Closing goes through closeEvent, which saves the geometry.
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, &MainWindow::on_help);
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        ed_search->setFocus(Qt::ShortcutFocusReason);
        ed_search->selectAll();
    });
}

void MainWindow::_name_widgets() {
    name_widgets({
        ORVENLIX_NAMED(btn_load),         ORVENLIX_NAMED(btn_sample),       ORVENLIX_NAMED(btn_update),
        ORVENLIX_NAMED(btn_export_csv),   ORVENLIX_NAMED(btn_export_json),  ORVENLIX_NAMED(btn_export_block),
        ORVENLIX_NAMED(btn_export_html),  ORVENLIX_NAMED(btn_allowlist),    ORVENLIX_NAMED(btn_about),
        ORVENLIX_NAMED(btn_recent),       ORVENLIX_NAMED(cb_type),          ORVENLIX_NAMED(cb_scope),
        ORVENLIX_NAMED(ed_search),        ORVENLIX_NAMED(ed_from),          ORVENLIX_NAMED(ed_until),
        ORVENLIX_NAMED(btn_window_apply), ORVENLIX_NAMED(btn_window_clear), ORVENLIX_NAMED(tabs),
        ORVENLIX_NAMED(_tab_overview),    ORVENLIX_NAMED(_tab_geo),         ORVENLIX_NAMED(_tab_method),
        ORVENLIX_NAMED(_tab_net),         ORVENLIX_NAMED(_tab_hour),        ORVENLIX_NAMED(_tab_type),
        ORVENLIX_NAMED(_tab_verdict),     ORVENLIX_NAMED(_tab_ip),          ORVENLIX_NAMED(_tab_timeline),
        ORVENLIX_NAMED(progress),         ORVENLIX_NAMED(btn_cancel),       ORVENLIX_NAMED(log),
        ORVENLIX_NAMED(upd_row),          ORVENLIX_NAMED(upd_label),        ORVENLIX_NAMED(upd_bar),
        ORVENLIX_NAMED(btn_upd_cancel),   ORVENLIX_NAMED(btn_clear_cache),  ORVENLIX_NAMED(chk_follow),
        ORVENLIX_NAMED(lbl_follow),
    });
}

void MainWindow::_log(const QString& message) { _progress_log->line(message); }

// The window is fitted once, on its first show; a restored geometry sets _fitted_to_screen
// beforehand and is kept.
void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_fitted_to_screen) return;
    _fitted_to_screen = true;
    // The whole window on the screen it opens on, where that is smaller than the window.
    const QScreen* s = screen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QRect frame = frameGeometry();
    // The frame's extra width and height are the title bar and borders, which must fit on the
    // screen too.
    const int extra_w = frame.width() - width(), extra_h = frame.height() - height();
    // For example, with 1280×720 available and 30 pixels of frame height, the window shrinks to
    // 1280×690.
    const int w = std::min(width(), avail.width() - extra_w), h = std::min(height(), avail.height() - extra_h);
    // A window that already fits keeps its size and place.
    if (w == width() && h == height()) return;
    // Never smaller than the layout's minimum, even if the screen is smaller still.
    resize(std::max(w, minimumSizeHint().width()), std::max(h, minimumSizeHint().height()));
    move(avail.topLeft());
}

void MainWindow::_refresh_offline_status() {
    if (!geo) {
        status_label->setText(QStringLiteral("IP 库：未安装（仅网段统计）"));
        status_label->setObjectName(QStringLiteral("StatusWarn"));
        _set_status_tip();
        return;
    }
    if (geo->offline_available()) {
        status_label->setText(
            QStringLiteral("IP 库：已加载 %1").arg(QString::fromStdString(geo->offline()->describe())));
        status_label->setObjectName(QStringLiteral("StatusOK"));
    } else {
        status_label->setText(QStringLiteral("IP 库：缺失（点「更新 IP 库」下载）"));
        status_label->setObjectName(QStringLiteral("StatusWarn"));
    }
    // Clickable only while the database is missing, matching the click-to-update connection.
    status_label->set_clickable(!geo->offline_available());
    _set_status_tip();
    // A new object name alone does not restyle a label already on screen.
    status_label->setStyleSheet(QString());
}

void MainWindow::_message(Dialogs::Kind kind, const QString& title, const QString& text) {
    // An empty details string means the box has no disclosure.
    _dialogs->message(this, kind, title, text, QString());
}

// Said once per missing spell; _check_database_files clears the flag when a database loads again.
void MainWindow::_note_missing_database() {
    if (_told_missing_database) return;
    _told_missing_database = true;
    _log(
        QStringLiteral("未安装 IP 库：本次分析不含归属地，所有来源记为「归属未知」。"
                       "点「更新 IP 库」下载后重新分析即可显示归属地。"));
    status_label->setText(QStringLiteral("IP 库：缺失，归属地需要 IP 库（点此或「更新 IP 库」下载）"));
    _set_status_tip();
}

void MainWindow::_set_status_tip() {
    // Rebuilt each time the text changes, so the tooltip always shows the whole text plus the data
    // directory.
    status_label->setToolTip(status_label->text() + QLatin1Char('\n') + data_directory_line(data_dir, data_source));
}

QString MainWindow::_log_folder() const {
    // Empty when there is no log, no report or only the sample; the export dialogs then offer the
    // bare file name.
    if (!log_path || !stats || stats->source == std::optional<std::string>("sample")) return {};
    return QFileInfo(*log_path).absolutePath();
}

bool MainWindow::_is_log_name(const QString& path) {
    // Compared case-insensitively; a bare .gz or .zst is not taken as a log.
    static const char* const ENDINGS[] = {".log", ".txt", ".log.gz", ".txt.gz", ".log.zst", ".txt.zst"};
    for (const char* e : ENDINGS)
        if (path.endsWith(QLatin1String(e), Qt::CaseInsensitive)) return true;
    return false;
}

// ---- loading -----------------------------------------------------------------------

void MainWindow::on_load() {
    // Starts in the loaded log's folder, or else in the last folder remembered.
    const QString start = log_path ? QFileInfo(*log_path).absolutePath() : _last_folder;
    const QStringList paths =
        _dialogs->open_files(this, QStringLiteral("选择防火墙日志"), start, QString::fromUtf8(LOG_FILTER));
    if (paths.isEmpty()) return;
    _analyse_logs(paths, QStringLiteral("已选择日志：%1").arg(paths.join(QStringLiteral("、"))));
}

void MainWindow::_analyse_logs(const QStringList& paths, const QString& line) {
    // The logs are remembered first, so even an analysis that fails leaves them in the recent
    // menu.
    _remember_logs(paths);
    log_path = paths.front();
    log_paths = paths;
    // A new log starts without a time window.
    window.reset();
    _log(line);
    _run_analysis(false);
}

void MainWindow::on_sample() {
    log_path.reset();
    log_paths.clear();
    window.reset();
    _log(QStringLiteral("载入内置示例数据（10 条）。"));
    _run_analysis(true);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any URL is accepted on entry; dropEvent filters by name.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        // A URL that is not a local file gives an empty path and is skipped.
        if (!path.isEmpty() && _is_log_name(path)) paths << path;
    }
    // The drop is not accepted when none of the files looks like a log.
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    _analyse_logs(paths, QStringLiteral("拖入日志：%1").arg(paths.join(QStringLiteral("、"))));
}

// ---- the analysis ------------------------------------------------------------------

bool MainWindow::_stale(const QObject* current) const {
    // Direct calls have no sender and count as current. Only a signal from a thread other than
    // `current` is stale.
    const QObject* from = sender();
    return from != nullptr && from != current;
}

void MainWindow::_run_analysis(bool sample, bool rerun) {
    // Kept for _on_done, which leaves the tab unchanged on a re-run.
    _rerun = rerun;
    // Unchecks the toggle, so _on_done does not resume following after a re-analysis.
    _stop_follow(QStringLiteral("实时跟踪已停止（重新分析）。"), /*uncheck=*/true);
    // A running analysis is asked to stop and retired; the new one waits for it on its own
    // thread, so that the window never does.
    if (worker) {
        worker->cancel();
        // Cuts every connection from the old worker to the window.
        disconnect(worker.get(), nullptr, this, nullptr);
        // A finished worker is deleted at once; a running one waits in `_retired`.
        if (worker->isFinished())
            worker.reset();
        else
            _retired.push_back(std::move(worker));
    }
    _progress_log->restart();
    _show_running(true);
    // The follow toggle is disabled while the analysis runs.
    _update_follow_toggle();
    // A database changed on disk is reloaded before the locator is chosen.
    _check_database_files();
    // An injected locator takes precedence over the geo service.
    GeoLocator* locator = _locator ? _locator.get() : static_cast<GeoLocator*>(geo.get());
    // Without the database the analysis runs without locations, as the console does
    // without --geo: every source is 归属未知.
    if (!_locator && geo && !geo->offline_available()) {
        locator = nullptr;
        _note_missing_database();
    }
    QStringList paths;
    // The loaded list is used only when it starts with log_path; otherwise that single path is
    // analysed. The sample gets no paths.
    if (!sample && log_path)
        paths = !log_paths.isEmpty() && log_paths.front() == *log_path ? log_paths : QStringList{*log_path};
    worker.reset(new AnalyzeWorker(paths, locator, sample));
    if (window) worker->set_window(*window);
    btn_window_clear->setEnabled(window.has_value());
    std::vector<QThread*> before;
    for (const auto& r : _retired) before.push_back(r.get());
    for (const auto& f : _retired_followers) before.push_back(f.get());
    // Retired followers are included because a follower's locator must not be used by another
    // thread at the same time.
    worker->wait_first(std::move(before));
    connect(worker.get(), &AnalyzeWorker::progress, this, &MainWindow::_on_progress);
    connect(worker.get(), &AnalyzeWorker::done, this, &MainWindow::_on_done);
    connect(worker.get(), &AnalyzeWorker::failed, this, &MainWindow::_on_failed);
    worker->start();
}

void MainWindow::_on_progress(qint64 done, qint64 total, const QString& text, int phase) {
    if (_stale(worker.get())) return;
    _progress_log->report(done, total, text, phase);
}

void MainWindow::_on_done(std::shared_ptr<AnalysisReport> report, std::shared_ptr<AnalysisTimes> times_) {
    // A null report is ignored like a stale one.
    if (_stale(worker.get()) || !report) return;
    // The new analysis waited for these before working, so they have finished and can be deleted.
    for (auto& r : _retired) r.reset();
    _retired.clear();
    _retired_followers.clear();  // the analysis waited for them
    // Any lines still buffered in the progress log are written first.
    _progress_log->flush();
    progress->setValue(100);
    _show_running(false);
    // The replaced report goes once nothing shows it any more (its tables are refilled).
    show_report(std::move(report), times_ ? std::move(times_) : std::make_shared<AnalysisTimes>());
    _log_geo_notices();
    _log_time_counts();
    // The log's span fills the edits only without a window, so a window the user applied stays in
    // the edits.
    if (!window) _offer_log_span();
    _log_analysis_done();
    // A new log opens on the overview; a re-run of the same records (time window) stays.
    if (!_rerun) tabs->setCurrentIndex(0);
    _update_follow_toggle();
    // Follows again only if the toggle is still checked; a re-analysis unchecked it.
    _start_follow();
}

// What the time window left out, or the records without a readable time.
void MainWindow::_log_time_counts() {
    // With a window both counts are logged; without one, only a non-zero unreadable count is.
    if (times->windowed)
        _log(QStringLiteral("时间窗口 %1（含起点，不含终点）：窗口外 %2 条、时间无法识别 %3 条未分析。")
                 .arg(_window_text)
                 .arg(times->outside_window)
                 .arg(times->unreadable));
    else if (times->unreadable > 0)
        _log(QStringLiteral("时间线：%1 条记录的时间无法识别，未计入时间线。").arg(times->unreadable));
}

// The time window's edits offer the log's whole span (its first and last readable minute),
// to be narrowed. `widen` (the followed log grew): an edit the user typed into keeps its text.
void MainWindow::_offer_log_span(bool widen) {
    const auto& minutes = times->timeline.minutes;
    const QDateTime from = minutes.empty() ? QDateTime() : log_minute(minutes.front().minute);
    const QDateTime last = minutes.empty() ? QDateTime() : log_minute(minutes.back().minute);
    const QString format = QString::fromLatin1(WINDOW_EDIT_FORMAT);
    // Without a readable first and last minute the edits keep their text.
    if (!from.isValid() || !last.isValid()) return;
    // setText clears isModified, so only text the user typed survives a widening.
    if (!widen || !ed_from->isModified()) ed_from->setText(from.toString(format));
    // The end is exclusive, so it is one minute after the last: a last minute of 10:41 gives
    // 10:42, which keeps 10:41 in the window.
    if (!widen || !ed_until->isModified()) ed_until->setText(last.addSecs(60).toString(format));
}

// The analysis's closing line: counts and sources. One log names its path and line
// numbers; several list their paths and "PATH:LINE"s.
void MainWindow::_log_analysis_done() {
    QStringList sources;
    // Several logs list each source; a single log has only `source`.
    if (stats->sources)
        for (const std::string& s : *stats->sources) sources << QString::fromStdString(s);
    else
        sources << QString::fromStdString(stats->source.value_or(std::string()));
    // errors holds one log's line numbers and error_places holds several logs' "PATH:LINE"s;
    // neither means no failed lines.
    const qint64 failed_lines = stats->errors         ? qint64(stats->errors->size())
                                : stats->error_places ? qint64(stats->error_places->size())
                                                      : 0;
    _log(QStringLiteral("分析完成：%1 条记录 / %2 个独立 IP；解析失败 %3 行。来源：%4")
             .arg(stats->total)
             .arg(stats->unique_ips)
             .arg(failed_lines)
             .arg(sources.join(QStringLiteral("、"))));
    // Every line that failed is one too long to hold: say where they are.
    QStringList places;
    if (stats->errors)
        for (const std::int64_t line : *stats->errors) places << QString::number(line);
    else if (stats->error_places)
        for (const std::string& place : *stats->error_places) places << QString::fromStdString(place);
    // Shifting by 20 converts the default line limit from bytes to whole MiB, rounding down.
    if (!places.isEmpty())
        _log(QStringLiteral("超过 %1 MiB 的行未分析（行号）：%2")
                 .arg(EngineOptions().max_line_bytes >> 20)
                 .arg(places.join(QStringLiteral("、"))));
}

// The progress bar and its cancel button are shown while an analysis runs; the load
// buttons wait for its end (a dropped log still replaces the running analysis).
void MainWindow::_show_running(bool running) {
    progress->setVisible(running);
    btn_cancel->setVisible(running);
    btn_cancel->setEnabled(running);
    btn_load->setEnabled(!running);
    btn_sample->setEnabled(!running);
    // Recent logs open only when idle and when there are some.
    btn_recent->setEnabled(!running && !_recent.isEmpty());
}

void MainWindow::on_cancel_analysis() {
    // Nothing to cancel without a worker, when it has finished, or when the bar is already hidden.
    if (!worker || worker->isFinished() || progress->isHidden()) return;
    // Retired as a replaced analysis is: it stops at its next report, and its signals no
    // longer reach the window. The report shown stays.
    worker->cancel();
    disconnect(worker.get(), nullptr, this, nullptr);
    // Waited for by the next analysis or by the destructor.
    _retired.push_back(std::move(worker));
    _show_running(false);
    _update_follow_toggle();
    _log(stats ? QStringLiteral("已取消分析，仍显示上一次的结果。") : QStringLiteral("已取消分析。"));
}

// The database files as they are now: a database copied into the data directory (or
// replaced, or removed) since it was read is read again before the analysis uses it.
void MainWindow::_check_database_files() {
    // Nothing is checked without the geo service, or while an update runs.
    if (!geo || (upd && upd->isRunning())) return;
    // An unchanged database is left as it is.
    if (geo->offline()->current()) return;
    const bool available = geo->reload_offline();
    _refresh_offline_status();
    const std::string& damage = geo->offline()->damage();
    // Three outcomes: loaded again, present but unusable (damage names why), or removed.
    if (available) {
        // A database that loads again allows the missing-database note to be given again later.
        _told_missing_database = false;
        _log(QStringLiteral("IP 库文件已变化，已重新载入：%1").arg(QString::fromStdString(geo->offline()->describe())));
    } else if (!damage.empty()) {
        _log(QStringLiteral("IP 库文件已变化，但无法使用：") + QString::fromStdString(damage));
    } else {
        _log(QStringLiteral("IP 库文件已移除。"));
    }
}

void MainWindow::_on_failed(const QString& summary, const QString& details) {
    if (_stale(worker.get())) return;
    _retired.clear();
    _show_running(false);
    _update_follow_toggle();
    _log(QStringLiteral("分析失败：") + summary);
    // The summary is shown in the box and the details in its disclosure.
    _dialogs->message(this, Dialogs::Kind::Critical, QStringLiteral("分析失败"), summary, details);
}

// Type and scope go back to "all", so only the address filters. Their change signals may already
// re-filter; the final call covers the case where nothing changed.
void MainWindow::on_filter_by_ip(const QString& ip) {
    cb_type->setCurrentIndex(0);
    cb_scope->setCurrentIndex(0);
    ed_search->setText(ip);
    tabs->setCurrentWidget(_tab_ip);
    on_apply_filter();
}

// ---- filter, exports, about --------------------------------------------------------

void MainWindow::on_apply_filter() {
    if (!stats) return;
    _fill_ip_table(_filtered_ips());
}

std::vector<std::uint32_t> MainWindow::_filtered_ips() const {
    // -1 is the "all" item's data and means no scope filter.
    const int scope = cb_scope->currentData().toInt();
    return filter_ips(*stats, cb_type->currentData().toString().toStdString(),
                      scope < 0 ? std::nullopt : std::optional(static_cast<Scope>(scope)), ed_search->text());
}

void MainWindow::_fill_ip_table(std::vector<std::uint32_t> kept) { _tab_ip->render(stats, std::move(kept), allow); }

void MainWindow::on_export_csv() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    // One export at a time; the handler checks as well as the disabled buttons, since shortcuts
    // also reach it.
    if (exporter) return;
    const QString folder = _log_folder();
    const QString name = QStringLiteral("cc_ip_summary.csv");
    const QString path =
        _dialogs->save_file(this, QStringLiteral("导出 IP 汇总 CSV"),
                            folder.isEmpty() ? name : QDir(folder).filePath(name), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    // The review CSV's path is derived from the chosen one and written next to it.
    const auto review = review_csv_path(fs_path(path));
    // The job holds its own pointer to the report, so a follow refresh replacing `stats` does not
    // change what is written.
    _run_export([report = stats, target = fs_path(path), review] { export_csv_pair(*report, target, review); }, path,
                QStringLiteral("已导出：") + path + QStringLiteral(" 与 ") + q_path(review),
                QStringLiteral("已导出 IP 汇总与误判复核两个 CSV。"));
}

// One export at a time: the buttons wait while one is written. (Before any analysis they
// answer that there is no report yet.)
void MainWindow::_set_exports_enabled(bool on) {
    // Enabled only when asked and no export is running.
    for (QPushButton* b : {btn_export_csv, btn_export_json, btn_export_block, btn_export_html})
        b->setEnabled(on && !exporter);
}

void MainWindow::_run_export(std::function<void()> job, const QString& path, const QString& done_log_,
                             const QString& done_text_, std::function<void(QString&, QString&)> finish) {
    assert(!exporter);
    for (QPushButton* b : {btn_export_csv, btn_export_json, btn_export_block, btn_export_html}) b->setEnabled(false);
    // Written on the export thread and read in the finished handler, after the thread has ended.
    auto failure = std::make_shared<std::optional<FailureText>>();
    exporter.reset(QThread::create([job = std::move(job), failure, path] {
        try {
            job();
        } catch (...) {
            *failure =
                describe_current_failure(FailedStep::WriteFile, path, "export", "orvenlix::MainWindow::_run_export");
        }
    }));
    QThread* thread = exporter.get();
    // The lambda runs on the window's thread, since the window is the connection's context.
    connect(thread, &QThread::finished, this, [this, thread, failure, done_log_, done_text_, finish] {
        // Ignores the end of a thread that is no longer the current export.
        if (exporter.get() != thread) return;
        exporter.reset();
        _set_exports_enabled(true);
        if (*failure) {
            _dialogs->message(this, Dialogs::Kind::Critical, QStringLiteral("导出失败"), (*failure)->summary,
                              (*failure)->details);
            return;
        }
        QString done_log = done_log_, done_text = done_text_;
        // `finish` lets a caller build its texts from the job's results, as the block-list export
        // does.
        if (finish) finish(done_log, done_text);
        _log(done_log);
        _message(Dialogs::Kind::Information, QStringLiteral("完成"), done_text);
    });
    thread->start();
}

void MainWindow::on_export_json() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    if (exporter) return;
    const QString folder = _log_folder();
    const QString name = QStringLiteral("cc_analysis.json");
    const QString path =
        _dialogs->save_file(this, QStringLiteral("导出 JSON"), folder.isEmpty() ? name : QDir(folder).filePath(name),
                            QStringLiteral("JSON (*.json)"));
    if (path.isEmpty()) return;
    // Errors are left out of the JSON export.
    _run_export([report = stats, target = fs_path(path)] { export_json(*report, target, /*with_errors=*/false); }, path,
                QStringLiteral("已导出：%1").arg(path), QStringLiteral("已导出 JSON 分析报告。"));
}

void MainWindow::on_about() {
    const QStringList lines = {
        QStringLiteral("%1 v%2").arg(APP_TITLE, APP_VERSION),
        QString(),
        QStringLiteral("完全离线运行的 Orvenlix。"),
        QStringLiteral("归属地基于 ip2region 离线库（可「更新 IP 库」刷新）。"),
        QString(),
        QStringLiteral("防护建议："),
        QStringLiteral(
            "1) 境外云/托管（Google Cloud、AWS、滥用段）是主要攻击源，可对数据中心 ASN 段做地理限速而非全封。"),
        QStringLiteral("2) 国内运营商 NAT 出口 IP 命中黑名单时，避免 /32 硬封（连带误伤），改用速率限制 + 行为识别。"),
        QStringLiteral("3) 挑战验证洪水（CC 洪水）应启用前端挑战 + 后端限额，并对空/短 UA 做人机验证而非直接放行。"),
        QString(),
        data_directory_line(data_dir, data_source),
    };
    _message(Dialogs::Kind::Information, QStringLiteral("关于 / 防护建议"), lines.join(QLatin1Char('\n')));
}

// The data directory is shown with native separators and HTML-escaped, because the box renders
// rich text.
void MainWindow::on_help() {
    const QString text =
        QStringLiteral(
            "<b>日志格式</b><br>"
            "每行一条拦截记录，以 Tab 分隔：时间（2026-09-21 10:00:00）、动作（BLOCK）、类型（iplist / ua / "
            "challenge）、来源 IP、原因、URL、User-Agent。可一次选择多个文件（含 .gz、.zst 压缩与轮转日志），"
            "也可把文件拖入窗口。<br><br>"
            "<b>数据目录</b><br>%1<br>"
            "IP 库（ip2region_v4.xdb）、归属缓存、白名单（allowlist.txt）与封禁名单的手工添加都在这里；"
            "无法联网时可把下载好的 ip2region_v4.xdb 复制到此目录，下次分析时自动载入。<br><br>"
            "<b>各标签页</b><br>"
            "概览：关键数字与分析结论。归属地：境内外分布、省份、国家与运营商。攻击方式：攻击手法与被攻击的路径。"
            "网段统计：最集中的 /16 与 /24 网段。攻击时段：每小时的拦截次数。拦截类型：类型与原因。"
            "判定与误判：判定分布与需要复核的来源。IP 明细：每个来源一行，可筛选、右键加入白名单或封禁名单。"
            "时间线：每分钟的拦截次数与攻击窗口。<br><br>"
            "<b>快捷键</b><br>"
            "Ctrl+O 载入日志　Ctrl+E 载入示例　Esc 取消分析　Ctrl+F 搜索　Ctrl+S / Ctrl+Shift+S 导出 CSV / JSON　"
            "Ctrl+Tab、Ctrl+PgUp / PgDn 切换标签页　Ctrl+Q 退出")
            .arg(data_directory_line(QDir::toNativeSeparators(data_dir), data_source).toHtmlEscaped());
    _message(Dialogs::Kind::Information, QStringLiteral("帮助"), text);
}

// ---- block lists, the allowlist, the HTML report ----------------------------------

namespace {

// The log line and the box text of a finished block-list export: what was listed, what was
// left out and why, and what became of the manual additions.
std::pair<QString, QString> blocklist_export_texts(const Blocklist& b, const std::string& key, const QString& path,
                                                   bool nat_unchecked) {
    const QString left =
        QStringLiteral("未列入：运营商 NAT 出口 %1 个、保留/内网地址 %2 个、白名单 %3 个、已验证爬虫 %4 个")
            .arg(b.left_nat)
            .arg(b.left_reserved)
            .arg(b.left_allowed)
            .arg(b.left_crawler);
    QString log_line = QStringLiteral("已导出封禁名单（%1）：%2 —— %3 条（%4 个确认攻击地址）；%5")
                           .arg(QString::fromStdString(key), path)
                           .arg(b.entries.size())
                           .arg(b.listed_addresses)
                           .arg(left);
    QString text = QStringLiteral("已导出封禁名单：%1 条。\n%2。").arg(b.entries.size()).arg(left);
    // The manual-additions sentence appears only when at least one manual entry was counted.
    if (b.extra_listed + b.extra_left_nat + b.extra_left_reserved + b.extra_left_allowed > 0) {
        const QString extra =
            QStringLiteral("手工添加：列入 %1 个；因含运营商 NAT 出口未列入 %2 个、保留地址 %3 个、在白名单中 %4 个")
                .arg(b.extra_listed)
                .arg(b.extra_left_nat)
                .arg(b.extra_left_reserved)
                .arg(b.extra_left_allowed);
        log_line += QStringLiteral("；") + extra;
        text += QStringLiteral("\n") + extra + QStringLiteral("。");
    }
    // The sources named: in the log pane all of them, in the box the first few.
    auto names = [](const std::vector<NamedSource>& v, std::size_t most) {
        return QString::fromStdString(named_sources(v, most));
    };
    const std::pair<const std::vector<NamedSource>*, QString> named[] = {
        {&b.nat_exits, QStringLiteral("运营商 NAT 出口（未列入）")},
        {&b.verified_crawlers, QStringLiteral("已验证爬虫（未列入）")},
        {&b.spoofed_crawlers, QStringLiteral("伪装爬虫（已列入，强攻击信号）")},
        {&b.unverified_crawlers, QStringLiteral("待核实爬虫（已列入，请复核）")},
    };
    for (const auto& [list, title] : named) {
        if (list->empty()) continue;
        // The log gets every name (SIZE_MAX); the box only the first 5.
        log_line += QStringLiteral("\n%1：%2").arg(title, names(*list, SIZE_MAX));
        text += QStringLiteral("\n%1：%2").arg(title, names(*list, 5));
    }
    if (nat_unchecked) {
        const QString warn =
            QStringLiteral("注意：没有 IP 库，未检查运营商 NAT 出口，名单可能含 NAT 出口（文件首行已注明）。");
        log_line += QStringLiteral("\n") + warn;
        text += QStringLiteral("\n") + warn;
    }
    return {log_line, text};
}

}  // namespace

std::vector<std::string> MainWindow::_inputs() const {
    // No report means no inputs.
    return stats ? report_inputs(*stats) : std::vector<std::string>{};
}

// A broken allowlist is replaced by an empty one and described in allow_error. While that is set,
// block-list exports and additions to the allowlist are refused.
void MainWindow::_load_lists() {
    const std::filesystem::path dir = fs_path(data_dir);
    allow_error.clear();
    try {
        allow =
            std::make_shared<const Allowlist>(Allowlist::parse(read_list_file(dir / ALLOWLIST_FILE), ALLOWLIST_FILE));
    } catch (const AllowlistError& e) {
        allow = std::make_shared<const Allowlist>();
        allow_error = QStringLiteral("白名单 %1 第 %2 行不是 IP 地址或 CIDR 网段，白名单未生效；请点「白名单」改正。")
                          .arg(QString::fromUtf8(ALLOWLIST_FILE))
                          .arg(e.line());
    } catch (const std::exception& e) {
        allow = std::make_shared<const Allowlist>();
        allow_error =
            QStringLiteral("无法读取白名单 %1：%2").arg(q_path(dir / ALLOWLIST_FILE), QString::fromLocal8Bit(e.what()));
    }
    if (!allow_error.isEmpty()) _log(allow_error);
    try {
        // The manual block list is read with the allowlist parser; only its entries are kept.
        block_extra = Allowlist::parse(read_list_file(dir / BLOCKLIST_EXTRA_FILE), BLOCKLIST_EXTRA_FILE).entries();
    } catch (const std::exception& e) {
        // A bad manual list is dropped whole, and the export then goes on without it.
        block_extra.clear();
        _log(QStringLiteral("封禁名单的手工添加 %1 无法使用（%2），导出时不含手工添加的地址。")
                 .arg(QString::fromUtf8(BLOCKLIST_EXTRA_FILE), QString::fromUtf8(e.what())));
    }
}

void MainWindow::on_edit_allowlist() {
    // Deleted when closed; open() shows it window-modal and returns at once.
    auto* dialog = new AllowlistDialog(fs_path(data_dir) / ALLOWLIST_FILE, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // After a save, the lists are read again and the IP table is re-filtered so that its marks
    // follow.
    connect(dialog, &QDialog::accepted, this, [this] {
        _load_lists();
        _log(QStringLiteral("白名单已保存：%1 条。").arg(allow->entries().size()));
        if (stats) on_apply_filter();
    });
    dialog->open();
}

void MainWindow::on_add_to_allowlist(const QString& ip) {
    // While the allowlist has a bad line, nothing is appended to it.
    if (!allow_error.isEmpty()) {
        _message(Dialogs::Kind::Warning, QStringLiteral("白名单有误"), allow_error);
        return;
    }
    // An address already covered by the allowlist is not written again.
    if (allow->contains(ip.toStdString())) {
        _log(QStringLiteral("%1 已在白名单中。").arg(ip));
        return;
    }
    try {
        append_list_line(fs_path(data_dir) / ALLOWLIST_FILE, ip.toStdString());
    } catch (...) {
        const FailureText f = describe_current_failure(FailedStep::WriteFile, QDir(data_dir).filePath(ALLOWLIST_FILE),
                                                       "allowlist", "orvenlix::MainWindow::on_add_to_allowlist");
        _dialogs->message(this, Dialogs::Kind::Critical, QStringLiteral("无法加入白名单"), f.summary, f.details);
        return;
    }
    _load_lists();
    _log(QStringLiteral("已加入白名单：%1（导出封禁名单时不再列入）。").arg(ip));
    if (stats) on_apply_filter();
}

void MainWindow::on_add_to_blocklist(const QString& ip) {
    // parse_net accepts a single address or a network.
    const auto net = parse_net(ip.toStdString());
    if (!net) {
        _message(Dialogs::Kind::Warning, QStringLiteral("无法加入封禁名单"),
                 QStringLiteral("“%1”不是 IP 地址。").arg(ip));
        return;
    }
    // The prefix and the canonical text are compared, so two spellings of one network count as the
    // same entry.
    const bool known = std::any_of(block_extra.begin(), block_extra.end(), [&](const IpNet& e) {
        return e.prefix == net->prefix && net_text(e) == net_text(*net);
    });
    if (known) {
        _log(QStringLiteral("%1 已在封禁名单的手工添加中。").arg(ip));
        return;
    }
    try {
        // The canonical text is written, not the text as typed.
        append_list_line(fs_path(data_dir) / BLOCKLIST_EXTRA_FILE, net_text(*net));
    } catch (...) {
        const FailureText f =
            describe_current_failure(FailedStep::WriteFile, QDir(data_dir).filePath(BLOCKLIST_EXTRA_FILE), "block list",
                                     "orvenlix::MainWindow::on_add_to_blocklist");
        _dialogs->message(this, Dialogs::Kind::Critical, QStringLiteral("无法加入封禁名单"), f.summary, f.details);
        return;
    }
    _load_lists();
    _log(QStringLiteral("已加入封禁名单（手工添加）：%1，下次「导出封禁名单」时一并导出。").arg(ip));
    // Said at once, and again by the export, which leaves such an address out.
    bool nat = false;
    // The NAT flag comes from the shown report's entry for that address.
    if (stats)
        for (const auto& [addr, s] : stats->ip_stats)
            if (s.nat_risk && addr == ip.toStdString()) nat = true;
    if (nat)
        _log(QStringLiteral("注意：%1 是运营商 NAT 出口，按 /32 封禁会连带误伤其后的真实用户，导出时不会列入。")
                 .arg(ip));
    else if (allow->overlaps(*net))
        _log(QStringLiteral("注意：%1 在白名单中，导出时不会列入。").arg(ip));
}

void MainWindow::on_export_blocklist() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    if (exporter) return;
    // The export is refused while the allowlist cannot be read or parsed.
    if (!allow_error.isEmpty()) {
        // Without its allowlist a list could block addresses the operator meant to spare.
        _message(Dialogs::Kind::Warning, QStringLiteral("白名单有误"), allow_error);
        return;
    }
    // The list locates its sources through the data directory, analysed with locations or
    // not. Without the database the NAT exits are known only when the cache holds every
    // source; else the operator chooses the update or an explicit list without the check.
    GeoLocator* locator = _locator ? _locator.get() : static_cast<GeoLocator*>(geo.get());
    std::shared_ptr<const std::vector<ListSource>> judged;
    bool nat_unchecked = false;
    // Without a database, an attempt is made to judge the sources from the cache alone. A failure
    // leaves `judged` empty and leads to the choice below.
    if (!locator || (!_locator && !geo->offline_available())) {
        try {
            if (locator) judged = std::make_shared<const std::vector<ListSource>>(judge_list_sources(*stats, locator));
        } catch (const std::exception&) {}
        if (!judged) {
            // The choices are 0 update, 1 export without the NAT check, 2 cancel.
            const int c = _dialogs->choose(
                this, QStringLiteral("没有 IP 库"),
                QStringLiteral("没有 IP 库就无法识别运营商 NAT 出口：封禁 NAT 出口会连带封掉其后的所有用户。\n"
                               "请先「更新 IP 库」，或把 ip2region_v4.xdb 复制到 %1。")
                    .arg(QDir::toNativeSeparators(data_dir)),
                {QStringLiteral("更新 IP 库"), QStringLiteral("仍然导出（不检查 NAT 出口）"), QStringLiteral("取消")});
            // Choosing the update starts it and ends this export; only choice 1 goes on.
            if (c == 0) on_update();
            if (c != 1) return;
            judged = std::make_shared<const std::vector<ListSource>>(judge_list_sources(*stats, nullptr));
            nat_unchecked = true;
            _log(QStringLiteral("注意：没有 IP 库，本次导出的封禁名单未检查运营商 NAT 出口。"));
        }
    }
    // Remembered, so the next export's dialog offers the same format.
    const auto choice = _dialogs->choose_blocklist(this, _block_choice);
    if (!choice) return;
    _block_choice = *choice;
    // The chosen format's texts give the default file name.
    const auto& texts = *std::find_if(BLOCKLIST_FORMAT_TEXTS.begin(), BLOCKLIST_FORMAT_TEXTS.end(),
                                      [&](const auto& t) { return t.format == choice->format; });
    const QString folder = _log_folder();
    const QString name = QString::fromUtf8(texts.file_name);
    const QString path =
        _dialogs->save_file(this, QStringLiteral("导出封禁名单"), folder.isEmpty() ? name : QDir(folder).filePath(name),
                            QStringLiteral("封禁名单 (*.txt *.conf *.ipset);;所有文件 (*)"));
    if (path.isEmpty()) return;
    BlocklistOptions options;
    options.format = choice->format;
    options.cidr_min = choice->cidr_min;
    options.inputs = _inputs();
    options.extra = block_extra;
    options.nat_unchecked = nat_unchecked;
    // Crawler claims the database cannot settle are checked by reverse DNS when the settings
    // ask for it (on the export's thread, within the check's time limits).
    std::shared_ptr<DnsResolver> resolver;
    // The reverse-DNS check runs only when the data directory's settings enable it.
    if (load_flag_setting(fs_path(data_dir), "verify_crawlers")) resolver = _make_resolver();
    // Shared between the export thread, which fills it, and the finish step, which reads it.
    auto dns_summary = std::make_shared<std::optional<CrawlerDnsSummary>>();
    auto result = std::make_shared<Blocklist>();
    const std::string key(blocklist_format_key(choice->format));
    _run_export(
        [report = stats, allow_ = allow, options, target = fs_path(path), result, judged, locator, resolver,
         dns_summary, dns_cache = fs_path(data_dir) / CRAWLER_DNS_FILE]() mutable {
            // The captured pointer keeps this allowlist alive for the export, even if _load_lists
            // replaces `allow` meanwhile.
            options.allow = allow_.get();
            // (The locator is the window's; it outlives the export, which the window waits for.)
            std::vector<ListSource> located = judged ? *judged : judge_list_sources(*report, locator);
            if (resolver) {
                CrawlerDnsOptions dns;
                dns.resolver = resolver.get();
                dns.cache_path = dns_cache;
                *dns_summary = verify_crawlers(located, *report, dns);
            }
            // Points at the job's local list, which lives until write_blocklist returns.
            options.judged = &located;
            *result = write_blocklist(*report, options, target);
        },
        path, QString(), QString(),
        [this, report = stats, result, key, path, nat_unchecked, dns_summary](QString& log_line, QString& text) {
            const Blocklist& b = *result;
            std::tie(log_line, text) = blocklist_export_texts(b, key, path, nat_unchecked);
            if (const auto& d = *dns_summary)
                log_line += QStringLiteral(
                                "\n爬虫反向 DNS 核验：查询 %1 个（缓存 %2 个），确认 %3 个、否认 %4 个、无应答 %5 个%6")
                                .arg(d->checked)
                                .arg(d->cached)
                                .arg(d->confirmed)
                                .arg(d->denied)
                                .arg(d->failed)
                                .arg(d->skipped > 0 ? QStringLiteral("、超时未查 %1 个").arg(d->skipped) : QString());
            // Kept for the HTML report only if the shown report is still the one exported.
            if (stats == report)
                exported_blocklist =
                    std::make_shared<const ExportedBlocklist>(ExportedBlocklist{b, key, path.toStdString()});
        });
}

void MainWindow::on_export_html() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    if (exporter) return;
    const QString folder = _log_folder();
    const QString name = QStringLiteral("cc_report.html");
    const QString path = _dialogs->save_file(this, QStringLiteral("导出 HTML 报告"),
                                             folder.isEmpty() ? name : QDir(folder).filePath(name),
                                             QStringLiteral("HTML (*.html *.htm)"));
    if (path.isEmpty()) return;
    // Taken from the window's clock (_now), so the generated time can be set from outside.
    const std::string generated = _now().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    // An empty allowlist, a missing block list and missing times are passed as nulls.
    _run_export(
        [report = stats, times_ = times, allow_ = allow, block = exported_blocklist, generated,
         target = fs_path(path)]() {
            write_html_report(*report,
                              html_options(*report, generated, allow_->empty() ? nullptr : allow_.get(),
                                           block ? &block->list : nullptr, block ? block->format : "",
                                           block ? block->path : "", times_ ? &times_->timeline : nullptr),
                              target);
        },
        path, QStringLiteral("已导出 HTML 报告：%1").arg(path),
        QStringLiteral("已导出 HTML 报告（单个文件，可离线打开、打印）。"));
}

// ---- the time window ---------------------------------------------------------------

void MainWindow::on_apply_window() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    const QString from = ed_from->text().trimmed(), until = ed_until->text().trimmed();
    if (from.isEmpty() && until.isEmpty()) {
        _message(Dialogs::Kind::Warning, QStringLiteral("时间窗口"), QStringLiteral("请填写起点或终点。"));
        return;
    }
    // Each non-empty bound is checked on its own, so the message names the text that failed.
    for (const QString& bound : {from, until}) {
        if (bound.isEmpty()) continue;
        try {
            parse_time_bound(bound.toStdString());
        } catch (const std::invalid_argument&) {
            _message(Dialogs::Kind::Warning, QStringLiteral("时间窗口"),
                     QStringLiteral("“%1”不是时间，请按 2026-09-21 10:00 的格式填写。").arg(bound));
            return;
        }
    }
    // Both bounds parsed above, so a failure here is the order of the bounds.
    try {
        window = TimeWindow::from_texts(from.toStdString(), until.toStdString());
    } catch (const std::invalid_argument&) {
        _message(Dialogs::Kind::Warning, QStringLiteral("时间窗口"), QStringLiteral("起点须早于终点。"));
        return;
    }
    const QString open = QStringLiteral("不限");
    // An empty bound is shown as 不限, for example "不限 至 X".
    _window_text = QStringLiteral("%1 至 %2").arg(from.isEmpty() ? open : from, until.isEmpty() ? open : until);
    _log(QStringLiteral("按时间窗口重新分析：%1（含起点，不含终点）。").arg(_window_text));
    // Without a log path the sample is analysed again.
    _run_analysis(!log_path.has_value(), /*rerun=*/true);
}

void MainWindow::on_clear_window() {
    if (!window) return;
    window.reset();
    _log(QStringLiteral("取消时间窗口，重新分析全部记录。"));
    _run_analysis(!log_path.has_value(), /*rerun=*/true);
}

// ---- following the loaded log -------------------------------------------------------

void MainWindow::_update_follow_toggle() {
    QString why;
    // The first reason that applies is shown; none means following is possible.
    const bool running = !progress->isHidden();
    const QString name = log_path ? *log_path : QString();
    if (running)
        why = QStringLiteral("分析完成后可用");
    else if (!log_path)
        why = QStringLiteral("载入单个日志文件后可用（示例数据不能跟踪）");
    else if (log_paths.size() > 1)
        why = QStringLiteral("只能跟踪单个日志文件（当前载入了 %1 个）").arg(log_paths.size());
    else if (name.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive) ||
             name.endsWith(QLatin1String(".zst"), Qt::CaseInsensitive))
        why = QStringLiteral("压缩的日志不会再增长，不能跟踪");
    else if (!stats)
        why = QStringLiteral("日志分析完成后可用");
    // Also enabled while following, so the user can untick it to stop.
    chk_follow->setEnabled(why.isEmpty() || follower != nullptr);
    // The interval in seconds; 3000 ms shows as 3.
    chk_follow->setToolTip(why.isEmpty() ? QStringLiteral("分析完成后继续读取日志新追加的行，每 %1 秒刷新各标签页"
                                                          "（日志轮转、截断照常跟随）；重新载入或改时间窗口时停止")
                                               .arg(double(_follow_interval.count()) / 1000.0)
                                         : why);
}

void MainWindow::on_follow_toggled(bool on) {
    if (on)
        _start_follow();
    else
        _stop_follow(QStringLiteral("已停止实时跟踪。"), /*uncheck=*/false);
}

void MainWindow::_start_follow() {
    // Starts only when checked and enabled, with a report and a log, and when not already
    // following.
    if (!chk_follow->isChecked() || !chk_follow->isEnabled() || follower || !stats || !log_path) return;
    GeoLocator* locator = _locator ? _locator.get() : static_cast<GeoLocator*>(geo.get());
    // Same locator rule as the analysis: no database means no locations.
    if (!_locator && geo && !geo->offline_available()) locator = nullptr;
    FollowParams params;
    params.path = *log_path;
    params.geo = locator;
    // No window means an unbounded TimeWindow.
    params.window = window.value_or(TimeWindow{});
    params.interval = _follow_interval;
    // With the shown total and timeline the follower neither resends the same report nor repeats
    // its attack windows.
    params.known_total = stats->total;
    params.known = times;
    follower.reset(new FollowWorker(std::move(params)));
    connect(follower.get(), &FollowWorker::refreshed, this, &MainWindow::_on_follow_refreshed);
    connect(follower.get(), &FollowWorker::attack, this, &MainWindow::_on_follow_attack);
    connect(follower.get(), &FollowWorker::notice, this,
            [this](const QString& text) { _log(QStringLiteral("实时跟踪：") + text); });
    connect(follower.get(), &FollowWorker::failed, this, &MainWindow::_on_follow_failed);
    // Clears the red style left by an earlier attack.
    lbl_follow->setStyleSheet(QString());
    lbl_follow->setText(QStringLiteral("跟踪中…"));
    lbl_follow->show();
    _tab_timeline->show_newest();
    _log(QStringLiteral("开始实时跟踪：%1").arg(*log_path));
    follower->start();
}

void MainWindow::_stop_follow(const QString& why, bool uncheck) {
    // Drops followers that have finished; running ones are kept for their wait.
    std::erase_if(_retired_followers, [](const auto& f) { return f->isFinished(); });
    if (follower) {
        follower->cancel();
        disconnect(follower.get(), nullptr, this, nullptr);
        // Kept until it has finished: the next analysis waits for it, and the destructor or
        // _on_done deletes it.
        _retired_followers.push_back(std::move(follower));
        // An empty reason logs nothing (the failure path has logged already).
        if (!why.isEmpty()) _log(why);
    }
    if (uncheck) {
        // Blocked so that unticking here does not call on_follow_toggled again.
        const QSignalBlocker quiet(chk_follow);
        chk_follow->setChecked(false);
    }
    lbl_follow->hide();
    _update_follow_toggle();
}

void MainWindow::_on_follow_refreshed(std::shared_ptr<AnalysisReport> report, std::shared_ptr<AnalysisTimes> times_) {
    // After _stop_follow `follower` is null, so late refreshes from a stopped follower are
    // dropped.
    if (!follower || _stale(follower.get()) || !report) return;
    stats = std::move(report);
    times = times_ ? std::move(times_) : std::make_shared<AnalysisTimes>();
    // The exported block list belonged to the replaced report.
    exported_blocklist.reset();
    // A refresh keeps the IP table's filter and position and the timeline's view.
    _render_all(/*refresh=*/true);
    if (!window) _offer_log_span(/*widen=*/true);
    // A styled label means an attack is still shown; its text is kept until the window closes.
    if (lbl_follow->styleSheet().isEmpty())
        lbl_follow->setText(QStringLiteral("跟踪中：%1 条记录（%2 更新）")
                                .arg(stats->total)
                                .arg(_now().toString(QStringLiteral("HH:mm:ss"))));
}

void MainWindow::_on_follow_attack(const QString& text, const QString& start, bool opened) {
    if (!follower || _stale(follower.get())) return;
    _log(text);
    if (opened) {
        lbl_follow->setStyleSheet(QStringLiteral("color:#c0392b;font-weight:bold;"));
        lbl_follow->setText(QStringLiteral("攻击进行中：%1 起").arg(start));
    } else {
        lbl_follow->setStyleSheet(QString());
        lbl_follow->setText(QStringLiteral("攻击窗口已结束（%1 起）").arg(start));
    }
    lbl_follow->setToolTip(text);
}

void MainWindow::_on_follow_failed(const QString& text) {
    if (!follower || _stale(follower.get())) return;
    _log(QStringLiteral("实时跟踪失败：") + text);
    // The toggle is unticked, so following does not restart on its own.
    _stop_follow(QString(), /*uncheck=*/true);
}

// ---- the database update -----------------------------------------------------------

namespace {

// Decimal megabytes with one digit: 12 345 678 bytes gives "12.3".
QString _megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

}  // namespace

void MainWindow::_build_update_ui(QHBoxLayout* log_row, QVBoxLayout* bottom) {
    // Created without a parent; adding it to the layout gives it one.
    btn_clear_cache = new QPushButton(QStringLiteral("清空缓存"));
    btn_clear_cache->setToolTip(QStringLiteral("删除已缓存的 IP 归属（geo_cache.sqlite），下次分析重新查询"));
    // Beside the log pane (the top bar has no room left on a 1366-pixel screen).
    log_row->addWidget(btn_clear_cache, 0, Qt::AlignTop);
    connect(btn_clear_cache, &QPushButton::clicked, this, &MainWindow::on_clear_cache);

    upd_row = new QWidget;
    auto* row = new QHBoxLayout(upd_row);
    row->setContentsMargins(0, 0, 0, 0);
    upd_label = new QLabel(upd_row);
    upd_bar = new QProgressBar(upd_row);
    upd_bar->setRange(0, 100);
    btn_upd_cancel = new QPushButton(QStringLiteral("取消更新"), upd_row);
    row->addWidget(upd_label);
    row->addWidget(upd_bar, 1);
    row->addWidget(btn_upd_cancel);
    upd_row->hide();
    bottom->insertWidget(1, upd_row);  // under the analysis's bar
    connect(btn_upd_cancel, &QPushButton::clicked, this, &MainWindow::on_update_cancel);
}

void MainWindow::_log_geo_notices() {
    if (!geo) return;
    // Notices are taken, so each one is logged once.
    for (const std::string& notice : geo->take_notices())
        _log(QStringLiteral("注意：") + QString::fromStdString(notice));
}

void MainWindow::on_update() {
    if (!geo) {
        _message(Dialogs::Kind::Warning, QStringLiteral("无 GeoService"), QStringLiteral("未加载地理服务模块。"));
        return;
    }
    // No update while an analysis runs; the click is ignored silently.
    if (worker && worker->isRunning()) return;
    if (upd && upd->isRunning()) return;  // the button is disabled meanwhile; never drop a running thread
    // Mirrors of the settings file in the data directory replace the built-in list (read
    // at every update, so that an edited file counts without a restart).
    {
        try {
            // Mirrors are read at each update; a bad setting stops the update with a message.
            geo->set_mirrors(user_mirrors(load_mirror_setting(fs_path(data_dir))));
        } catch (const std::exception& e) {
            _log(QStringLiteral("IP 库更新失败：") + QString::fromUtf8(e.what()));
            _message(Dialogs::Kind::Warning, QStringLiteral("更新失败"), QString::fromUtf8(e.what()));
            return;
        }
    }
    upd_bar->setValue(0);
    upd_label->setText(QStringLiteral("准备下载…"));
    btn_upd_cancel->setEnabled(true);
    upd_row->show();
    btn_update->setEnabled(false);
    btn_clear_cache->setEnabled(false);
    _log(QStringLiteral("开始更新离线 IP 库（多镜像下载 ip2region xdb）…"));
    upd.reset(new UpdateWorker(geo.get()));
    connect(upd.get(), &UpdateWorker::progress, this, &MainWindow::_on_upd_progress);
    connect(upd.get(), &UpdateWorker::done, this, &MainWindow::_on_upd_done);
    connect(upd.get(), &UpdateWorker::failed, this, &MainWindow::_on_upd_failed);
    connect(upd.get(), &UpdateWorker::canceled, this, &MainWindow::_on_upd_canceled);
    upd->start();
}

void MainWindow::on_update_cancel() {
    if (!upd || !upd->isRunning()) return;
    // The canceled signal ends the row later; until then the label says it is cancelling.
    upd->cancel();
    btn_upd_cancel->setEnabled(false);
    upd_label->setText(QStringLiteral("正在取消…"));
}

// The update's own row shows the mirror and the bytes; the log pane gets one line per
// mirror tried, not one per block.
void MainWindow::_on_upd_progress(qint64 done, qint64 total, const QString& text) {
    if (_stale(upd.get())) return;
    // For example, 3 of 12 MB gives 25; an unknown total leaves the bar as it was.
    if (total > 0) upd_bar->setValue(int(100.0 * double(done) / double(total)));
    QString shown = text;
    if (done > 0)
        shown += total > 0 ? QStringLiteral("（%1 / %2 MB）").arg(_megabytes(done), _megabytes(total))
                           : QStringLiteral("（%1 MB）").arg(_megabytes(done));
    upd_label->setText(shown);
    // A progress with no bytes and no total marks a new mirror and is the only kind logged.
    if (done == 0 && total == 0) _log(text);
}

void MainWindow::_end_update() {
    upd_row->hide();
    btn_update->setEnabled(true);
    btn_clear_cache->setEnabled(true);
}

void MainWindow::_on_upd_done(const QString& path) {
    if (_stale(upd.get())) return;
    _end_update();
    _refresh_offline_status();
    _log(QStringLiteral("IP 库更新完成：") + path);
    _log_geo_notices();
}

void MainWindow::_on_upd_failed(const QString& text) {
    if (_stale(upd.get())) return;
    _end_update();
    // Where a database downloaded by other means goes: the next analysis reads it.
    const QString hint = QStringLiteral("也可以用其他方式下载 %1，复制到数据目录 %2，下次分析时自动载入。")
                             .arg(QString::fromUtf8(XDB_V4_NAME), QDir::toNativeSeparators(data_dir));
    _log(QStringLiteral("IP 库更新失败：") + text);
    _log(hint);
    _log_geo_notices();
    _message(Dialogs::Kind::Warning, QStringLiteral("更新失败"), text + QStringLiteral("\n\n") + hint);
}

void MainWindow::_on_upd_canceled() {
    if (_stale(upd.get())) return;
    _end_update();
    _log(QStringLiteral("IP 库更新已取消，原有离线库保持不变。"));
}

void MainWindow::on_clear_cache() {
    if (!geo) {
        _message(Dialogs::Kind::Warning, QStringLiteral("无 GeoService"), QStringLiteral("未加载地理服务模块。"));
        return;
    }
    // The cache is in use while an analysis, a follow or an update runs.
    if ((worker && worker->isRunning()) || follower || (upd && upd->isRunning())) {
        _message(Dialogs::Kind::Information, QStringLiteral("清空缓存"),
                 QStringLiteral("分析或 IP 库更新进行中，请结束后再清空缓存。"));
        return;
    }
    const QString file = QString::fromStdString(geo->cache().path().string());
    if (!_dialogs->confirm(
            this, QStringLiteral("清空缓存"),
            QStringLiteral("删除缓存文件 %1 中的全部 IP 归属？\n下次分析将重新从离线库查询。").arg(file)))
        return;
    try {
        // Counted before clearing, so the log can say how many rows went.
        const qint64 rows = geo->cache().count();
        geo->cache().clear();
        _log(QStringLiteral("已清空缓存：删除 %1 条 IP 归属（%2）").arg(rows).arg(file));
    } catch (const std::exception& e) {
        _log(QStringLiteral("清空缓存失败：") + QString::fromUtf8(e.what()));
        _message(Dialogs::Kind::Warning, QStringLiteral("清空缓存失败"), QString::fromUtf8(e.what()));
    }
    _log_geo_notices();
}

// ---- what the window remembers ------------------------------------------------------

namespace {

constexpr const char* KEY_GEOMETRY = "window/geometry";
constexpr const char* KEY_LAST_FOLDER = "logs/last_folder";
constexpr const char* KEY_RECENT = "logs/recent";
// At most 8 recent entries, each an entry of one or more paths.
constexpr int RECENT_MOST = 8;

}  // namespace

void MainWindow::_restore_settings() {
    if (!_settings) return;
    // A place the screens no longer show is moved back by Qt.
    if (restoreGeometry(_settings->value(QLatin1String(KEY_GEOMETRY)).toByteArray())) _fitted_to_screen = true;
    _last_folder = _settings->value(QLatin1String(KEY_LAST_FOLDER)).toString();
    for (const QVariant& v : _settings->value(QLatin1String(KEY_RECENT)).toList()) {
        const QStringList paths = v.toStringList();
        // Empty entries are skipped and at most 8 are kept.
        if (!paths.isEmpty() && _recent.size() < RECENT_MOST) _recent << paths;
    }
    _fill_recent_menu();
}

void MainWindow::_remember_logs(const QStringList& paths) {
    _last_folder = QFileInfo(paths.front()).absolutePath();
    // An entry with the same paths in the same order is moved to the front rather than duplicated.
    _recent.removeAll(paths);
    _recent.prepend(paths);
    while (_recent.size() > RECENT_MOST) _recent.removeLast();
    _fill_recent_menu();
    if (!_settings) return;
    QVariantList recent;
    for (const QStringList& r : _recent) recent << r;
    _settings->setValue(QLatin1String(KEY_LAST_FOLDER), _last_folder);
    _settings->setValue(QLatin1String(KEY_RECENT), recent);
    // Written at once, so a crash does not lose the list.
    _settings->sync();
}

void MainWindow::_fill_recent_menu() {
    QMenu* menu = btn_recent->menu();
    menu->clear();
    for (const QStringList& paths : _recent) {
        const QString name = QDir::toNativeSeparators(paths.front());
        // Several files show as "FIRST 等 N 个文件", with every path in the tooltip.
        const QString text = paths.size() == 1 ? name : QStringLiteral("%1 等 %2 个文件").arg(name).arg(paths.size());
        QAction* a = menu->addAction(text);
        a->setToolTip(paths.join(QLatin1Char('\n')));
        // After the menu is done with the action (the list is rebuilt by the analysis).
        connect(a, &QAction::triggered, this, [this, paths] {
            QTimer::singleShot(0, this, [this, paths] {
                _analyse_logs(paths, QStringLiteral("最近的日志：%1").arg(paths.join(QStringLiteral("、"))));
            });
        });
    }
    if (!_recent.isEmpty()) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("清空列表")), &QAction::triggered, this, [this] {
            _recent.clear();
            if (_settings) _settings->remove(QLatin1String(KEY_RECENT));
            QTimer::singleShot(0, this, [this] { _fill_recent_menu(); });  // not while the menu acts
        });
    }
    // Enabled only when there is a list and loading is allowed.
    btn_recent->setEnabled(!_recent.isEmpty() && btn_load->isEnabled());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (follower) follower->cancel();  // ends while the window goes; waited for when destroyed
    if (_settings) {
        // The geometry is saved at close; restoring it suppresses the first-show fitting.
        _settings->setValue(QLatin1String(KEY_GEOMETRY), saveGeometry());
        _settings->sync();
    }
    QMainWindow::closeEvent(event);
}

// ---- tab pages ---------------------------------------------------------------------

template <class Tab>
Tab* MainWindow::_add_page() {
    // Built where the tab widget keeps its pages: moved there by addTab, every widget of
    // the page would take the window's style sheet again.
    auto* stack =
        tabs->findChild<QStackedWidget*>(QStringLiteral("qt_tabwidget_stackedwidget"), Qt::FindDirectChildrenOnly);
    // The stack is the tab widget's own child; a page built elsewhere would be restyled when
    // moved.
    assert(stack);
    auto* tab = new Tab(stack);
    // Each page can ask for the IP table filtered by one address.
    connect(tab, &ResultTab::filter_by_ip_requested, this, &MainWindow::on_filter_by_ip);
    return tab;
}

void MainWindow::_build_overview() { _tab_overview = _add_page<OverviewTab>(); }
void MainWindow::_build_geo() { _tab_geo = _add_page<GeoTab>(); }
void MainWindow::_build_method() { _tab_method = _add_page<MethodTab>(); }
void MainWindow::_build_net() { _tab_net = _add_page<NetTab>(); }
void MainWindow::_build_hour() { _tab_hour = _add_page<HourTab>(); }
void MainWindow::_build_type() { _tab_type = _add_page<TypeTab>(); }
void MainWindow::_build_verdict() { _tab_verdict = _add_page<VerdictTab>(); }

void MainWindow::_build_ip() {
    _tab_ip = _add_page<IpTab>();
    // The IP table's context actions go to the list handlers.
    connect(_tab_ip, &IpTab::allowlist_requested, this, &MainWindow::on_add_to_allowlist);
    connect(_tab_ip, &IpTab::blocklist_requested, this, &MainWindow::on_add_to_blocklist);
}

void MainWindow::_build_timeline() {
    _tab_timeline = _add_page<TimelineTab>();
    // A double-clicked attack window becomes the time window.
    connect(_tab_timeline, &TimelineTab::attack_window_activated, this,
            [this](const QDateTime& from, const QDateTime& until) {
                const QString format = QString::fromLatin1(WINDOW_EDIT_FORMAT);
                ed_from->setText(from.toString(format));
                ed_until->setText(until.toString(format));
                // Applying runs the analysis on the attack window, with the edits as its bounds.
                on_apply_window();
            });
}

// ---- renderers ---------------------------------------------------------------------

void MainWindow::show_report(std::shared_ptr<const AnalysisReport> report,
                             std::shared_ptr<const AnalysisTimes> times_) {
    // Only `times` may be null.
    assert(report);
    stats = std::move(report);
    times = std::move(times_);
    exported_blocklist.reset();
    _render_all();
    // Exports become possible once a report is shown.
    _set_exports_enabled(true);
}

void MainWindow::_render_all(bool refresh) {
    _render_overview();
    _render_geo();
    _render_method();
    _render_net();
    _render_hour();
    _render_type();
    _render_verdict();
    // A follow refresh keeps the IP table's filter and view; a new report shows all addresses.
    if (refresh)
        _tab_ip->render(stats, _filtered_ips(), allow, /*keep_view=*/true);
    else
        _render_ip();
    _render_timeline(refresh);
}

void MainWindow::_render_overview() { _tab_overview->render(*stats, times ? &times->timeline : nullptr); }
void MainWindow::_render_geo() { _tab_geo->render(*stats); }
void MainWindow::_render_method() { _tab_method->render(*stats); }
void MainWindow::_render_net() { _tab_net->render(*stats); }
void MainWindow::_render_hour() { _tab_hour->render(*stats); }
void MainWindow::_render_type() { _tab_type->render(stats); }
void MainWindow::_render_verdict() { _tab_verdict->render(stats); }
void MainWindow::_render_ip() { _fill_ip_table(all_ips(*stats)); }

void MainWindow::_render_timeline(bool refresh) {
    // The summary lives as long as `times` does (none: a report set without an analysis).
    const auto source = times ? times : std::make_shared<const AnalysisTimes>();
    // The aliasing constructor shares ownership of `source` while pointing at its timeline.
    _tab_timeline->render(std::shared_ptr<const TimelineSummary>(source, &source->timeline), /*keep_view=*/refresh);
}

}  // namespace orvenlix
