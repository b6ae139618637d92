// AnalyzeWorker: one analysis (a log file or the built-in sample) on a thread of its own,
// reporting through queued signals and ending with exactly one of done / failed, or
// silently when cancelled. UpdateWorker: one download and install of the IPv4 database.
// Threads: constructed, started, cancelled and destroyed on the interface thread; run()
// on the worker thread. Nothing escapes run(): every error becomes the failed signal.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "analysis.h"
#include "analysis_report.h"
#include "geo_service.h"

Q_DECLARE_METATYPE(std::shared_ptr<orvenlix::AnalysisReport>)

namespace orvenlix {

// Registers the types that cross threads in queued signals. Idempotent.
void register_worker_types();

class AnalyzeWorker : public QThread {
    Q_OBJECT
public:
    // geo may be null: the analysis then runs without locations.
    AnalyzeWorker(std::optional<QString> log_path, GeoLocator* geo, bool sample = false);

    // Asks the thread to stop at its next progress report; returns at once.
    void cancel() { _cancel.store(true); }

    // The progress callback given to the analysis: throws Canceled once cancel() was called.
    void _prog(std::int64_t done, std::int64_t total, const std::string& text);
    // The built-in sample: ten records, no errors.
    static ParsedLog _sample_records();

    const std::optional<QString> log_path;
    GeoLocator* const geo;
    const bool sample;

signals:
    void progress(qint64 done, qint64 total, const QString& text);
    void done(std::shared_ptr<orvenlix::AnalysisReport> report);
    void failed(const QString& text);

protected:
    void run() override;

private:
    std::atomic<bool> _cancel{false};
};

// Downloads the IPv4 database through the service and installs it, ending with exactly one
// of done / failed / canceled. cancel() (the user's button, or the window closing) stops
// the download within about 100 ms, even while a mirror sends nothing; the old database
// and its metadata then stay.
class UpdateWorker : public QThread {
    Q_OBJECT
public:
    explicit UpdateWorker(GeoService* geo);

    void cancel() { _cancel.store(true); }
    void abandon() { cancel(); }

    GeoService* const geo;

signals:
    void progress(qint64 done, qint64 total, const QString& text);
    void done(const QString& path);
    void failed(const QString& text);
    void canceled();

protected:
    void run() override;

private:
    std::atomic<bool> _cancel{false};
};

}  // namespace orvenlix
