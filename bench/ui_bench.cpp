// bench_ui: the desktop's interface-thread costs on a report of 100,000 distinct IPs:
// rendering all eight tabs, one detail-filter keystroke, and the memory the tables keep
// per IP row. Builds the report directly (no analysis), runs offscreen, prints medians.
// bench_ui --load LOG instead loads LOG as the window's command line does and exits once
// its report is shown (analysed on the worker, every tab rendered, the window painted),
// printing that time and where the interface thread spent its CPU:
// scripts/run-bench-engine times the whole process against the console's --json run on the
// same log.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_cc_ui/analyze_worker.h"
#include "app_cc_ui/main_window.h"

using namespace orvenlix;

namespace {

constexpr int IPS = 100000;

long rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::shared_ptr<AnalysisReport> make_report() {
    static const Scope SCOPES[] = {Scope::mainland, Scope::greater_cn, Scope::foreign, Scope::reserved, Scope::unknown};
    static const char* const PROVINCES[] = {"广东省", "浙江省", "江苏省", "北京", "上海", "四川省", "湖北省", "未知"};
    static const char* const COUNTRIES[] = {"中国", "美国", "德国", "新加坡", "日本", "荷兰", "未知"};
    static const char* const ISPS[] = {"电信", "联通", "移动", "Amazon", "Google", "未知"};
    static const char* const TYPES[] = {"iplist", "ua", "challenge"};
    static const Method METHODS[] = {Method::blacklist, Method::ua_empty, Method::ua_tool, Method::challenge,
                                     Method::other};
    static const Verdict VERDICTS[] = {Verdict::confirmed, Verdict::suspicious, Verdict::review};
    auto r = std::make_shared<AnalysisReport>();
    std::vector<std::pair<std::string, IpSummary>> ips;
    ips.reserve(IPS);
    CountMap reasons_ch;
    for (int i = 0; i < IPS; ++i) {
        IpSummary s;
        s.count = 1 + (IPS - i) / 5000;
        s.scope = SCOPES[i % 5];
        GeoInfo place;
        place.country = COUNTRIES[i % 7];
        place.province = PROVINCES[i % 8];
        place.city = "某市";
        place.isp = ISPS[i % 6];
        s.set_place(std::make_shared<const GeoInfo>(std::move(place)));
        s.verdict = VERDICTS[i % 3];
        s.nat_risk = s.verdict == Verdict::confirmed && i % 7 == 0;
        s.types.add(TYPES[i % 3], s.count);
        s.methods.add(METHODS[i % 5], s.count);
        if (i % 4 == 0) s.methods.add(METHODS[(i + 1) % 5]);
        s.targets.add(Target::path, s.count);
        s.set_sample("/xinfang/" + std::to_string(i) + "-no-no?zxcd=" + std::to_string(i * 7 % 1000),
                     "challenge_flood count=" + std::to_string(i % 5000));
        const std::string ip = std::to_string(10 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                               std::to_string(i % 256) + "." + std::to_string(1 + i % 200);
        r->total += s.count;
        r->by_type.add(TYPES[i % 3], s.count);
        r->by_method.add(METHODS[i % 5], s.count);
        r->by_scope.add(s.scope, s.count);
        r->by_isp.add(s.isp(), s.count);
        r->by_verdict.add(s.verdict, s.count);
        r->by_hour[std::size_t(i % 24)] += s.count;
        r->by_path_seg.add("/seg" + std::to_string(i % 300), s.count);
        r->net16.add(ip.substr(0, ip.find('.', ip.find('.') + 1)) + ".0.0/16", s.count);
        r->net24.add(ip.substr(0, ip.rfind('.')) + ".0/24", s.count);
        if (s.verdict == Verdict::review) r->review_ips.push_back(ip);
        if (s.nat_risk) r->nat_risk_ips.push_back(ip);
        reasons_ch.add("challenge_flood count=" + std::to_string(i % 5000), s.count);
        if (i % 3 == 2) r->flood_counts.push_back(std::to_string(i % 5000));
        ips.emplace_back(ip, std::move(s));
    }
    r->unique_ips = IPS;
    r->date_min = "2026-01-01";
    r->date_max = "2026-01-31";
    r->by_path_seg = r->by_path_seg.sorted_most_common();
    r->net16 = r->net16.sorted_most_common();
    r->net24 = r->net24.sorted_most_common();
    r->ip_stats = std::move(ips);
    CountMap iplist, ua;
    iplist.add("in_blacklist", r->by_type.get("iplist"));
    ua.add("empty_or_short_ua", r->by_type.get("ua"));
    r->type_reason = {{"iplist", iplist}, {"ua", ua}, {"challenge", reasons_ch}};
    r->errors.emplace();
    r->source = "bench";
    return r;
}

struct NullDialogs final : Dialogs {
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    void message(QWidget*, Kind, const QString&, const QString&, const QString&) override {}
};

// CPU milliseconds of a clock: the interface thread's, or the whole process's.
double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The window from its start to the report of `log` shown; 1 when the analysis fails.
// Also prints where the interface thread spent its CPU: building and showing the window,
// while the worker analysed (its progress reports), and from the report to the window
// painted with it.
int load_and_show(const QString& log) {
    QElapsedTimer t;
    t.start();
    clockid_t ui_clock{};
    pthread_getcpuclockid(pthread_self(), &ui_clock);
    const double cpu_start = cpu_ms(ui_clock);
    QTemporaryDir dir;
    MainWindowOptions o;
    o.base_dir = dir.path();
    o.with_geo = false;
    o.dialogs = std::make_shared<NullDialogs>();
    o.start_logs = QStringList{log};
    MainWindow w(std::move(o));
    w.show();
    double cpu_started = -1;
    std::atomic<double> cpu_worker_done{-1};
    // (the window's worker reports its progress through queued signals until it is done)
    while (!w.report() && (!w.analysis_worker() || !w.analysis_worker()->isFinished())) {
        if (cpu_started < 0 && w.analysis_worker()) {
            cpu_started = cpu_ms(ui_clock);
            // Read on the worker as it sends its report, before the window takes it.
            QObject::connect(
                w.analysis_worker(), &AnalyzeWorker::done, w.analysis_worker(),
                [&] { cpu_worker_done = cpu_ms(ui_clock); }, Qt::DirectConnection);
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QApplication::processEvents();
    if (!w.report()) {
        std::fprintf(stderr, "bench_ui: no report of %s\n", qPrintable(log));
        return 1;
    }
    w.repaint();
    const double cpu_shown = cpu_ms(ui_clock);
    std::printf("load to shown report        %8.1f ms (%lld records, %lld IPs)\n", double(t.nsecsElapsed()) / 1e6,
                (long long)w.report()->total, (long long)w.report()->unique_ips);
    std::printf(
        "interface thread CPU        %8.1f ms: window %.1f, during the analysis %.1f, report to shown %.1f "
        "(process CPU %.1f ms)\n",
        cpu_shown - cpu_start, cpu_started - cpu_start, cpu_worker_done - cpu_started, cpu_shown - cpu_worker_done,
        cpu_ms(CLOCK_PROCESS_CPUTIME_ID));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--load") return load_and_show(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    MainWindowOptions o;
    o.base_dir = dir.path();
    o.with_geo = false;
    o.dialogs = std::make_shared<NullDialogs>();
    MainWindow w(std::move(o));
    w.show();
    QApplication::processEvents();

    auto report = make_report();
    const long rss_report = rss_bytes();
    std::printf("report: %d IPs, %lld records, %zu review rows, %zu block-type rows\n", IPS, (long long)report->total,
                report->review_ips.size() + report->nat_risk_ips.size(), report->type_reason[2].second.size() + 2);

    // First render: memory the tabs keep for the report.
    QElapsedTimer t;
    t.start();
    w.show_report(report, nullptr);
    const double first_ms = double(t.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    const long rss_rendered = rss_bytes();
    const long table_rows = w.findChild<ReportTable*>("ip_table")->row_count() +
                            w.findChild<ReportTable*>("review_table")->row_count() +
                            w.findChild<ReportTable*>("type_table")->row_count();

    std::vector<double> render_ms, render_paint_ms;
    for (int i = 0; i < 7; ++i) {
        t.restart();
        w.show_report(report, nullptr);
        render_ms.push_back(double(t.nsecsElapsed()) / 1e6);
        w.findChild<QTabWidget*>("tabs")->setCurrentIndex(i % 8);
        QApplication::processEvents();
        render_paint_ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // Keystrokes in the search field, each re-filling the IP table.
    w.findChild<QTabWidget*>("tabs")->setCurrentIndex(7);
    QApplication::processEvents();
    const QString typed = QStringLiteral("10.1.2");
    std::vector<double> key_ms;
    for (int round = 0; round < 3; ++round) {
        w.findChild<QLineEdit*>("ed_search")->clear();
        for (int k = 1; k <= typed.size(); ++k) {
            t.restart();
            w.findChild<QLineEdit*>("ed_search")->setText(typed.left(k));
            QApplication::processEvents();
            key_ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // A keyword that only URLs match, and one that matches nothing.
        for (const char* kw : {"xinfang/9", "zzz"}) {
            t.restart();
            w.findChild<QLineEdit*>("ed_search")->setText(QString::fromUtf8(kw));
            QApplication::processEvents();
            key_ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    w.findChild<QLineEdit*>("ed_search")->clear();
    t.restart();
    w.on_apply_filter();
    const double refill_all_ms = double(t.nsecsElapsed()) / 1e6;

    std::printf("render_all (first)          %8.1f ms\n", first_ms);
    std::printf("render_all median of %zu      %8.1f ms\n", render_ms.size(), median(render_ms));
    std::printf("render_all + paint median   %8.1f ms\n", median(render_paint_ms));
    std::printf("filter keystroke median     %8.1f ms (max %.1f, %zu keystrokes)\n", median(key_ms),
                *std::max_element(key_ms.begin(), key_ms.end()), key_ms.size());
    std::printf("IP table re-fill, all rows  %8.1f ms\n", refill_all_ms);
    std::printf("memory kept by the tabs     %8.1f MiB for %ld table rows = %.0f bytes/row\n",
                double(rss_rendered - rss_report) / 1048576.0, table_rows,
                double(rss_rendered - rss_report) / double(table_rows));
    return 0;
}
