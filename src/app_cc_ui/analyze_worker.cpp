#include "analyze_worker.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "engine.h"
#include "failure_text.h"
#include "memory.h"

namespace orvenlix {

namespace {

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); }

// "12.3 / 171.6 MB", or in KB for inputs under a megabyte (the sample is 1.5 KB).
QString amount_read(qint64 done, qint64 total) {
    if (total >= 1024 * 1024) return QStringLiteral("%1 / %2 MB").arg(megabytes(done), megabytes(total));
    auto kb = [](qint64 b) { return QString::number(double(b) / 1024.0, 'f', 1); };
    return QStringLiteral("%1 / %2 KB").arg(kb(done), kb(total));
}

// Passes the analysis's location queries to `inner` and turns the service's reports into
// Locating progress counted in addresses.
class LocatingProgress final : public GeoLocator {
public:
    LocatingProgress(GeoLocator* inner, AnalyzeWorker* worker) : _inner(inner), _worker(worker) {}

    bool finished() const { return _finished; }

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return _pass<GeoMap>(ips, options,
                             [this](const auto& list, const GeoQueryOptions& o) { return _inner->query(list, o); });
    }
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return _pass<GeoAnswers>(
            ips, options, [this](const auto& list, const GeoQueryOptions& o) { return _inner->locate(list, o); });
    }

private:
    // Asks `inner` through `ask` with this run's progress and stop check.
    template <class Result, class Ask>
    Result _pass(const std::vector<std::string>& ips, const GeoQueryOptions& options, const Ask& ask) {
        auto report = [this](std::int64_t done, std::int64_t total, const std::string& text) {
            _report(_done_from_text(done, total, QString::fromStdString(text)), total);
        };
        const CancelCheck& canceled = options.canceled;
        auto stop = [this, &canceled] { return _worker->cancelled() || (canceled && canceled()); };
        _report(0, std::int64_t(ips.size()));
        Result out = ask(ips, GeoQueryOptions{options.source, options.use_cache, report, stop});
        _report(std::int64_t(ips.size()), std::int64_t(ips.size()));  // every address was tried
        _finished = true;
        return out;
    }

    void _report(std::int64_t done, std::int64_t total) {
        _worker->_prog(done, total, QStringLiteral("查询 IP 归属地：%1 / %2 个地址").arg(done).arg(total).toStdString(),
                       AnalysisPhase::Locating);
    }

    // The service counts an address as done once its stage ends; within the offline
    // stage its texts carry the count ("（300/650）"), which moves the bar in between.
    static std::int64_t _done_from_text(std::int64_t done, std::int64_t total, const QString& text) {
        static const QRegularExpression counted(QStringLiteral("（(\\d+)/(\\d+)）"));
        const auto m = counted.match(text);
        if (!m.hasMatch()) return done;
        const std::int64_t k = m.captured(1).toLongLong(), n = m.captured(2).toLongLong();
        return std::clamp<std::int64_t>(total - n + k, done, total);
    }

    GeoLocator* _inner;
    AnalyzeWorker* _worker;
    bool _finished = false;
};

}  // namespace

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

void AnalyzeWorker::_prog(std::int64_t done_, std::int64_t total, const std::string& text, AnalysisPhase phase) {
    if (_cancel.load()) throw Canceled();
    const int p = static_cast<int>(phase);
    const int permille =
        total > 0 ? int(1000.0 * double(std::clamp<std::int64_t>(done_, 0, total)) / double(total)) : -1;
    if (p == _last_phase && permille == _last_permille) return;
    _last_phase = p;
    _last_permille = permille;
    emit progress(done_, total, QString::fromStdString(text), p);
}

ParsedLog AnalyzeWorker::_sample_records() { return sample_records(); }

AnalysisReport AnalyzeWorker::_analyse(GeoLocator* locator, AnalysisTimes& times) {
    // The single place where the desktop calls the analysis core.
    if (!sample && paths.isEmpty()) throw UserError("未选择日志文件。");
    std::vector<std::string> inputs;
    for (const QString& p : paths) inputs.push_back(QFile::encodeName(p).toStdString());

    EngineOptions options;
    options.on_read = [&](const ReadStatus& st) {
        if (st.input < std::size_t(paths.size())) _reading = paths[int(st.input)];
        const auto done = std::int64_t(st.bytes_done), total = std::int64_t(st.bytes_total);
        _prog(done, total, QStringLiteral("读取日志：%1").arg(amount_read(done, total)).toStdString(),
              AnalysisPhase::Reading);
    };
    LocatingProgress locating(locator, this);
    auto engine_progress = [&](std::int64_t d, std::int64_t t, const std::string& text) {
        if (_cancel.load()) throw Canceled();
        if (text == READING_TEXT) return;             // on_read reports this stretch
        if (locator && !locating.finished()) return;  // the locating reports speak for this stretch
        _prog(d, t, d >= t && t > 0 ? "汇总统计：完成" : "汇总统计中…", AnalysisPhase::Aggregating);
    };
    options.window = &_window;
    options.timeline = true;
    EngineResult result =
        sample ? analyze_bytes(SAMPLE_LOG, "sample", locator ? &locating : nullptr, engine_progress, options)
               : analyze_inputs(inputs, locator ? &locating : nullptr, engine_progress, options);
    _reading.clear();
    AnalysisReport report = std::move(result.report);
    attach_inputs(report, result.inputs, /*with_errors=*/true);
    times.windowed = _window.bounded();
    times.outside_window = result.outside_window;
    std::vector<std::string_view> names;
    names.reserve(report.ip_stats.size());
    for (const auto& entry : report.ip_stats) names.push_back(entry.first);
    times.timeline = result.timeline.summary({}, names);
    order_types_like(times.timeline, report.by_type);
    times.unreadable = times.windowed ? result.unreadable_time : times.timeline.unreadable;
    return report;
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
