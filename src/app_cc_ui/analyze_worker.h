// AnalyzeWorker: one analysis (one or more log files, or the built-in sample, optionally cut
// to a time window) on a thread of its own, reporting through queued signals and ending with
// exactly one of done (the report and the attack timeline beside it) / failed, or silently
// when cancelled. It keeps nothing of the records once the report is built. A log that is
// no regular file (a FIFO, a device) fails it before it is opened.
// UpdateWorker: one download and install of the IPv4 database.
// Threads: constructed, started, cancelled and destroyed on the interface thread; run()
// on the worker thread. Nothing escapes run(): every error becomes the failed signal.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app_cc/report/analysis.h"
#include "app_cc/report/analysis_report.h"
#include "app_geo/geo_service.h"
#include "app_cc/run_progress.h"
#include "app_cc/input/time_window.h"
#include "app_cc/report/timeline.h"

Q_DECLARE_METATYPE(std::shared_ptr<orvenlix::AnalysisReport>)

namespace orvenlix {

// What an analysis delivers beside its report: the attack timeline of the analysed records
// and what the time window left out.
struct AnalysisTimes {
    TimelineSummary timeline;
    bool windowed = false;            // a bounded time window was applied
    std::int64_t outside_window = 0;  // records before or after the window: not analysed
    // Records whose time cannot be read: never in the timeline; with a window, not analysed
    // either (they cannot be placed inside it).
    std::int64_t unreadable = 0;
};

// Registers the types that cross threads in queued signals. Idempotent.
void register_worker_types();

class AnalyzeWorker : public QThread {
    Q_OBJECT
public:
    // paths: the log files, analysed as one log in the given order (ignored for the
    // sample). geo may be null: the analysis then runs without locations.
    AnalyzeWorker(QStringList paths, GeoLocator* geo, bool sample = false);
    AnalyzeWorker(std::optional<QString> log_path, GeoLocator* geo, bool sample = false);

    // Only the records inside the window are analysed (default: no bound, every record).
    // Set before start().
    void set_window(TimeWindow window) { _window = window; }

    // Threads this analysis waits for before it starts its work (the analyses it
    // replaces): they must outlive it. Set before start().
    void wait_first(std::vector<QThread*> threads) { _predecessors = std::move(threads); }

    // Asks the thread to stop at its next progress report (or the locator's next step);
    // returns at once.
    void cancel() { _cancel.store(true); }
    bool cancelled() const { return _cancel.load(); }

    // Passes on a report of the run: throws Canceled once cancel() was called, otherwise
    // emits progress with its text (a report that would not move the bar is dropped).
    void _prog(const RunProgress& report);
    // The built-in sample: ten records, no errors.
    static ParsedLog _sample_records();

    const QStringList paths;
    GeoLocator* const geo;
    const bool sample;

signals:
    // phase: a RunPhase; done of total within that phase (total 0: unknown).
    void progress(qint64 done, qint64 total, const QString& text, int phase);
    void done(std::shared_ptr<orvenlix::AnalysisReport> report, std::shared_ptr<orvenlix::AnalysisTimes> times);
    // summary: for the user; details: the original message and trace.
    void failed(const QString& summary, const QString& details);

protected:
    void run() override;

private:
    // The one call into the analysis core (run_analysis): the report of `paths` (or the
    // sample), with locations from `locator` when it is not null, and its timeline in
    // `times`. Progress through _prog.
    AnalysisReport _analyse(GeoLocator* locator, AnalysisTimes& times);
    std::atomic<bool> _cancel{false};
    std::vector<QThread*> _predecessors;
    TimeWindow _window;
    QString _reading;  // the file being read (worker thread)
    // Last report sent, to drop reports that would change nothing on screen.
    int _last_phase = -1;
    int _last_permille = -1;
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

Q_DECLARE_METATYPE(std::shared_ptr<orvenlix::AnalysisTimes>)
