#include "app_cc_ui/analyze_worker.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "app_cc_ui/failure_text.h"
#include "app_cc_ui/memory.h"
#include "app_cc_ui/progress_log.h"
#include "app_cc/run_request.h"

namespace orvenlix {

void register_worker_types() {
    qRegisterMetaType<std::shared_ptr<orvenlix::AnalysisReport>>("std::shared_ptr<orvenlix::AnalysisReport>");
    qRegisterMetaType<std::shared_ptr<orvenlix::AnalysisTimes>>("std::shared_ptr<orvenlix::AnalysisTimes>");
}

AnalyzeWorker::AnalyzeWorker(QStringList paths_, GeoLocator* geo_, bool sample_)
    : paths(sample_ ? QStringList() : std::move(paths_)), geo(geo_), sample(sample_) {
    register_worker_types();
}

AnalyzeWorker::AnalyzeWorker(std::optional<QString> log_path_, GeoLocator* geo_, bool sample_)
    : AnalyzeWorker(log_path_ ? QStringList{*log_path_} : QStringList{}, geo_, sample_) {}

void AnalyzeWorker::_prog(const RunProgress& report) {
    if (_cancel.load()) throw Canceled();
    if (report.phase == RunPhase::reading && report.input < std::size_t(paths.size()))
        _reading = paths[int(report.input)];
    const int p = static_cast<int>(report.phase);
    const std::int64_t total = report.total;
    const int permille =
        total > 0 ? int(1000.0 * double(std::clamp<std::int64_t>(report.done, 0, total)) / double(total)) : -1;
    if (p == _last_phase && permille == _last_permille) return;
    _last_phase = p;
    _last_permille = permille;
    emit progress(report.done, total, progress_text(report), p);
}

ParsedLog AnalyzeWorker::_sample_records() { return sample_records(); }

namespace {

// What `path` names when it is neither a regular file nor a folder (a FIFO, a device, a
// socket), or null. Such a log is refused before it is opened: opening a FIFO waits for a
// writer, reading one or a device may never end, and the window waits for its analysis
// when it closes or starts another.
const char* unreadable_kind(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return nullptr;  // (opening says why)
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    return S_ISFIFO(st.st_mode)                         ? "命名管道（FIFO）"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "设备"
           : S_ISSOCK(st.st_mode)                       ? "套接字"
                                                        : "特殊文件";
}

}  // namespace

AnalysisReport AnalyzeWorker::_analyse(GeoLocator* locator, AnalysisTimes& times) {
    // The single place where the desktop calls the analysis core.
    if (!sample && paths.isEmpty()) throw UserError("未选择日志文件。");
    for (const QString& p : paths)
        if (const char* kind = unreadable_kind(p))
            throw UserError(QStringLiteral("无法读取日志文件：%1\n原因：这是一个%2，不是普通文件。")
                                .arg(p, QString::fromUtf8(kind))
                                .toStdString());
    RunRequest request;
    for (const QString& p : paths) request.inputs.push_back(QFile::encodeName(p).toStdString());
    request.sample = sample;
    request.window = _window;
    request.locator = locator;
    // Each export but the records' is offered once the report is shown.
    request.outputs = {.json = true, .csv = true, .blocklist = true, .html = true, .timeline = true};
    request.line_errors = true;
    request.cancel = &_cancel;
    request.on_progress = [this](const RunProgress& report) { _prog(report); };
    RunResult result = run_analysis(request);
    _reading.clear();
    times.windowed = _window.bounded();
    times.outside_window = result.engine.outside_window;
    times.timeline = std::move(*result.timeline);
    times.unreadable = times.windowed ? result.engine.unreadable_time : times.timeline.unreadable;
    return std::move(result.engine.report);
}

void AnalyzeWorker::run() {
    static constexpr const char* WHERE = "orvenlix::AnalyzeWorker::run";
    // The replaced analyses stop at their next report; they must not share the locator
    // or the memory with this one.
    for (QThread* t : _predecessors) t->wait();
    try {
        if (_cancel.load()) return;
        auto times = std::make_shared<AnalysisTimes>();
        auto report = std::make_shared<AnalysisReport>(_analyse(geo, *times));
        release_free_memory();  // the records are gone
        if (_cancel.load()) return;
        emit done(std::move(report), std::move(times));
    } catch (const Canceled&) {
        // Another analysis took over: end without a word.
    } catch (...) {
        if (_cancel.load()) return;
        const QString path = _reading.isEmpty() ? paths.join(QStringLiteral("、")) : _reading;
        const FailureText f =
            describe_current_failure(FailedStep::ReadLog, path, sample ? "the sample" : "analysis", WHERE);
        emit failed(f.summary, f.details);
    }
}

UpdateWorker::UpdateWorker(GeoService* geo_) : geo(geo_) {}

void UpdateWorker::run() {
    try {
        const auto path = geo->install_offline(
            XdbFamily::v4,
            [this](std::int64_t d, std::int64_t t, const std::string& s) {
                emit progress(d, t, QString::fromStdString(s));
            },
            [this] { return _cancel.load(); });
        emit done(QString::fromStdString(path.string()));
    } catch (const Canceled&) {
        emit canceled();
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
    } catch (...) {
        emit failed(QStringLiteral("unknown error"));
    }
}

}  // namespace orvenlix
