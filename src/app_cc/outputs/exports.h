// Writing a report to files: the whole report as JSON, the per-IP summary CSV and the
// review CSV. Each file is written to a temporary file beside the target and renamed over
// it (ReplacingFile, replacing_file.h), so a failed export never leaves a half-written file
// in place of a good one; a temporary file is removed on SIGINT/SIGTERM/SIGHUP too (a
// handler is installed for those signals at the first export, where nobody else handles
// them). The path "-" writes to
// standard output; a symbolic link is followed and the file it points to replaced; a
// target that exists and is not a regular file (a device, a FIFO, a directory) is refused;
// a replaced file keeps its permission bits, and its owner and group where the process may
// set them. In the JSON, texts that are not valid UTF-8 (a
// log's file name) are written with one U+FFFD in place of each maximal ill-formed
// sequence (json_string.h); the CSVs write the report's texts as they are.
// Any thread. Throws std::system_error when a file cannot be created or written or is not
// a regular file; the report is never changed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_cc/report/analysis_report.h"

namespace orvenlix {

// with_errors false leaves the `_errors` key out (the desktop's export) without copying
// the report. The per-IP rows are made on `threads` threads that live only for the call
// (0: one per core); the text is the same whatever their number.
void export_json(const AnalysisReport& stats, const std::filesystem::path& path, bool with_errors = true,
                 unsigned threads = 0);
void export_ip_csv(const AnalysisReport& stats, const std::filesystem::path& path);
void export_review_csv(const AnalysisReport& stats, const std::filesystem::path& path);
// The two CSVs together: both targets are checked before either is replaced, so a review
// file that cannot be written leaves the IP summary as it was too.
void export_csv_pair(const AnalysisReport& stats, const std::filesystem::path& ip_path,
                     const std::filesystem::path& review_path);

// Writes `content` to a new file beside `path` and renames it over `path`: the file every
// export of the program is written with (block lists and the HTML report too).
void write_replacing(const std::filesystem::path& path, std::string_view content);

// The report as JSON text, exactly the bytes export_json writes.
std::string report_json_text(const AnalysisReport& stats, bool with_errors = true, unsigned threads = 0);
// The same bytes handed to `sink` in order, in pieces (about a megabyte, or a chunk of rows;
// not held whole). Throws what the sink throws.
using TextSink = std::function<void(std::string_view)>;
void write_json_text(const AnalysisReport& stats, const TextSink& sink, bool with_errors = true, unsigned threads = 0);

// The review file beside a chosen IP-summary path: the path without its extension +
// "_误判复核.csv" (dots that only lead the file name are no extension).
std::filesystem::path review_csv_path(const std::filesystem::path& chosen);

}  // namespace orvenlix
