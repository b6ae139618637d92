// The JSON export of an analysis that goes on (a followed log), written again and again at
// the cost of what changed: the per-IP rows whose source has the same record count as at
// the last write are copied from the file written last (by the kernel where it can), in
// the report's new order, and only the other rows and the rest of the report are made
// again. The file is always the bytes export_json writes for the report, replaced as
// export_json replaces it (a reader never sees half a file). When the last file cannot be
// used (none yet, another path, or changed since by someone else) everything is made anew.
// The reports handed to one SplicedJson must be of one analysis that only grows: a source's
// row is a function of its records alone, so a row whose count is unchanged is unchanged.
// One thread at a time. Throws what export_json throws (std::system_error), and
// std::logic_error should export_json's layout of the rows change (its tests compare every
// writing with export_json's bytes); after a failure the next write makes everything anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_cc/engine/key_index.h"
#include "app_cc/outputs/replacing_file.h"
#include "app_cc/report/analysis_report.h"

namespace orvenlix {

class SplicedJson {
public:
    SplicedJson() = default;
    ~SplicedJson();
    SplicedJson(const SplicedJson&) = delete;
    SplicedJson& operator=(const SplicedJson&) = delete;

    // Writes `report` (with `_errors` as export_json's with_errors) to `path`. Its rows are
    // lent to the writing and given back: the report is as it was when this returns or throws.
    void write(AnalysisReport& report, const std::filesystem::path& path, bool with_errors = true,
               ReplacingFile::Sync sync = ReplacingFile::Sync::durable);

    // What the last write did (for tests and measurements): rows made, rows copied.
    std::int64_t rows_made() const noexcept { return made_; }
    std::int64_t rows_copied() const noexcept { return copied_; }

private:
    // Where a row stands in the file written last.
    struct Row {
        std::int64_t count = -1;  // -1: not in it
        std::uint64_t at = 0;
        std::uint32_t len = 0;
    };
    void forget() noexcept;
    bool last_file_usable(const std::filesystem::path& path) const;
    // The id of a row's key (a new one for a key not seen before).
    std::uint32_t id_of(std::string_view ip);

    std::filesystem::path path_;  // of the file written last
    int fd_ = -1;                 // that file, kept open (its bytes stay ours whatever the path names)
    std::uint64_t size_ = 0;      // its size and modification time when written
    std::int64_t mtime_ns_ = 0;
    // The rows' keys seen so far, to ids into rows_: canonical IPv4 texts by their value (most
    // keys, in a few bytes each), other texts by themselves.
    U32Index v4_ids_;
    KeyIndex texts_;
    std::vector<std::uint32_t> text_ids_;  // by the text's id in texts_
    std::vector<Row> rows_;                // by id
    std::int64_t made_ = 0, copied_ = 0;
};

}  // namespace orvenlix
