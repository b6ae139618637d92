// The per-thread aggregate of a streaming run: counts of the records one thread saw, each
// key with the ordinal of its first record so that tallies of several threads merge in
// input order (report_builder.h). Per source IP it keeps counts by record class (the
// (type, reason) pair and the target), which is all the verdict rules need at the end.
// Memory grows with distinct keys and with the records that carry a challenge count,
// never with lines. One thread at a time; allocation failures only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key_index.h"
#include "log_record.h"
#include "record_view.h"

namespace orvenlix {

// The position of a record in the input: block sequence number << 32 | line in block.
using Ordinal = std::uint64_t;
inline constexpr Ordinal NO_ORDINAL = ~Ordinal{0};

struct Counted {
    std::int64_t count = 0;
    Ordinal first = NO_ORDINAL;
    void add(Ordinal o) noexcept {
        if (count++ == 0) first = o;
    }
};

class Tally {
public:
    struct Source {
        Counted seen;
        // The cell of this source's last record, and its records not yet added to it
        // (runs of one class from one source are the rule; the cell is touched once a run).
        std::uint32_t last_cell = KeyIndex::NONE;
        std::uint32_t last_pair = 0;
        std::uint32_t pending = 0;
        Target last_target = Target::none;
    };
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

    // Counts one record at `ord` (ordinals must grow within a block).
    void add(const RecordView& r, Ordinal ord);
    // Hints that `r` is added soon: its source's slot is fetched meanwhile; then, a little
    // later, the source's counts.
    void prefetch(const RecordView& r) const noexcept;
    void prefetch_source(const RecordView& r) const noexcept;
    // Marks the start of block `seq` (for the challenge-count runs).
    void begin_block(std::uint64_t seq);
    // Adds the pending runs to the cells; call once after the last record.
    void flush() noexcept;

    bool full = true;  // false: no samples per source, no challenge counts (a summary only)
    std::int64_t total = 0;
    std::array<std::int64_t, 24> hours{};
    std::string date_min, date_max;   // empty: none seen
    bool any_date = false;
    std::array<Counted, 5> targets{};  // by Target
    KeyIndex actions, segs, pairs;  // pair key: type TAB reason
    // Sources: ids 0, 1, ... in first-seen order, over two tables: canonical dotted IPv4
    // texts by their 32-bit value, any other text by itself.
    U32Index v4_sources;
    KeyIndex text_sources;
    std::vector<std::uint32_t> source_key;  // by source id: the IPv4 value or the text's id
    std::vector<bool> source_is_v4;
    // The text of a source.
    std::string source_text(std::uint32_t id) const;
    std::vector<Counted> action_seen, seg_seen, pair_seen;
    std::vector<bool> pair_has_flood;
    std::vector<Source> source_seen;
    std::vector<Sample> source_sample;  // by source id, when full
    std::string samples;
    std::string_view sample_url(std::uint32_t id) const noexcept {
        return {samples.data() + source_sample[id].at, source_sample[id].url_len};
    }
    std::string_view sample_reason(std::uint32_t id) const noexcept {
        const Sample& x = source_sample[id];
        return {samples.data() + x.at + x.url_len, x.reason_len};
    }
    // Records of one source with one (type, reason) pair and one target: the key is
    // (source << 32 | pair, target).
    CellIndex cell_index;
    std::vector<Counted> cells;
    std::vector<std::uint32_t> flood_pairs;
    std::vector<FloodRun> flood_runs;

private:
    std::uint32_t count_key(KeyIndex& index, std::vector<Counted>& seen, std::string_view key, Ordinal ord);

    std::string pair_key_;
    std::vector<std::uint32_t> text_source_;  // by text id: the source id
    std::string_view last_type_, last_reason_, last_action_, last_seg_, last_ip_;
    std::uint32_t last_pair_ = KeyIndex::NONE, last_action_id_ = KeyIndex::NONE, last_seg_id_ = KeyIndex::NONE,
                  last_ip_id_ = KeyIndex::NONE;
};

}  // namespace orvenlix
