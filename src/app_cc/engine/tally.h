// The per-thread aggregate of a streaming run (and the one aggregate of the record API's
// records, add_record), in two roles. As a counter it takes the records of the blocks its
// thread reads (hours, dates, targets, actions, path segments, (type, reason) pairs,
// challenge counts), each key with the ordinal of its first record so that tallies merge
// in input order (report_builder.h). As a shard it owns the sources whose
// hash falls to it, whichever thread read their records (SourceEvent): per source the
// records by kind (type, method, rule class; KindNumbers) and target, which is all the
// verdict rules and a source's row need at the end; so every source lives in one tally and
// its memory is not repeated per thread. A summary-only tally (no source rows) counts a
// source's records by rule class alone: the verdicts need no more.
// Memory grows with distinct keys and with the records that carry a challenge count,
// never with lines. One thread at a time; allocation failures only.
#pragma once

#include <array>
#include <cassert>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_cc/rules/crawlers.h"
#include "app_cc/input/date_span.h"
#include "app_cc/engine/key_index.h"
#include "app_cc/engine/chunked_text.h"
#include "app_cc/engine/paged_vector.h"
#include "app_cc/input/log_record.h"
#include "app_cc/input/record_view.h"

namespace orvenlix {

// The position of a record in the input: block sequence number << 32 | line in block.
using Ordinal = std::uint64_t;
inline constexpr Ordinal NO_ORDINAL = ~Ordinal{0};

struct Counted {
    std::int64_t count = 0;
    Ordinal first = NO_ORDINAL;
    // For records that come in input order.
    void add(Ordinal o) noexcept {
        if (count++ == 0) first = o;
    }
    // For records in any order.
    void add_any(Ordinal o) noexcept {
        ++count;
        if (o < first) first = o;
    }
};

// What counting a record leaves for the shard of its source. Offsets are into the text
// of the record's block, which lives until every shard has taken its events.
struct SourceEvent {
    std::uint32_t key;                // the IPv4 value, or the offset of the source's text
    std::uint32_t text_len;           // the length of the source's text (not IPv4)
    std::uint32_t line_at, line_len;  // the record's line (for the first record's sample)
    std::uint32_t line;               // line number in the block
    std::uint32_t kind;               // the record's kind, by its run-wide number (KindNumbers)
    Target target;
    bool is_v4;
    Crawler crawler;  // the crawler its UA names (counted only when full)
};
static_assert(sizeof(SourceEvent) <= 28, "events are written and read once per record: keep them small");

// Numbers for the kinds of record that every tally of a run shares. A kind is what the
// per-source counts tell apart: the type, the method and the rule class (the verdict rules
// and a source's maps need no more), so that the many (type, reason) pairs of one kind (a
// challenge count in every reason, say) make one count per source, whichever thread read
// them. A tally asks once per pair it meets; kinds are spread over stripes with a lock
// each, so that threads meeting new ones at the same time seldom wait for each other.
// Any thread.
class KindNumbers {
public:
    // The number of the kind `kind_key` names (a text that tells kinds apart).
    std::uint32_t number_of(std::string_view kind_key) {
        const std::size_t k = keyed_hash(kind_key) % STRIPES;
        Stripe& s = stripes_[k];
        std::lock_guard lock(s.m);
        const std::uint32_t id = s.index.insert(kind_key).first;
        assert(id < (std::uint32_t{1} << 26));
        return id * STRIPES + static_cast<std::uint32_t>(k);
    }

private:
    static constexpr std::uint32_t STRIPES = 64;
    struct Stripe {
        std::mutex m;
        KeyIndex index;
    };
    std::array<Stripe, STRIPES> stripes_;
};

// The shard (0..shards-1) of a record's source.
std::uint32_t shard_of(const RecordView& r, std::uint32_t shards) noexcept;

// Each thread writes its own tally on every record: tallies start on cache lines of their
// own, so that neighbours in a vector do not share one.
class alignas(64) Tally {
public:
    // Records of one source of one kind (its run-wide number) and one target.
    struct Cell {
        std::uint32_t kind = 0;
        Target target = Target::none;
        bool used = false;
        std::uint32_t count = 0;
        Ordinal first = NO_ORDINAL;
    };
    // A source's count and its first cells, in one cache line: most sources have one or
    // two classes of records, so most records touch nothing else. Further cells (and a
    // cell past 2^32 - 1 records) go on in spilled_cells.
    struct alignas(64) Source {
        Counted seen;
        std::array<Cell, 2> cells;
    };
    static_assert(sizeof(Source) == 64, "a source is one cache line");
    // The first record's url (its first 200 code points) and reason, in `samples`.
    struct Sample {
        std::uint64_t at = 0;
        std::uint32_t url_len = 0, reason_len = 0;
    };
    // The records of a challenge count in input order, block by block.
    struct FloodRun {
        std::uint64_t block;
        std::size_t begin, end;  // range of flood_pairs
    };

    Tally() = default;
    Tally(Tally&&) noexcept = default;
    Tally& operator=(Tally&&) noexcept = default;
    ~Tally() = default;

    // Counts one record at `ord` (ordinals grow within a block, and from block to block
    // of one tally) apart from its source: the returned event goes to the source's shard.
    SourceEvent add(const RecordView& r, Ordinal ord);
    // Counts a record for its source, in this tally's shard; events come in any order.
    // `block` is the text of block `seq` that the event's offsets point into.
    void add_source(const SourceEvent& e, std::string_view block, std::uint64_t seq);
    // Counts a record held in memory, as add and then add_source count a line (a full
    // tally that is its own shard; ordinals grow from record to record). Its columns (as a
    // log line gives them: no TAB in them), hour and path segment are read; annotations are
    // not.
    void add_record(const LogRecord& rec, Ordinal ord);
    // Hints that the source of `e` is counted soon: its slot is fetched meanwhile; then,
    // a little later, the source's counts (and, once some cells went past their source's
    // own, where the event's cell would be among them).
    // (inline: they are asked for on every event)
    void prefetch(const SourceEvent& e) const noexcept {
        if (e.is_v4) v4_sources.prefetch(e.key);
    }
    void prefetch_source(const SourceEvent& e) const noexcept {
        if (!e.is_v4) return;
        const std::uint32_t id = v4_sources.find(e.key);
        if (id == U32Index::NONE || id >= source_seen.size()) return;
        __builtin_prefetch(&source_seen[id]);
        if (spilled_cells.size() != 0)
            spilled_cells.prefetch((std::uint64_t{id} << 32) | e.kind, static_cast<std::uint64_t>(e.target));
    }
    // Marks the start of block `seq` (for the challenge-count runs).
    void begin_block(std::uint64_t seq);
    // Frees what finds a source by its key (v4_sources, text_sources, source_key,
    // source_is_v4), once the report has taken the keys: no source can be added after.
    void drop_source_keys();
    // Frees every source's counts, sample and crawler, once the report has taken them.
    void drop_sources();

    // false: no samples per source, no challenge counts, and a source's records are
    // counted by rule class only (a summary: no source rows to fill)
    bool full = true;
    KindNumbers* kinds = nullptr;          // the run's (required when full)
    std::vector<std::uint32_t> pair_kind;  // by pair id: its kind's run-wide number (the rule class when not full)
    std::int64_t total = 0;
    std::array<std::int64_t, 24> hours{};
    DateSpan dates;
    std::array<Counted, TERM_COUNT<Target>> targets{};  // by Target
    KeyIndex actions, segs, pairs;                      // pair key: type TAB reason
    // Sources: ids 0, 1, ... in first-seen order, over two tables: canonical dotted IPv4
    // texts by their 32-bit value, any other text by itself.
    U32Index v4_sources;
    KeyIndex text_sources;
    std::vector<std::uint32_t> source_key;  // by source id: the IPv4 value or the text's id
    std::vector<bool> source_is_v4;
    std::vector<Counted> action_seen, seg_seen, pair_seen;
    std::vector<bool> pair_has_flood;
    PagedVector<Source> source_seen;    // (paged: no copy of millions of sources as it grows)
    std::vector<Sample> source_sample;  // by source id, when full
    // By source id, when full: the crawler its records' UAs name (the first in the table's
    // order when they name several, so that the answer does not depend on the threads).
    std::vector<Crawler> source_crawler;
    ChunkedText samples;
    std::string_view sample_url(std::uint32_t id) const noexcept {
        return samples.view(source_sample[id].at, source_sample[id].url_len);
    }
    std::string_view sample_reason(std::uint32_t id) const noexcept {
        const Sample& x = source_sample[id];
        return samples.view(x.at, x.url_len + x.reason_len).substr(x.url_len);
    }
    // The cells beyond a source's own: the key is (source << 32 | kind, target).
    PairMap<Counted> spilled_cells;
    std::vector<std::uint32_t> flood_pairs;
    std::vector<FloodRun> flood_runs;

private:
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;

    // The id of `key` in `index` (added, with a count of 0 in `seen`, when new).
    std::uint32_t count_key(KeyIndex& index, RecentKeys& recent, std::vector<Counted>& seen, std::string_view key);

    // Counts a record at `ord` for its source (event `e`): `source_text()` gives the
    // source's text when it is no IPv4 value, `first_sample()` the (url, reason) of the
    // record when it is the source's first so far.
    template <class SourceText, class FirstSample>
    void count_source(const SourceEvent& e, Ordinal ord, SourceText source_text, FirstSample first_sample);

    // The run-wide number of the kind of records with this type and reason (when not full,
    // the number of their rule class).
    std::uint32_t kind_number(std::string_view type, std::string_view reason);

    std::string pair_key_, kind_key_;
    std::vector<std::uint32_t> text_source_;  // by text id: the source id
    RecentKeys recent_actions_, recent_segs_, recent_pairs_;
    std::uint32_t last_action_ = KeyIndex::NONE;  // the id of the last record's action
    std::uint32_t last_v4_ = 0, last_v4_id_ = KeyIndex::NONE;
    RecentCrawlers crawlers_;  // the crawlers the recent UAs name
};

}  // namespace orvenlix
