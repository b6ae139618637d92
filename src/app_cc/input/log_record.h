// The block log's record: one parsed line with its seven columns, the derived hour and
// first path segment, and the annotations the analysis run adds (kept compact: a run
// holds a million of them). Also the parse result
// (ParsedLog, which owns the text the records point into) and the built-in sample log.
// Plain values; one thread at a time. LogRecord::set_columns throws std::length_error (see
// there); nothing else here throws beyond allocation.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_geo/geo_types.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

inline constexpr std::array<std::string_view, 7> LOG_COLUMNS = {"time", "action", "type", "ip", "reason", "url", "ua"};

// Ten lines of a block log, each ended by LF.
inline constexpr std::string_view SAMPLE_LOG =
    "2026-09-20 23:42:38\tBLOCK\tiplist\t111.18.46.252\tin_blacklist\t/xinfang/17-no-no-no-no-104-20-117?zxcd=97\tMozilla/5.0 (Windows NT 10.0; Win64; x64)\n"
    "2026-09-21 02:11:03\tBLOCK\tua\t91.224.10.3\tempty_or_short_ua\t/.env\t-\n"
    "2026-09-21 02:11:05\tBLOCK\tua\t91.224.10.3\tua_blacklist:nmap\t/.git/HEAD\tnmap\n"
    "2026-09-21 03:30:12\tBLOCK\tchallenge\t35.198.206.172\tchallenge_flood count=131\t/\tMozilla/5.0\n"
    "2026-09-21 09:05:44\tBLOCK\tua\t183.199.17.8\tempty_or_short_ua\t/app\t-\n"
    "2026-09-21 12:18:00\tBLOCK\tiplist\t39.146.253.96\tin_blacklist\t/xinfang/31-no-no-no-between|6000,7000\tMozilla/5.0\n"
    "2026-09-21 15:42:21\tBLOCK\tua\t8.209.100.5\tua_blacklist:python-requests\t/actuator/health\tpython-requests/2.31\n"
    "2026-09-21 20:55:09\tBLOCK\tchallenge\t148.66.59.226\tchallenge_flood count=58\t/wp-content/\tMozilla/5.0\n"
    "2026-09-22 01:10:33\tBLOCK\tua\t120.239.15.135\tempty_or_short_ua\t/\t-\n"
    "2026-09-22 11:25:47\tBLOCK\tiplist\t223.74.226.136\tin_blacklist\t/xinfang/22-no-no\tMozilla/5.0\n";

std::string_view scope_text(Scope s) noexcept;  // "mainland" ...
std::string_view method_text(Method m) noexcept;
std::string_view target_text(Target t) noexcept;
std::string_view verdict_text(Verdict v) noexcept;
std::string_view verdict_note_text(VerdictNote n) noexcept;

// One line of the block log. The columns refer to text owned elsewhere (the ParsedLog
// that produced the record, the SAMPLE_LOG constant, or a caller's line); the record is
// valid only while that text lives. Annotations are compact: fixed texts
// are enumerations and the location is shared with the run's location map.
struct LogRecord {
    // The seven columns, in the order of LOG_COLUMNS.
    std::string_view time() const noexcept { return column(0); }
    std::string_view action() const noexcept { return column(1); }
    std::string_view type() const noexcept { return column(2); }
    std::string_view ip() const noexcept { return column(3); }
    std::string_view reason() const noexcept { return column(4); }
    std::string_view url() const noexcept { return column(5); }
    std::string_view ua() const noexcept { return column(6); }
    std::string_view column(std::size_t i) const noexcept {
        assert(i < LOG_COLUMNS.size());
        return {base_ + off_[i], len_[i]};
    }

    // Sets the seven columns. They are kept as offsets from the lowest of them, so all
    // must lie within 4 GiB of each other (true for the fields of one line); throws
    // std::length_error otherwise.
    void set_columns(const std::array<std::string_view, 7>& columns);

    std::int8_t hour = -1;  // -1..23

    // Annotations set by analyze().
    Scope _scope = Scope::unknown;
    Method _method = Method::none;
    Target _target = Target::none;
    Verdict _verdict = Verdict::none;
    VerdictNote _vnote = VerdictNote::none;
    bool _nat_risk = false;
    bool _located = false;                // location annotated (texts read "未知" when empty)
    std::shared_ptr<const GeoInfo> _geo;  // null: nothing known

    // The first path segment without its leading "/" (a view into `url`; empty for "/").
    std::string_view seg() const noexcept;
    // "/" followed by the first path segment, or "/".
    std::string path_seg() const { return "/" + std::string(seg()); }

    // Location texts: the GeoInfo's field, "未知" where empty. Before annotation (no
    // location attached at all) they read as the empty text.
    std::string_view country() const noexcept;
    std::string_view province() const noexcept;
    std::string_view city() const noexcept;
    std::string_view isp() const noexcept;
    std::string_view scope() const noexcept { return scope_text(_scope); }
    std::string_view method() const noexcept { return method_text(_method); }
    // The tool named by the block reason, or the reason itself (empty before annotation).
    std::string_view tool() const noexcept;
    std::string_view target() const noexcept { return target_text(_target); }
    std::string_view verdict() const noexcept { return verdict_text(_verdict); }
    bool nat_risk() const noexcept { return _nat_risk; }
    std::string_view vnote() const noexcept { return verdict_note_text(_vnote); }
    // The note of the method classification, composed from the record's fields.
    std::string mnote() const;

private:
    // Column i is base_[off_[i], off_[i] + len_[i]).
    const char* base_ = "";
    std::array<std::uint32_t, 7> off_{};
    std::array<std::uint32_t, 7> len_{};
};

// Records of one log in file order, the numbers (from 1) of lines that failed to build,
// and the decoded text the records point into. Movable; moving keeps the records valid.
struct ParsedLog {
    std::vector<LogRecord> records;
    std::vector<std::int64_t> errors;
    std::shared_ptr<const void> text;  // owner of the decoded text; null for the sample
};

}  // namespace orvenlix
