#include "analyze_worker.h"

#include "engine.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <utility>

namespace orvenlix {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

QString trace_text(const std::string& type, const char* stage, const char* where) {
    return QStringLiteral("Diagnostic trace (no stack trace is available on this platform):\n"
                          "  exception type: %1\n"
                          "  raised during: %2\n"
                          "  caught in: %3")
        .arg(QString::fromStdString(type), QString::fromUtf8(stage), QString::fromUtf8(where));
}

QString unknown_failure_text(const char* stage, const char* where) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    const std::string type = t ? demangle(t->name()) : std::string("unknown");
    return QStringLiteral("unknown error\n") + trace_text(type, stage, where);
}

QString failure_text(const std::exception& e, const char* stage, const char* where) {
    return QString::fromUtf8(e.what()) + QLatin1Char('\n') + trace_text(demangle(typeid(e).name()), stage, where);
}

}  // namespace

void register_worker_types() {
    qRegisterMetaType<std::shared_ptr<orvenlix::AnalysisReport>>("std::shared_ptr<orvenlix::AnalysisReport>");
}

AnalyzeWorker::AnalyzeWorker(std::optional<QString> log_path_, GeoLocator* geo_, bool sample_)
    : log_path(std::move(log_path_)), geo(geo_), sample(sample_) {
    register_worker_types();
}

void AnalyzeWorker::_prog(std::int64_t done_, std::int64_t total, const std::string& text) {
    if (_cancel.load()) throw Canceled();
    emit progress(done_, total, QString::fromStdString(text));
}

ParsedLog AnalyzeWorker::_sample_records() { return sample_records(); }

void AnalyzeWorker::run() {
    static constexpr const char* WHERE = "orvenlix::AnalyzeWorker::run";
    const char* stage = sample ? "analysing the sample" : "analyze_inputs";
    try {
        auto prog = [this](std::int64_t d, std::int64_t t, const std::string& s) { _prog(d, t, s); };
        EngineResult result =
            sample ? analyze_bytes(SAMPLE_LOG, "sample", geo, prog)
                   : analyze_inputs({log_path.value_or(QString()).toStdString()}, geo, prog);
        stage = "completing the report";
        auto report = std::make_shared<AnalysisReport>(std::move(result.report));
        attach_inputs(*report, result.inputs, /*with_errors=*/true);
        emit done(std::move(report));
    } catch (const Canceled&) {
        // Another analysis took over: end without a word.
    } catch (const std::exception& e) {
        emit failed(failure_text(e, stage, WHERE));
    } catch (...) {
        emit failed(unknown_failure_text(stage, WHERE));
    }
}

UpdateWorker::UpdateWorker(GeoService* geo_) : geo(geo_) {}

void UpdateWorker::run() {
    try {
        const auto path = geo->install_offline(
            "v4",
            [this](std::int64_t d, std::int64_t t, const std::string& s) {
                emit progress(d, t, QString::fromStdString(s));
            },
            [this] { return _abandon.load(); });
        emit done(QString::fromStdString(path.string()));
    } catch (const Canceled&) {
        // Only when the window closes during a download.
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
    } catch (...) {
        emit failed(QStringLiteral("unknown error"));
    }
}

}  // namespace orvenlix
