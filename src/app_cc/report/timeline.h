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
// window runs from a hot minute to a hot minute; hot minutes separated by fewer than
// `merge_gap` (default 3) minutes that are not hot belong to one window. It has a start and
// an end minute (both included), its total (every record from start to end), its peak minute
// (the first of equal ones) and its top sources (most records in the window first, equal
// counts in address-text order).
//
// Bounds. Memory grows with the minutes that have records, not with the span: the summary
// holds only those minutes (quiet ones are implied), and its type columns are the
// TIMELINE_TYPE_COLUMNS types with the most records plus one column "其他" for all the rest.
// The CSV is written minute by minute up to MAX_MINUTE_ROWS minutes of span, beyond that
// hour by hour, and beyond MAX_HOUR_ROWS hours only the hours with records.
//
// A value type; one thread per instance. Allocation failures only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_cc/engine/count_map.h"
#include "app_cc/input/log_record.h"
#include "app_xdb/keyed_hash.h"

namespace orvenlix {

// The span written minute by minute (31 days) and, beyond it, hour by hour (10 years).
inline constexpr std::int64_t MAX_MINUTE_ROWS = 31 * 24 * 60;
inline constexpr std::int64_t MAX_HOUR_ROWS = 3660 * 24;
// Types shown as columns of their own; the others are summed in the column OTHER_TYPES.
inline constexpr std::size_t TIMELINE_TYPE_COLUMNS = 8;
inline constexpr const char* OTHER_TYPES = "其他";

struct TimelineOptions {
    double factor = 5.0;
    std::int64_t min_rate = 10;
    std::size_t top_sources = 5;
    std::int64_t merge_gap = 3;  // hot minutes fewer than this many minutes apart share a window
};

struct AttackWindow {
    std::string start;                 // "YYYY-MM-DD HH:MM"
    std::string end;                   // last hot minute, included
    std::int64_t first = 0, last = 0;  // the two as minute indices
    std::int64_t minutes = 0;
    std::int64_t total = 0;
    std::string peak_minute;
    std::int64_t peak = 0;
    std::vector<std::pair<std::string, std::int64_t>> top_sources;
};

struct TimelineMinute {
    std::int64_t index = 0;  // minutes since 1970-01-01 00:00
    std::string minute;      // "YYYY-MM-DD HH:MM"
    std::int64_t total = 0;
    std::vector<std::int64_t> by_type;  // parallel to TimelineSummary::types
};

struct TimelineSummary {
    // The type columns: first-seen order, "?" for an empty type; when other_types > 0 the
    // last one is OTHER_TYPES, the sum of that many types.
    std::vector<std::string> types;
    std::size_t other_types = 0;
    // The minutes that have records, in time order (the others are quiet).
    std::vector<TimelineMinute> minutes;
    std::int64_t records = 0;  // records with a readable minute
    std::int64_t unreadable = 0;
    std::string peak_minute;  // "" when there is no record
    std::int64_t peak = 0;    // records in the peak minute (per minute)
    double median = 0;
    std::int64_t threshold = 0;  // a hot minute's least total
    std::vector<AttackWindow> windows;

    // Minutes from the first to the last record, both included; 0 without records.
    std::int64_t span() const noexcept {
        return minutes.empty() ? 0 : minutes.back().index - minutes.front().index + 1;
    }
    // The row of `minute` (a minute index), or nullptr when it is quiet.
    const TimelineMinute* find(std::int64_t minute) const noexcept;
};

class Timeline {
public:
    Timeline() = default;
    Timeline(const Timeline& o)
        : types_(o.types_),
          later_types_(o.later_types_),
          minutes_(o.minutes_),
          rare_(o.rare_),
          unreadable_(o.unreadable_) {}
    // (The caches of the last time and minute start empty in a copy.)
    Timeline(Timeline&& o) noexcept
        : types_(std::move(o.types_)),
          later_types_(std::move(o.later_types_)),
          minutes_(std::move(o.minutes_)),
          rare_(std::move(o.rare_)),
          unreadable_(o.unreadable_) {
        o.last_ = nullptr;
    }
    Timeline& operator=(Timeline o) noexcept {
        types_.swap(o.types_);
        later_types_.swap(o.later_types_);
        minutes_.swap(o.minutes_);
        rare_.swap(o.rare_);
        std::swap(unreadable_, o.unreadable_);
        last_ = nullptr;
        return *this;
    }

    void add(std::string_view time, std::string_view type, std::string_view ip);
    // The same with the source's hash known: `ip_hash` is source_hash(ip) (a reader that
    // has the address's value already saves hashing its text).
    void add(std::string_view time, std::string_view type, std::string_view ip, std::uint64_t ip_hash);
    // Adds every count of `other`; its new types follow this one's.
    void merge(const Timeline& other);
    // Moves every count of `parts` into this one: they are left with their types alone (in
    // their order) and go on counting with them. This one's types are then in the order that
    // merging the parts' whole timelines, one after another, into an empty one gives: so a
    // growing analysis keeps one merged timeline that only what was read since is added to,
    // and it is the one merging everything again would give.
    void take_counts(const std::vector<Timeline*>& parts);

    // Sources are kept per minute as a 64-bit (seeded) hash of their text with a count, so a
    // minute holds about as many entries as it has distinct sources, whatever its records;
    // the windows' top sources are named from `names` (e.g. the report's IPs). A source that
    // `names` lacks shows as "#" and its hash in hex. Past TIMELINE_TYPE_COLUMNS types the
    // columns are the types with the most records, equal counts settled by `first_seen` (e.g.
    // a report's by_type, which counts the same records in the log's order) where given, else
    // by this timeline's own order — which, for timelines of workers merged, is not the log's,
    // so a caller that writes the columns gives `first_seen`.
    TimelineSummary summary(const TimelineOptions& options = {}, const std::vector<std::string_view>& names = {},
                            const CountMap* first_seen = nullptr) const;
    // The same, the names given by `names`: it is handed the hashes of the sources to name
    // (none when there is no window) and fills in those it knows, the first name of a hash
    // winning as above; a hash left empty is not known.
    using SourceNames = std::function<void(std::unordered_map<std::uint64_t, std::string>& wanted)>;
    TimelineSummary summary_named_by(const TimelineOptions& options, const SourceNames& names,
                                     const CountMap* first_seen = nullptr) const;

    std::int64_t unreadable() const noexcept { return unreadable_; }

private:
    struct SourceCount {
        std::uint64_t hash;
        std::int64_t count;
    };
    struct Minute {
        // Counts of the first DENSE_TYPES types by index; later types are in rare_.
        std::vector<std::int64_t> by_type;
        // Records with an IP by its hash: the first `merged` entries sorted by hash and
        // distinct, the rest as they came (merged in when they are as many again).
        std::vector<SourceCount> sources;
        std::size_t merged = 0;
        void add_source(std::uint64_t hash, std::int64_t count);
        void merge_sources();
    };
    std::size_t type_index(std::string_view type);
    // Puts the types in the order of `order`, which holds each of them once (the counts
    // follow their types).
    void order_types(std::vector<std::string> order);
    Minute& minute_at(std::int64_t minute);
    void count_type(std::int64_t minute, Minute& m, std::size_t type, std::int64_t n);

    // A minute keeps its first types in place; a log of many types keeps the rest per
    // (minute, type) that occurs, so memory follows the records, not minutes x types.
    static constexpr std::size_t DENSE_TYPES = 16;
    struct RareKey {
        std::int64_t minute;
        std::size_t type;
        bool operator==(const RareKey&) const = default;
    };
    struct RareHash {
        std::size_t operator()(const RareKey& k) const noexcept {
            return std::hash<std::int64_t>()(k.minute * 1000003 + static_cast<std::int64_t>(k.type));
        }
    };

    std::vector<std::string> types_;
    // The types past the first SCANNED_TYPES by their text, to their index: a log has a few
    // types, looked for in turn, but a damaged one can have one a line.
    static constexpr std::size_t SCANNED_TYPES = 16;
    std::unordered_map<std::string, std::size_t, KeyedTextHash, std::equal_to<>> later_types_;
    std::map<std::int64_t, Minute> minutes_;  // minutes since 1970-01-01 00:00
    std::unordered_map<RareKey, std::int64_t, RareHash> rare_;
    static constexpr std::size_t MINUTE_CHARS = 16;  // "YYYY-MM-DD HH:MM"
    std::string last_text_;                          // the last readable time's first 16 characters
    std::int64_t last_text_minute_ = 0;              // and its minute
    std::int64_t last_minute_ = 0;                   // logs run in time order: the last minute used
    Minute* last_ = nullptr;                         // into minutes_; reset by copies and moves
    std::int64_t unreadable_ = 0;
};

// Puts the summary's types (and every minute's counts) in the order of `order`'s keys (e.g.
// a report's by_type, which counts the same records in first-seen order); types that
// `order` lacks follow in their own order; the column OTHER_TYPES stays last.
void order_types_like(TimelineSummary& summary, const CountMap& order);

// The hash under which a source is counted (seeded per process): of an IPv4 address in its
// canonical dotted form, its value's hash (source_hash_v4); of any other text, the text's.
std::uint64_t source_hash(std::string_view ip) noexcept;
inline std::uint64_t source_hash_v4(std::uint32_t ip) noexcept { return keyed_hash(ip, 0x7133); }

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
// total, then one column per type ("其他（另 N 种类型）" for the rest). Every minute from
// the first to the last; over MAX_MINUTE_ROWS minutes of span the first column is "hour" and
// every hour has a row ("YYYY-MM-DD HH:00"); over MAX_HOUR_ROWS hours it is "hour (hours with
// records only)" and quiet hours are left out.
std::string timeline_csv_text(const TimelineSummary& summary);
// What a reader of the CSV should know about its rows ("" when it is minute by minute): one
// line for standard error.
std::string timeline_csv_note(const TimelineSummary& summary);
// Writes it as the exports are written (std::system_error on failure).
void write_timeline_csv(const TimelineSummary& summary, const std::filesystem::path& path);

}  // namespace orvenlix
