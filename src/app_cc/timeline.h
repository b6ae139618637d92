// The attack timeline: blocked requests per minute by block type, the peak minute, and the
// attack windows. An accumulator fed one (time text, type, ip) per record; instances filled
// on several threads are merged into one (merge in record order keeps the types' order).
//
// Minutes: a time text is read as read_log_time reads it (time_window.h: "YYYY-MM-DD
// HH:MM[:SS]", local time as the log writes it). Other texts are counted as unreadable and
// left out.
//
// Attack windows. Over every minute from the first to the last one with a record (quiet
// minutes count as 0), let M be the median of the per-minute totals. A minute is hot when
// its total is at least max(factor x M, min_rate) (defaults 5 x median, at least 10). A
// window is a maximal run of consecutive hot minutes; it has a start and an end minute (both
// included), its total, its peak minute (the first of equal ones) and its top sources (most
// records in the window first, equal counts in address-text order).
//
// A value type; one thread per instance. Allocation failures only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "count_map.h"
#include "log_record.h"

namespace orvenlix {

inline constexpr std::int64_t MAX_FILLED_MINUTES = 366 * 24 * 60;

struct TimelineOptions {
    double factor = 5.0;
    std::int64_t min_rate = 10;
    std::size_t top_sources = 5;
};

struct AttackWindow {
    std::string start;   // "YYYY-MM-DD HH:MM"
    std::string end;     // last hot minute, included
    std::int64_t minutes = 0;
    std::int64_t total = 0;
    std::string peak_minute;
    std::int64_t peak = 0;
    std::vector<std::pair<std::string, std::int64_t>> top_sources;
};

struct TimelineMinute {
    std::string minute;                  // "YYYY-MM-DD HH:MM"
    std::int64_t total = 0;
    std::vector<std::int64_t> by_type;   // parallel to TimelineSummary::types
};

struct TimelineSummary {
    std::vector<std::string> types;      // first-seen order; "?" for an empty type
    // Every minute from the first to the last, quiet ones as 0; when that span is longer than
    // MAX_FILLED_MINUTES (a stray date far off), only the minutes that have records.
    std::vector<TimelineMinute> minutes;
    std::int64_t records = 0;            // records with a readable minute
    std::int64_t unreadable = 0;
    std::string peak_minute;             // "" when there is no record
    std::int64_t peak = 0;               // records in the peak minute (per minute)
    double median = 0;
    std::int64_t threshold = 0;          // a hot minute's least total
    std::vector<AttackWindow> windows;
};

class Timeline {
public:
    Timeline() = default;
    Timeline(const Timeline& o) : types_(o.types_), minutes_(o.minutes_), unreadable_(o.unreadable_) {}
    // (The caches of the last time and minute start empty in a copy.)
    Timeline(Timeline&& o) noexcept
        : types_(std::move(o.types_)), minutes_(std::move(o.minutes_)), unreadable_(o.unreadable_) {
        o.last_ = nullptr;
    }
    Timeline& operator=(Timeline o) noexcept {
        types_.swap(o.types_);
        minutes_.swap(o.minutes_);
        std::swap(unreadable_, o.unreadable_);
        last_ = nullptr;
        return *this;
    }

    void add(std::string_view time, std::string_view type, std::string_view ip);
    // Adds every count of `other`; its new types follow this one's.
    void merge(const Timeline& other);

    // Sources are kept per minute as a 64-bit (seeded) hash of their text with a count, so a
    // minute holds about as many entries as it has distinct sources, whatever its records;
    // the windows' top sources are named from `names` (e.g. the report's IPs). A source that
    // `names` lacks shows as "#" and its hash in hex.
    TimelineSummary summary(const TimelineOptions& options = {},
                            const std::vector<std::string_view>& names = {}) const;

    std::int64_t unreadable() const noexcept { return unreadable_; }

private:
    struct SourceCount {
        std::uint64_t hash;
        std::int64_t count;
    };
    struct Minute {
        std::vector<std::int64_t> by_type;
        // Records with an IP by its hash: the first `merged` entries sorted by hash and
        // distinct, the rest as they came (merged in when they are as many again).
        std::vector<SourceCount> sources;
        std::size_t merged = 0;
        void add_source(std::uint64_t hash, std::int64_t count);
        void merge_sources();
    };
    std::size_t type_index(std::string_view type);
    Minute& minute_at(std::int64_t minute);

    std::vector<std::string> types_;
    std::map<std::int64_t, Minute> minutes_;   // minutes since 1970-01-01 00:00
    static constexpr std::size_t MINUTE_CHARS = 16;   // "YYYY-MM-DD HH:MM"
    std::string last_text_;                    // the last readable time's first 16 characters
    std::int64_t last_text_minute_ = 0;        // and its minute
    std::int64_t last_minute_ = 0;             // logs run in time order: the last minute used
    Minute* last_ = nullptr;                   // into minutes_; reset by copies and moves
    std::int64_t unreadable_ = 0;
};

// Puts the summary's types (and every minute's counts) in the order of `order`'s keys (e.g.
// a report's by_type, which counts the same records in first-seen order); types that
// `order` lacks follow in their own order.
void order_types_like(TimelineSummary& summary, const CountMap& order);

// The hash under which a source is counted (seeded per process).
std::uint64_t source_hash(std::string_view ip) noexcept;

// The timeline of analysed records (time, type, ip of each), fed in two halves on two
// threads for a big log (two_way.h) and merged.
// `names` as for Timeline::summary.
TimelineSummary timeline_of_records(const std::vector<LogRecord>& records,
                                    const std::vector<std::string_view>& names = {},
                                    const TimelineOptions& options = {});

// The minute index of a time text, or false when it is unreadable (see above).
bool timeline_minute(std::string_view time, std::int64_t& minute) noexcept;
// "YYYY-MM-DD HH:MM" of a minute index.
std::string minute_text(std::int64_t minute);

// The per-minute table as CSV (the exports' dialect: UTF-8 with BOM, CR LF rows): minute,
// total, then one column per type.
std::string timeline_csv_text(const TimelineSummary& summary);
// Writes it as the exports are written (std::system_error on failure).
void write_timeline_csv(const TimelineSummary& summary, const std::filesystem::path& path);

}  // namespace orvenlix
