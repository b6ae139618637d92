// The records file for log platforms: a second pass over a finished run's inputs that
// writes every analysed record (inside the run's time window) as one line of JSON
// (record_json.h), in input order, annotated exactly as the record-level analysis
// (analyze) would annotate it, from the sources' final state the run kept
// (EngineOptions::keep_sources). Each input is read again and cut into blocks as the run
// did; memory is bounded by a block and its records per worker, never by the log.
// Any one thread per call; blocks are formatted on helper threads (the run's number of
// threads) for the length of the call and written in input order. Throws what reading an input throws (InputError,
// std::system_error), std::system_error when the target cannot be written (as the
// exports: ReplacingFile), std::invalid_argument for a run that kept no sources' state,
// and RecordsChanged when an input no longer holds what the run read. On any failure a
// file target stays as it was (standard output may have received part of the lines).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app_cc/engine/engine.h"
#include "app_cc/input/input_source.h"

namespace orvenlix {

// Opens input `index` of the run again, from its first byte.
using ReopenInput = std::function<std::unique_ptr<InputSource>(std::size_t index)>;

// The log files of a run (analyze_inputs). Throws std::invalid_argument when one of them is
// "-": standard input cannot be read a second time.
ReopenInput reopen_files(std::vector<std::string> paths);
// A text held in memory (analyze_bytes), which must outlive the pass.
ReopenInput reopen_bytes(std::string_view bytes, std::string name);

// An input read again differs from what the run read (a log replaced, truncated or
// rewritten in between). Lines appended to a log after the run are not read: the pass
// stops at the run's number of lines of each input.
class RecordsChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the records of `run`, made by analyze_inputs/analyze_bytes with `options` (their
// block size, longest line, window and threads are used again), to `target` ("-":
// standard output); every record's `source` field is `source` (the firewall's name).
void export_records(const EngineResult& run, const EngineOptions& options, const ReopenInput& reopen,
                    const std::filesystem::path& target, std::string_view source);

// The default name of the firewall in the records: the file name of the first log (a
// rotated set is one firewall's log), "sample" for the built-in sample.
std::string default_records_source(const std::vector<std::string>& paths);

}  // namespace orvenlix
