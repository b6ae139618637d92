#include "main_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

#include "charts.h"
#include "exports.h"
#include "geo_cache.h"
#include "report_views.h"
#include "ui_constants.h"

namespace orvenlix {

namespace {

std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdString()); }
QString q_path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Pies are given room for their legend: the pie takes a square of the widget's smaller
// side and draws the legend to its right, so a pie left at its minimum width cuts the
// legend off.
constexpr int PIE_WIDTH = 640;
constexpr int PIE_HEIGHT = 300;

PieChart* make_pie() {
    auto* pie = new PieChart;
    pie->setFixedSize(PIE_WIDTH, PIE_HEIGHT);
    return pie;
}

constexpr const char* RICH_PANEL = "padding:10px;background:#fff;border:1px solid #e2e6ef;border-radius:8px;";

}  // namespace

// ---- construction -----------------------------------------------------------------

MainWindow::MainWindow(MainWindowOptions options)
    : _dialogs(options.dialogs ? options.dialogs : std::make_shared<QtDialogs>()),
      _locator(std::move(options.locator)) {
    register_worker_types();
    setWindowTitle(QStringLiteral("%1 v%2").arg(APP_TITLE, APP_VERSION));
    resize(1366, 860);
    setAcceptDrops(true);
    setStyleSheet(QString::fromUtf8(STYLE));

    base_dir = options.base_dir ? *options.base_dir : _resolve_base_dir();
    data_dir = QDir(base_dir).filePath(QStringLiteral("data"));
    std::filesystem::create_directories(fs_path(data_dir));
    if (options.with_geo) geo = std::make_unique<GeoService>(fs_path(data_dir), std::move(options.geo_options));

    _build_ui();
    _refresh_offline_status();
    _log(QStringLiteral("就绪。请「载入日志」或「载入示例」开始分析。"));
    _log_geo_notices();
}

MainWindow::~MainWindow() {
    // Never leave a thread running behind the window: the analysis is asked to stop, the
    // download is abandoned at its next block, and both are waited for.
    if (worker) worker->cancel();
    if (upd) upd->abandon();
    if (worker) {
        worker->wait();
        delete worker.release();
    }
    if (upd) {
        upd->wait();
        delete upd.release();
    }
}

QString MainWindow::_resolve_base_dir() {
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) return QDir(dir).absolutePath();
    return QDir::currentPath();
}

void MainWindow::_build_ui() {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar.
    auto* top = new QFrame(central);
    top->setObjectName(QStringLiteral("TopBar"));
    auto* tl = new QHBoxLayout(top);
    tl->setContentsMargins(14, 10, 14, 10);
    tl->addWidget(new QLabel(QStringLiteral("<b style=\"font-size:15px;color:#2f6bdd\">%1</b> "
                                            "<span style=\"color:#7a8499\">v%2</span>")
                                 .arg(APP_TITLE, APP_VERSION),
                             top));
    tl->addSpacing(18);
    btn_load = new QPushButton(QStringLiteral("载入日志"), top);
    btn_sample = new QPushButton(QStringLiteral("载入示例"), top);
    btn_update = new QPushButton(QStringLiteral("更新 IP 库"), top);
    btn_export_csv = new QPushButton(QStringLiteral("导出 IP 表"), top);
    btn_export_json = new QPushButton(QStringLiteral("导出 JSON"), top);
    btn_about = new QPushButton(QStringLiteral("关于/建议"), top);
    for (auto* b : {btn_load, btn_sample, btn_update, btn_export_csv, btn_export_json, btn_about}) tl->addWidget(b);
    tl->addStretch(1);
    status_label = new QLabel(QStringLiteral("IP 库：检测中…"), top);
    status_label->setObjectName(QStringLiteral("StatusOK"));
    tl->addWidget(status_label);
    root->addWidget(top);

    // Filter bar.
    auto* bar = new QFrame(central);
    bar->setObjectName(QStringLiteral("TopBar"));
    auto* fl = new QHBoxLayout(bar);
    fl->setContentsMargins(14, 8, 14, 8);
    fl->addWidget(new QLabel(QStringLiteral("类型"), bar));
    cb_type = new QComboBox(bar);
    cb_type->addItems({QStringLiteral("全部"), QStringLiteral("iplist(黑名单IP)"), QStringLiteral("ua(异常UA)"),
                       QStringLiteral("challenge(挑战洪水)")});
    fl->addWidget(cb_type);
    fl->addWidget(new QLabel(QStringLiteral("归属"), bar));
    cb_scope = new QComboBox(bar);
    cb_scope->addItems({QStringLiteral("全部"), QStringLiteral("中国大陆"), QStringLiteral("中国港澳台"),
                        QStringLiteral("境外"), QStringLiteral("归属未知")});
    fl->addWidget(cb_scope);
    fl->addWidget(new QLabel(QStringLiteral("搜索IP/URL"), bar));
    ed_search = new QLineEdit(bar);
    ed_search->setPlaceholderText(QStringLiteral("输入关键字过滤明细"));
    fl->addWidget(ed_search, 1);
    btn_apply = new QPushButton(QStringLiteral("筛选"), bar);
    btn_apply->setObjectName(QStringLiteral("Primary"));
    fl->addWidget(btn_apply);
    root->addWidget(bar);

    // Result tabs.
    tabs = new QTabWidget(central);
    _tab_overview = new QWidget;
    _tab_geo = new QWidget;
    _tab_method = new QWidget;
    _tab_net = new QWidget;
    _tab_hour = new QWidget;
    _tab_type = new QWidget;
    _tab_verdict = new QWidget;
    _tab_ip = new QWidget;
    tabs->addTab(_tab_overview, QStringLiteral("概览"));
    tabs->addTab(_tab_geo, QStringLiteral("归属地"));
    tabs->addTab(_tab_method, QStringLiteral("攻击方式"));
    tabs->addTab(_tab_net, QStringLiteral("网段统计"));
    tabs->addTab(_tab_hour, QStringLiteral("攻击时段"));
    tabs->addTab(_tab_type, QStringLiteral("拦截类型"));
    tabs->addTab(_tab_verdict, QStringLiteral("判定与误判"));
    tabs->addTab(_tab_ip, QStringLiteral("IP 明细"));
    root->addWidget(tabs, 1);

    // Bottom bar.
    auto* bottom = new QFrame(central);
    bottom->setObjectName(QStringLiteral("TopBar"));
    auto* bl = new QVBoxLayout(bottom);
    bl->setContentsMargins(14, 6, 14, 8);
    progress = new QProgressBar(bottom);
    progress->setValue(0);
    progress->hide();
    bl->addWidget(progress);
    log = new QPlainTextEdit(bottom);
    log->setReadOnly(true);
    log->setMaximumHeight(90);
    log->setStyleSheet(QStringLiteral("border:1px solid #e2e6ef;border-radius:6px;background:#fbfcfe;"));
    bl->addWidget(log);
    root->addWidget(bottom);
    _build_update_ui(tl, bl);

    setCentralWidget(central);

    connect(btn_load, &QPushButton::clicked, this, &MainWindow::on_load);
    connect(btn_sample, &QPushButton::clicked, this, &MainWindow::on_sample);
    connect(btn_update, &QPushButton::clicked, this, &MainWindow::on_update);
    connect(btn_export_csv, &QPushButton::clicked, this, &MainWindow::on_export_csv);
    connect(btn_export_json, &QPushButton::clicked, this, &MainWindow::on_export_json);
    connect(btn_about, &QPushButton::clicked, this, &MainWindow::on_about);
    connect(btn_apply, &QPushButton::clicked, this, &MainWindow::on_apply_filter);
    connect(ed_search, &QLineEdit::textChanged, this, &MainWindow::on_apply_filter);
    connect(cb_type, &QComboBox::currentTextChanged, this, &MainWindow::on_apply_filter);
    connect(cb_scope, &QComboBox::currentTextChanged, this, &MainWindow::on_apply_filter);

    _build_overview();
    _build_geo();
    _build_method();
    _build_net();
    _build_hour();
    _build_type();
    _build_verdict();
    _build_ip();
}

void MainWindow::_log(const QString& message) { log->appendPlainText(message); }

void MainWindow::_refresh_offline_status() {
    if (!geo) {
        status_label->setText(QStringLiteral("IP 库：未安装（仅网段统计）"));
        status_label->setObjectName(QStringLiteral("StatusWarn"));
        return;
    }
    if (geo->offline_available()) {
        status_label->setText(QStringLiteral("IP 库：已加载 %1").arg(QString::fromStdString(geo->offline()->describe())));
        status_label->setObjectName(QStringLiteral("StatusOK"));
    } else {
        status_label->setText(QStringLiteral("IP 库：缺失（点「更新 IP 库」下载）"));
        status_label->setObjectName(QStringLiteral("StatusWarn"));
    }
    // A new object name alone does not restyle a label already on screen.
    status_label->setStyleSheet(QString());
}

void MainWindow::_message(Dialogs::Kind kind, const QString& title, const QString& text) {
    _dialogs->message(this, kind, title, text);
}

// ---- loading -----------------------------------------------------------------------

void MainWindow::on_load() {
    const QString path = _dialogs->open_file(this, QStringLiteral("选择防火墙日志"),
                                             QStringLiteral("日志文件 (*.log *.txt);;所有文件 (*.*)"));
    if (path.isEmpty()) return;
    log_path = path;
    _log(QStringLiteral("已选择日志：%1").arg(path));
    _run_analysis(false);
}

void MainWindow::on_sample() {
    log_path.reset();
    _log(QStringLiteral("载入内置示例数据（10 条）。"));
    _run_analysis(true);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        if (!path.endsWith(QLatin1String(".log"), Qt::CaseInsensitive) &&
            !path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        event->acceptProposedAction();
        log_path = path;
        _log(QStringLiteral("拖入日志：%1").arg(path));
        _run_analysis(false);
        return;
    }
}

// ---- the analysis ------------------------------------------------------------------

bool MainWindow::_stale(const QObject* current) const {
    const QObject* from = sender();
    return from != nullptr && from != current;
}

void MainWindow::_run_analysis(bool sample) {
    if (worker && worker->isRunning()) {
        worker->cancel();
        worker->wait();
    }
    progress->setValue(0);
    progress->show();
    btn_load->setEnabled(false);
    btn_sample->setEnabled(false);
    GeoLocator* locator = _locator ? _locator.get() : static_cast<GeoLocator*>(geo.get());
    worker.reset(new AnalyzeWorker(sample ? std::nullopt : log_path, locator, sample));
    connect(worker.get(), &AnalyzeWorker::progress, this, &MainWindow::_on_progress);
    connect(worker.get(), &AnalyzeWorker::done, this, &MainWindow::_on_done);
    connect(worker.get(), &AnalyzeWorker::failed, this, &MainWindow::_on_failed);
    worker->start();
}

void MainWindow::_on_progress(qint64 done, qint64 total, const QString& text) {
    if (_stale(worker.get())) return;
    if (total > 0) progress->setValue(int(100.0 * double(done) / double(total)));
    _log(text);
}

void MainWindow::_on_done(std::shared_ptr<AnalysisReport> report) {
    if (_stale(worker.get()) || !report) return;
    stats = std::move(report);
    progress->setValue(100);
    progress->hide();
    btn_load->setEnabled(true);
    btn_sample->setEnabled(true);
    _render_all();
    _log(QStringLiteral("分析完成：%1 条记录 / %2 个独立 IP；解析失败 %3 行。来源：%4")
             .arg(stats->total)
             .arg(stats->unique_ips)
             .arg(stats->errors ? qint64(stats->errors->size()) : 0)
             .arg(QString::fromStdString(stats->source.value_or(std::string()))));
    tabs->setCurrentIndex(0);
}

void MainWindow::_on_failed(const QString& text) {
    if (_stale(worker.get())) return;
    progress->hide();
    btn_load->setEnabled(true);
    btn_sample->setEnabled(true);
    _log(QStringLiteral("分析失败：") + text);
    _message(Dialogs::Kind::Critical, QStringLiteral("分析失败"), text);
}

// ---- filter, exports, about --------------------------------------------------------

void MainWindow::on_apply_filter() {
    if (!stats) return;
    auto kept = filter_ips(*stats, cb_type->currentText(), cb_scope->currentText(), ed_search->text());
    ip_table->set_table(ip_headers(), ip_source(stats, std::move(kept)), 1);
}

void MainWindow::on_export_csv() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    const QString path = _dialogs->save_file(this, QStringLiteral("导出 IP 汇总 CSV"),
                                             QStringLiteral("cc_ip_summary.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    try {
        export_ip_csv(*stats, fs_path(path));
        const auto review = review_csv_path(fs_path(path));
        export_review_csv(*stats, review);
        _log(QStringLiteral("已导出：") + path + QStringLiteral(" 与 ") + q_path(review));
    } catch (const std::exception& e) {
        _message(Dialogs::Kind::Critical, QStringLiteral("导出失败"), QString::fromUtf8(e.what()));
        return;
    }
    _message(Dialogs::Kind::Information, QStringLiteral("完成"), QStringLiteral("已导出 IP 汇总与误判复核两个 CSV。"));
}

void MainWindow::on_export_json() {
    if (!stats) {
        _message(Dialogs::Kind::Information, QStringLiteral("提示"), QStringLiteral("请先完成分析。"));
        return;
    }
    const QString path = _dialogs->save_file(this, QStringLiteral("导出 JSON"), QStringLiteral("cc_analysis.json"),
                                             QStringLiteral("JSON (*.json)"));
    if (path.isEmpty()) return;
    try {
        export_json(*stats, fs_path(path), /*with_errors=*/false);
        _log(QStringLiteral("已导出：%1").arg(path));
    } catch (const std::exception& e) {
        _message(Dialogs::Kind::Critical, QStringLiteral("导出失败"), QString::fromUtf8(e.what()));
        return;
    }
    _message(Dialogs::Kind::Information, QStringLiteral("完成"), QStringLiteral("已导出 JSON 分析报告。"));
}

void MainWindow::on_about() {
    const QStringList lines = {
        QStringLiteral("%1 v%2").arg(APP_TITLE, APP_VERSION),
        QString(),
        QStringLiteral("完全离线运行的 Orvenlix。"),
        QStringLiteral("归属地基于 ip2region 离线库（可「更新 IP 库」刷新）。"),
        QString(),
        QStringLiteral("防护建议："),
        QStringLiteral("1) 境外云/托管（Google Cloud、AWS、滥用段）是主要攻击源，可对数据中心 ASN 段做地理限速而非全封。"),
        QStringLiteral("2) 国内运营商 NAT 出口 IP 命中黑名单时，避免 /32 硬封（连带误伤），改用速率限制 + 行为识别。"),
        QStringLiteral("3) 挑战验证洪水（CC 洪水）应启用前端挑战 + 后端限额，并对空/短 UA 做人机验证而非直接放行。"),
    };
    _message(Dialogs::Kind::Information, QStringLiteral("关于 / 防护建议"), lines.join(QLatin1Char('\n')));
}

// ---- the database update -----------------------------------------------------------

namespace {

QString _megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

}  // namespace

void MainWindow::_build_update_ui(QHBoxLayout* top_bar, QVBoxLayout* bottom) {
    btn_clear_cache = new QPushButton(QStringLiteral("清空缓存"));
    btn_clear_cache->setToolTip(QStringLiteral("删除已缓存的 IP 归属（geo_cache.sqlite），下次分析重新查询"));
    top_bar->insertWidget(top_bar->indexOf(btn_update) + 1, btn_clear_cache);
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
    bottom->insertWidget(bottom->indexOf(progress) + 1, upd_row);
    connect(btn_upd_cancel, &QPushButton::clicked, this, &MainWindow::on_update_cancel);
}

void MainWindow::_log_geo_notices() {
    if (!geo) return;
    for (const std::string& notice : geo->take_notices()) _log(QStringLiteral("注意：") + QString::fromStdString(notice));
}

void MainWindow::on_update() {
    if (!geo) {
        _message(Dialogs::Kind::Warning, QStringLiteral("无 GeoService"), QStringLiteral("未加载地理服务模块。"));
        return;
    }
    if (worker && worker->isRunning()) return;
    if (upd && upd->isRunning()) return;   // the button is disabled meanwhile; never drop a running thread
    // Mirrors of the settings file in the data directory replace the built-in list (read
    // at every update, so that an edited file counts without a restart).
    {
        try {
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
    upd->cancel();
    btn_upd_cancel->setEnabled(false);
    upd_label->setText(QStringLiteral("正在取消…"));
}

// The update's own row shows the mirror and the bytes; the log pane gets one line per
// mirror tried, not one per block.
void MainWindow::_on_upd_progress(qint64 done, qint64 total, const QString& text) {
    if (_stale(upd.get())) return;
    if (total > 0) upd_bar->setValue(int(100.0 * double(done) / double(total)));
    QString shown = text;
    if (done > 0)
        shown += total > 0 ? QStringLiteral("（%1 / %2 MB）").arg(_megabytes(done), _megabytes(total))
                           : QStringLiteral("（%1 MB）").arg(_megabytes(done));
    upd_label->setText(shown);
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
    _log(QStringLiteral("IP 库更新失败：") + text);
    _log_geo_notices();
    _message(Dialogs::Kind::Warning, QStringLiteral("更新失败"), text);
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
    if ((worker && worker->isRunning()) || (upd && upd->isRunning())) {
        _message(Dialogs::Kind::Information, QStringLiteral("清空缓存"),
                 QStringLiteral("分析或 IP 库更新进行中，请结束后再清空缓存。"));
        return;
    }
    const QString file = QString::fromStdString(geo->cache().path().string());
    if (!_dialogs->confirm(this, QStringLiteral("清空缓存"),
                           QStringLiteral("删除缓存文件 %1 中的全部 IP 归属？\n下次分析将重新从离线库查询。").arg(file)))
        return;
    try {
        const qint64 rows = geo->cache().count();
        geo->cache().clear();
        _log(QStringLiteral("已清空缓存：删除 %1 条 IP 归属（%2）").arg(rows).arg(file));
    } catch (const std::exception& e) {
        _log(QStringLiteral("清空缓存失败：") + QString::fromUtf8(e.what()));
        _message(Dialogs::Kind::Warning, QStringLiteral("清空缓存失败"), QString::fromUtf8(e.what()));
    }
    _log_geo_notices();
}

// ---- tab pages ---------------------------------------------------------------------

QScrollArea* MainWindow::_scroll(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setWidget(content);
    area->setStyleSheet(QStringLiteral("border:none;background:#f4f6fa;"));
    return area;
}

QVBoxLayout* MainWindow::_page(QWidget* tab) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* outer = new QVBoxLayout(tab);
    outer->addWidget(_scroll(content));
    return layout;
}

QWidget* MainWindow::_kpi(qint64 value, const QString& label) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("Kpi"));
    card->setFixedWidth(150);
    auto* l = new QVBoxLayout(card);
    auto* val = new QLabel(QString::number(value), card);
    val->setObjectName(QStringLiteral("KpiVal"));
    auto* lbl = new QLabel(label, card);
    lbl->setObjectName(QStringLiteral("KpiLbl"));
    l->addWidget(val);
    l->addWidget(lbl);
    return card;
}

ReportTable* MainWindow::_make_table(const QStringList& headers) { return new ReportTable(headers); }

void MainWindow::_build_overview() {
    auto* l = _page(_tab_overview);
    l->setContentsMargins(14, 14, 14, 14);
    kpi_row = new QHBoxLayout;
    l->addLayout(kpi_row);
    ov_summary = new QLabel;
    ov_summary->setWordWrap(true);
    ov_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ov_summary->setStyleSheet(QString::fromUtf8(RICH_PANEL));
    l->addWidget(ov_summary, 1);
}

void MainWindow::_build_geo() {
    auto* l = _page(_tab_geo);
    auto* row = new QHBoxLayout;
    geo_pie = make_pie();
    row->addWidget(geo_pie, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    geo_prov = new BarChart;
    geo_country = new BarChart;
    col->addWidget(geo_prov);
    col->addWidget(geo_country);
    row->addLayout(col, 1);
    l->addLayout(row);
    geo_isp = new BarChart;
    l->addWidget(geo_isp);
}

void MainWindow::_build_method() {
    auto* l = _page(_tab_method);
    auto* row = new QHBoxLayout;
    m_pie = make_pie();
    m_bar = new BarChart;
    row->addWidget(m_pie, 0);
    row->addWidget(m_bar, 1);
    l->addLayout(row);
    l->addWidget(new QLabel(QStringLiteral("攻击目标面明细（Top 40）")));
    m_detail = _make_table(path_headers());
    l->addWidget(m_detail);
}

void MainWindow::_build_net() {
    auto* l = _page(_tab_net);
    auto* row = new QHBoxLayout;
    net16 = _make_table(net16_headers());
    net24 = _make_table(net24_headers());
    auto* g16 = new QGroupBox(QStringLiteral("/16 网段 Top（攻击团伙出口）"));
    (new QVBoxLayout(g16))->addWidget(net16);
    auto* g24 = new QGroupBox(QStringLiteral("/24 网段 Top"));
    (new QVBoxLayout(g24))->addWidget(net24);
    row->addWidget(g16);
    row->addWidget(g24);
    l->addLayout(row);
}

void MainWindow::_build_hour() {
    auto* l = _page(_tab_hour);
    hour_chart = new BarChart;
    l->addWidget(hour_chart);
}

void MainWindow::_build_type() {
    auto* l = _page(_tab_type);
    type_table = _make_table(type_headers());
    l->addWidget(type_table);
}

void MainWindow::_build_verdict() {
    auto* l = _page(_tab_verdict);
    auto* row = new QHBoxLayout;
    v_pie = make_pie();
    v_explain = new QLabel;
    v_explain->setWordWrap(true);
    v_explain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v_explain->setStyleSheet(QString::fromUtf8(RICH_PANEL));
    row->addWidget(v_pie, 0);
    row->addWidget(v_explain, 1);
    l->addLayout(row);
    l->addWidget(new QLabel(QStringLiteral("疑似误判 / NAT 连带误伤风险清单")));
    review_table = _make_table(review_headers());
    l->addWidget(review_table);
}

void MainWindow::_build_ip() {
    auto* l = _page(_tab_ip);
    ip_table = _make_table(ip_headers());
    ip_table->setSortingEnabled(true);
    l->addWidget(ip_table);
}

// ---- renderers ---------------------------------------------------------------------

void MainWindow::_render_all() {
    _render_overview();
    _render_geo();
    _render_method();
    _render_net();
    _render_hour();
    _render_type();
    _render_verdict();
    _render_ip();
}

void MainWindow::_render_overview() {
    while (QLayoutItem* item = kpi_row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& card : overview_cards(*stats)) kpi_row->addWidget(_kpi(card.value, card.label));
    ov_summary->setText(overview_summary(*stats));
}

void MainWindow::_render_geo() {
    geo_pie->setData(scope_pie_items(*stats), QStringLiteral("境内外分布"));
    geo_prov->setData(province_bars(*stats), QStringLiteral("国内省份 Top"));
    geo_country->setData(country_bars(*stats), QStringLiteral("境外国家/地区 Top"));
    geo_isp->setData(isp_bars(*stats), QStringLiteral("运营商 / 组织 Top"));
}

void MainWindow::_render_method() {
    m_pie->setData(method_pie_items(*stats), QStringLiteral("攻击方式"));
    m_bar->setData(method_bars(*stats), QStringLiteral("攻击方式分布"));
    m_detail->set_table(path_headers(), path_rows(*stats), 1);
}

void MainWindow::_render_net() {
    net16->set_table(net16_headers(), net_rows(stats->net16, 40), 1);
    net24->set_table(net24_headers(), net_rows(stats->net24, 60), 1);
}

void MainWindow::_render_hour() { hour_chart->setData(hour_bars(*stats), QStringLiteral("24 小时攻击时段分布")); }

void MainWindow::_render_type() { type_table->set_table(type_headers(), type_source(stats), 2); }

void MainWindow::_render_verdict() {
    v_pie->setData(verdict_pie_items(*stats), QStringLiteral("攻击判定"));
    v_explain->setText(verdict_explanation(*stats));
    review_table->set_table(review_headers(), review_source(stats), 2);
}

void MainWindow::_render_ip() { ip_table->set_table(ip_headers(), ip_source(stats, all_ips(*stats)), 1); }

}  // namespace orvenlix
