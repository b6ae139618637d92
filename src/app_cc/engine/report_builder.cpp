#include "app_cc/engine/report_builder.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "app_cc/report/analysis.h"
#include "app_cc/engine/free_memory.h"
#include "app_cc/input/place_text.h"
#include "app_xdb/ip_address.h"
#include "app_cc/engine/net_counts.h"
#include "app_cc/rules/rules.h"
#include "app_cc/engine/text_order.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/engine/two_way.h"
#include "app_cc/engine/work_parts.h"

namespace orvenlix {

namespace {

// Ids 0..n-1 in input order of their first record.
std::vector<std::uint32_t> by_first(const std::vector<Counted>& seen) {
    std::vector<std::uint32_t> o(seen.size());
    std::iota(o.begin(), o.end(), 0u);
    std::sort(o.begin(), o.end(), [&](std::uint32_t a, std::uint32_t b) { return seen[a].first < seen[b].first; });
    return o;
}

// How many keys ahead of its insert a key's slot in a big index is asked for: far enough for
// the slot to arrive from memory meanwhile.
constexpr std::size_t PREFETCH_AHEAD = 8;

// Keys of several tallies merged into one index: counts summed, the earliest first record.
struct Merged {
    KeyIndex index;
    std::vector<Counted> seen;
    // Per tally, the merged id of each of its ids.
    std::vector<std::vector<std::uint32_t>> map;

    // Tally t's keys; an empty index takes over the tally's own (its ids stay), so that
    // the keys of one tally (or of the first) are not hashed again: moved from `take` (the
    // same index as `keys`, when the tally may be emptied), else copied.
    void merge(std::size_t t, const KeyIndex& keys, const std::vector<Counted>& counts, KeyIndex* take) {
        assert(!take || take == &keys);
        if (map.size() <= t) map.resize(t + 1);
        auto& m = map[t];
        m.resize(keys.size());
        if (index.size() == 0) {
            index = take ? std::move(*take) : keys;
            seen = counts;
            std::iota(m.begin(), m.end(), 0u);
            return;
        }
        index.reserve(index.size() + keys.size());
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            if (i + PREFETCH_AHEAD < keys.size()) index.prefetch(keys.hash_of(i + PREFETCH_AHEAD));
            auto [id, fresh] = index.insert(keys.keys()[i], keys.hash_of(i));
            if (fresh) seen.emplace_back();
            Counted& c = seen[id];
            c.count += counts[i].count;
            c.first = std::min(c.first, counts[i].first);
            m[i] = id;
        }
    }
    // Ids in input order of their first record, from each tally's counts (`counts[t]`, as
    // given to merge). A tally meets its keys in input order, so its ids are in the order
    // of their first records already: the tallies' lists are merged, each key placed where
    // it first comes. (The same order as sorting by `seen`'s first records, in linear time
    // for one tally.)
    std::vector<std::uint32_t> order(const std::vector<const std::vector<Counted>*>& counts) const {
        assert(counts.size() >= map.size());
        std::vector<std::uint32_t> out;
        out.reserve(seen.size());
        std::vector<bool> placed(seen.size());
        using Head = std::pair<Ordinal, std::size_t>;  // the first record of a tally's next key, the tally
        std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
        std::vector<std::size_t> at(map.size(), 0);
        for (std::size_t t = 0; t < map.size(); ++t)
            if (!map[t].empty()) heads.emplace((*counts[t])[0].first, t);
        while (!heads.empty()) {
            const std::size_t t = heads.top().second;
            heads.pop();
            const std::uint32_t id = map[t][at[t]];
            if (!placed[id]) {
                placed[id] = true;
                out.push_back(id);
            }
            if (++at[t] < map[t].size()) {
                assert((*counts[t])[at[t]].first > (*counts[t])[at[t] - 1].first);
                heads.emplace((*counts[t])[at[t]].first, t);
            }
        }
        assert(out.size() == seen.size());
        return out;
    }
};

// The sources of every tally: canonical IPv4 texts by value, others by text (see Tally).
struct MergedSources {
    KeyIndex text;
    std::vector<std::uint32_t> key;  // by id: the IPv4 value or the text's id
    std::vector<bool> is_v4;
    std::vector<Counted> seen;
    std::vector<Crawler> crawler;     // by id (full tallies only; else empty)
    std::vector<std::uint32_t> base;  // per tally, the merged id of its first source

    // Room for the sources of every tally, made once (no copy of a half-grown table).
    void reserve(const std::vector<Tally>& tallies) {
        std::size_t n = 0;
        for (const Tally& x : tallies) n += x.source_seen.size();
        key.reserve(n);
        is_v4.reserve(n);
        seen.reserve(n);
    }
    // Every source lives in one tally (its shard): the sources of the tallies are appended,
    // tally t's source i as base[t] + i.
    void merge(std::size_t t, const Tally& x) {
        if (base.size() <= t) base.resize(t + 1);
        base[t] = static_cast<std::uint32_t>(key.size());
        for (std::uint32_t i = 0; i < x.source_seen.size(); ++i) {
            const auto id = static_cast<std::uint32_t>(key.size());
            if (x.source_is_v4[i]) {
                key.push_back(x.source_key[i]);
                is_v4.push_back(true);
            } else {
                [[maybe_unused]] auto [tid, fresh] = text.insert(x.text_sources.keys()[x.source_key[i]]);
                assert(fresh);
                text_id_.push_back(id);
                key.push_back(tid);
                is_v4.push_back(false);
            }
        }
        crawler.insert(crawler.end(), x.source_crawler.begin(), x.source_crawler.end());
    }
    // Tally t's source counts, at their merged ids: appended when the tallies come in
    // order (seen then never holds a tally's copy beside the tally), else written into
    // `seen` made whole before.
    void take_counts(std::size_t t, const Tally& x) {
        if (seen.size() == base[t]) {
            for (const Tally::Source& src : x.source_seen) seen.push_back(src.seen);
            return;
        }
        assert(seen.size() >= base[t] + x.source_seen.size());
        for (std::size_t i = 0; i < x.source_seen.size(); ++i) seen[base[t] + i] = x.source_seen[i].seen;
    }
    // The id of the empty source, or NONE.
    std::uint32_t empty() const noexcept {
        const std::uint32_t t = text.find("");
        return t == KeyIndex::NONE ? t : text_id_[t];
    }
    std::string text_of(std::uint32_t id) const {
        return is_v4[id] ? v4_text(key[id]) : std::string(text.keys()[key[id]]);
    }
    std::vector<std::uint32_t> order() const { return by_first(seen); }

private:
    std::vector<std::uint32_t> text_id_;
};

// The values of E with records, in the order of their first records.
template <VocabularyEnum E>
EnumCounts<E> enum_counts(const std::array<Counted, TERM_COUNT<E>>& c) {
    std::array<std::size_t, TERM_COUNT<E>> o{};
    std::iota(o.begin(), o.end(), std::size_t{0});
    std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return c[a].first < c[b].first; });
    EnumCounts<E> m;
    for (std::size_t i : o)
        if (c[i].count > 0) m.add(static_cast<E>(i), c[i].count);
    return m;
}

template <std::size_t K>
void add_counted(std::array<Counted, K>& a, std::size_t i, const Counted& c) {
    a[i].count += c.count;
    a[i].first = std::min(a[i].first, c.first);
}

// Counts by text in first-seen order, with a cache of the recent texts in front.
struct TextCounts {
    KeyIndex index;
    std::vector<std::int64_t> counts;  // by id
    RecentKeys recent;

    // Adds n to `key`'s count; returns its id.
    std::uint32_t add(std::string_view key, std::int64_t n) {
        std::uint32_t id = recent.find(key);
        if (id == RecentKeys::NONE) {
            bool fresh = false;
            std::tie(id, fresh) = index.insert(key);
            if (fresh) counts.push_back(0);
            recent.remember(index.keys()[id], id);
        }
        counts[id] += n;
        return id;
    }
    // The same for keys that seldom repeat, with the key's hash `h` (keyed_hash) computed
    // ahead: no cache.
    std::uint32_t add(std::string_view key, std::uint64_t h, std::int64_t n) {
        auto [id, fresh] = index.insert(key, h);
        if (fresh) counts.push_back(0);
        counts[id] += n;
        return id;
    }
    // The counts as they are, in first-seen order.
    CountMap as_is() const {
        std::vector<CountMap::Entry> e;
        e.reserve(counts.size());
        for (std::uint32_t k = 0; k < counts.size(); ++k) e.emplace_back(std::string(index.keys()[k]), counts[k]);
        return CountMap::from_distinct(std::move(e));
    }
    // The counts as a map shows them: an empty text as "?" (its count joins a "?" of the
    // log's own, at the place of whichever came first).
    CountMap shown() const {
        std::vector<CountMap::Entry> e;
        e.reserve(counts.size());
        std::size_t question = SIZE_MAX;  // the entry of "?"
        for (std::uint32_t k = 0; k < counts.size(); ++k) {
            const std::string_view key = index.keys()[k];
            if (key.empty() || key == "?") {
                if (question != SIZE_MAX) {
                    e[question].second += counts[k];
                    continue;
                }
                question = e.size();
                e.emplace_back("?", counts[k]);
                continue;
            }
            e.emplace_back(std::string(key), counts[k]);
        }
        return CountMap::from_distinct(std::move(e));
    }
};

// What the records of one (type, reason) have in common; the texts are views of the pair's
// key (type TAB reason) in the merged index. Kept small: a log may have a pair per record.
struct PairInfo {
    static constexpr std::uint32_t NO_FLOOD = 0xFFFFFFFFu;

    const char* key = nullptr;
    std::uint32_t type_len = 0, reason_len = 0;
    std::string_view tool;
    std::uint32_t flood = NO_FLOOD;  // the pair's challenge count in the flood texts, if any
    Method method{};
    RuleClass cls{};

    PairInfo() = default;
    // From the pair's key, type TAB reason (no type holds a TAB).
    explicit PairInfo(std::string_view pair_key) noexcept : key(pair_key.data()) {
        const std::size_t tab = pair_key.find('\t');
        assert(tab != std::string_view::npos);
        type_len = static_cast<std::uint32_t>(tab);
        reason_len = static_cast<std::uint32_t>(pair_key.size() - tab - 1);
    }
    std::string_view type() const noexcept { return {key, type_len}; }
    std::string_view reason() const noexcept { return {key + type_len + 1, reason_len}; }
};
static_assert(sizeof(PairInfo) <= 40, "a log may have a pair per record: keep them small");

// Past this many cells, a source's cells are found through a hash table, not by a scan.
constexpr std::size_t MANY_CELLS = 16;

// A source's records of one kind and one target, over every tally.
struct GCell {
    std::uint32_t pair;  // a pair of the cell's kind (they share type, method and rule class)
    Target target;
    Counted seen;
    void count_in(const Counted& c) noexcept {
        seen.count += c.count;
        seen.first = std::min(seen.first, c.first);
    }
};

// The number of cells of `x`'s sources (as merge_cells writes them; an upper bound).
std::size_t cells_of(const Tally& x) {
    std::size_t n = x.spilled_cells.size();
    for (const Tally::Source& src : x.source_seen)
        for (const Tally::Cell& c : src.cells) n += c.used ? 1 : 0;
    return n;
}

// Writes the cells of `x`'s sources (in their order) from `out` on, each source's in input
// order, each kind named by one of its pairs in the report's pair ids (`pair_of_kind`: by a
// kind's run-wide number); `sizes` gets each source's number of cells. Room for
// cells_of(x) cells; returns how many were written.
std::size_t merge_cells(const Tally& x, const std::vector<std::uint32_t>& pair_of_kind, GCell* out,
                        std::uint32_t* sizes) {
    // The cells beyond the sources' own, copied out grouped by source (the table's slots
    // read once in their order; a source's group then read in one place).
    struct Spilled {
        std::uint32_t kind;
        Target target;
        Counted seen;
    };
    const auto& table = x.spilled_cells.table();
    const bool none_spilled = x.spilled_cells.size() == 0;
    const std::size_t nsrc = x.source_seen.size();
    // (none: a source's cells all in its own line; then no table by source is made)
    std::vector<std::uint32_t> spill_start(none_spilled ? 0 : nsrc + 1, 0);
    std::vector<Spilled> spill(x.spilled_cells.size());
    auto spilled = [&](std::uint32_t i) { return none_spilled ? 0 : spill_start[i + 1] - spill_start[i]; };
    if (!none_spilled) {
        for (const auto& c : table)
            if (c.used()) ++spill_start[(c.x >> 32) + 1];
        for (std::size_t i = 0; i < nsrc; ++i) spill_start[i + 1] += spill_start[i];
        for (const auto& c : table)
            if (c.used())
                spill[spill_start[c.x >> 32]++] =
                    Spilled{static_cast<std::uint32_t>(c.x), static_cast<Target>(c.y), c.value};
        for (std::size_t i = nsrc; i > 0; --i) spill_start[i] = spill_start[i - 1];
        spill_start[0] = 0;
    }
    std::size_t end = 0;
    for (std::uint32_t i = 0; i < nsrc; ++i) {
        const std::size_t begin = end;
        std::unique_ptr<CellIndex> many;  // for a source with many cells
        auto add = [&](std::uint32_t kind, Target target, const Counted& c) {
            const std::uint32_t p = pair_of_kind[kind];
            if (!many) {
                for (std::size_t k = begin; k < end; ++k)
                    if (out[k].pair == p && out[k].target == target) return out[k].count_in(c);
                out[end++] = GCell{p, target, c};
                if (end - begin > MANY_CELLS) {
                    many = std::make_unique<CellIndex>();
                    for (std::size_t k = begin; k < end; ++k)
                        many->insert(out[k].pair, static_cast<std::uint64_t>(out[k].target));
                }
                return;
            }
            auto [id, fresh] = many->insert(p, static_cast<std::uint64_t>(target));
            if (fresh) out[end++] = GCell{p, target, {}};
            out[begin + id].count_in(c);
        };
        for (const Tally::Cell& c : x.source_seen[i].cells)
            if (c.used) add(c.kind, c.target, Counted{c.count, c.first});
        for (std::uint32_t k = spilled(i) ? spill_start[i] : 0, e = k + spilled(i); k < e; ++k) {
            add(spill[k].kind, spill[k].target, spill[k].seen);
        }
        const std::size_t n = end - begin;
        auto by_first = [](const GCell& a, const GCell& b) { return a.seen.first < b.seen.first; };
        if (n == 2) {
            if (by_first(out[begin + 1], out[begin])) std::swap(out[begin], out[begin + 1]);
        } else if (n > 2) {
            std::sort(out + begin, out + end, by_first);
        }
        sizes[i] = static_cast<std::uint32_t>(n);
    }
    return end;
}

// ---- The stages of a report. Each is a function of the state the ones before it left:
// merge (the tallies' keys and sources in one index each, their cells by source), locate
// (each source's place and scope), judge (each source's verdicts and the maps by source),
// rows (the per-IP table). The record field maps and the networks need only what merge
// left.

// Merge, first part: the keys and sources of every tally, and the counts of record fields
// that need no keys. The tallies keep their counts for the second part.
struct MergedKeys {
    std::int64_t total = 0;
    Merged actions, segs, pairs;
    MergedSources sources;
    std::array<Counted, TERM_COUNT<Target>> targets{};
    std::array<std::int64_t, 24> hours{};
    std::size_t nsrc = 0;
    std::uint32_t empty_src = KeyIndex::NONE;  // the id of the empty source, or NONE
};

// `emptied`: null, or `tallies` itself when their keys may be taken and freed on the way.
MergedKeys merge_keys(const std::vector<Tally>& tallies, std::vector<Tally>* emptied) {
    assert(!emptied || emptied == &tallies);
    MergedKeys k;
    for (const Tally& t : tallies) k.total += t.total;
    k.sources.reserve(tallies);
    for (std::size_t t = 0; t < tallies.size(); ++t) {
        const Tally& x = tallies[t];
        Tally* own = emptied ? &(*emptied)[t] : nullptr;
        k.actions.merge(t, x.actions, x.action_seen, own ? &own->actions : nullptr);
        k.segs.merge(t, x.segs, x.seg_seen, own ? &own->segs : nullptr);
        k.pairs.merge(t, x.pairs, x.pair_seen, own ? &own->pairs : nullptr);
        k.sources.merge(t, x);
        if (own) own->drop_source_keys();
        for (std::size_t i = 0; i < k.targets.size(); ++i) add_counted(k.targets, i, x.targets[i]);
        for (std::size_t h = 0; h < 24; ++h) k.hours[h] += x.hours[h];
    }
    if (emptied) give_back_free_memory();  // (the tables that found the sources by their keys)
    k.nsrc = k.sources.key.size();
    k.empty_src = k.sources.empty();
    return k;
}

// Merge, second part: the keys in input order, the date span and the samples of the
// sources' first records (kept apart so that the tallies can go).
struct KeyOrder {
    std::vector<std::uint32_t> action, seg, pair;
    DateSpan dates;
    std::string sample_text;
    struct Sample {
        std::uint64_t at;
        std::uint32_t url_len, reason_len;
    };
    std::vector<Sample> sample;  // by source
};

KeyOrder order_keys(const std::vector<Tally>& tallies, const MergedKeys& k, bool with_ip_stats) {
    KeyOrder o;
    {
        std::vector<const std::vector<Counted>*> a, s, p;
        for (const Tally& x : tallies) {
            a.push_back(&x.action_seen);
            s.push_back(&x.seg_seen);
            p.push_back(&x.pair_seen);
        }
        o.action = k.actions.order(a);
        o.seg = k.segs.order(s);
        o.pair = k.pairs.order(p);
    }
    for (const Tally& x : tallies) o.dates.merge(x.dates);
    if (with_ip_stats) {
        // A source's sample is its own tally's (the tally's sources are in merged order).
        std::size_t bytes = 0;
        for (const Tally& x : tallies) bytes += x.samples.size();
        o.sample_text.reserve(bytes);
        o.sample.resize(k.nsrc);
        for (std::size_t t = 0; t < tallies.size(); ++t)
            for (std::uint32_t i = 0; i < tallies[t].source_seen.size(); ++i) {
                const std::string_view url = tallies[t].sample_url(i);
                const std::string_view reason = tallies[t].sample_reason(i);
                o.sample[k.sources.base[t] + i] = {o.sample_text.size(), static_cast<std::uint32_t>(url.size()),
                                                   static_cast<std::uint32_t>(reason.size())};
                o.sample_text.append(url).append(reason);
            }
    }
    return o;
}

// What the records of each (type, reason) have in common, by merged pair id.
struct PairTable {
    std::vector<PairInfo> info;
    std::vector<std::string> flood_texts;  // the challenge counts of the pairs that have one (full reports)
};

PairTable describe_pairs(const Merged& pairs, bool with_ip_stats) {
    PairTable out;
    out.info.resize(pairs.seen.size());
    for (std::uint32_t p = 0; p < out.info.size(); ++p) {
        PairInfo& i = out.info[p];
        i = PairInfo(pairs.index.keys()[p]);
        const std::string_view type = i.type(), reason = i.reason();
        auto [m, tool] = method_of(type, reason);
        i.method = m;
        i.tool = tool;
        i.cls = rule_class(type, reason);
        if (with_ip_stats && type == "challenge") {
            i.flood = static_cast<std::uint32_t>(out.flood_texts.size());
            out.flood_texts.push_back(challenge_count(reason));
        }
    }
    return out;
}

// Merge, last part: the cells (source, kind, target) of every tally, grouped by source
// (ids in order), each group in input order; and the pairs of the challenge counts in
// input order. Every source's cells are in one tally, by kinds numbered for the whole run.
struct SourceCells {
    // (an array whose pages are touched only as cells are written: a tally's sources are
    // freed as the next tally's cells come in)
    std::unique_ptr<GCell[]> cells;
    std::vector<std::uint32_t> start;  // source s's cells: [start[s], start[s + 1])
    std::vector<std::uint32_t> flood_pairs;
};

// Takes the sources' counts into k.sources, and empties the merged keys' maps of ids and,
// when `emptied` is `tallies` itself (not null), the tallies. Many sources are merged in
// parts (a range of tallies each) on `threads` threads.
SourceCells merge_source_cells(const std::vector<Tally>& tallies, std::vector<Tally>* emptied, MergedKeys& k,
                               bool with_ip_stats, unsigned threads, std::size_t split_min) {
    assert(!emptied || emptied == &tallies);
    SourceCells out;
    out.start.assign(k.nsrc + 1, 0);
    {
        // For every kind's run-wide number, one of its pairs in the report's ids (all of a
        // kind's pairs give the same type, method and rule class: any one will do; in a
        // summary the kinds are the rule classes, and only the class is read).
        std::vector<std::uint32_t> pair_of_kind;
        for (std::size_t t = 0; t < tallies.size(); ++t) {
            const std::vector<std::uint32_t>& kinds = tallies[t].pair_kind;
            for (std::uint32_t i = 0; i < kinds.size(); ++i) {
                if (pair_of_kind.size() <= kinds[i]) pair_of_kind.resize(kinds[i] + 1, KeyIndex::NONE);
                pair_of_kind[kinds[i]] = k.pairs.map[t][i];
            }
        }
        // Each tally's cells go to a range of their own, the ranges in tally order; a
        // range may keep a gap where a source's cells merged (filled by moving down).
        std::vector<std::size_t> at(tallies.size() + 1, 0);
        for (std::size_t t = 0; t < tallies.size(); ++t) at[t + 1] = at[t] + cells_of(tallies[t]);
        out.cells.reset(new GCell[at.back()]);
        // (each source's number of cells goes to start[s + 1] first)
        std::vector<std::size_t> written(tallies.size());
        auto merge_tallies = [&](std::size_t from, std::size_t to) {
            for (std::size_t t = from; t < to; ++t) {
                k.sources.take_counts(t, tallies[t]);
                written[t] = merge_cells(tallies[t], pair_of_kind, out.cells.get() + at[t],
                                         out.start.data() + k.sources.base[t] + 1);
                if (emptied) (*emptied)[t].drop_sources();  // (their counts are in the cells and sources now)
            }
        };
        // A summary's cells are few: merged one tally after the other, each tally's
        // sources freed before the next is merged.
        const bool split = threads > 1 && tallies.size() > 1 && k.nsrc >= split_min && with_ip_stats;
        if (split) k.sources.seen.resize(k.nsrc);
        run_in_parts(split ? threads : 1, tallies.size(), merge_tallies);
        std::size_t end = 0;
        for (std::size_t t = 0; t < tallies.size(); ++t) {
            if (end != at[t]) std::move(&out.cells[at[t]], &out.cells[at[t] + written[t]], &out.cells[end]);
            end += written[t];
        }
        for (std::size_t g = 0; g < k.nsrc; ++g) out.start[g + 1] += out.start[g];
    }
    {
        // The challenge counts in input order (as pairs for now).
        struct Run {
            std::uint64_t block;
            std::size_t tally, begin, end;
        };
        std::vector<Run> runs;
        for (std::size_t t = 0; t < tallies.size(); ++t)
            for (const auto& fr : tallies[t].flood_runs)
                if (fr.end > fr.begin) runs.push_back(Run{fr.block, t, fr.begin, fr.end});
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.block < b.block; });
        std::size_t count = 0;
        for (const Run& x : runs) count += x.end - x.begin;
        out.flood_pairs.reserve(count);
        for (const Run& x : runs)
            for (std::size_t i = x.begin; i < x.end; ++i)
                out.flood_pairs.push_back(k.pairs.map[x.tally][tallies[x.tally].flood_pairs[i]]);
    }
    // Everything needed of the tallies is merged: give their memory back before the report
    // is built.
    for (auto& m : {&k.pairs.map, &k.actions.map, &k.segs.map}) std::vector<std::vector<std::uint32_t>>().swap(*m);
    if (emptied) std::vector<Tally>().swap(*emptied);
    return out;
}

// The sources in input order of their first records (once their counts are merged).
struct SourceOrder {
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> ips;  // the non-empty sources
};

SourceOrder order_sources(const MergedKeys& k) {
    SourceOrder o;
    o.all = k.sources.order();
    o.ips.reserve(k.nsrc);
    for (std::uint32_t s : o.all)
        if (s != k.empty_src) o.ips.push_back(s);
    return o;
}

// Locate: each source's place and scope (without a locator every source has no place and
// the scope of none).
struct SourcePlaces {
    std::shared_ptr<const GeoAnswers> located;
    std::vector<std::uint32_t> place;  // by source, when located: index into located->places
    std::vector<Scope> scope;          // by source, when located
    Scope unlocated = _scope_from_info(nullptr);

    std::uint32_t place_of(std::uint32_t s) const { return place.empty() ? GeoAnswers::ABSENT : place[s]; }
    Scope scope_of(std::uint32_t s) const { return scope.empty() ? unlocated : scope[s]; }
    // A source's place, or null (no locator, no source IP, or an address it left out).
    const GeoInfo* geo_of(std::uint32_t s) const {
        const std::uint32_t p = place_of(s);
        return p == GeoAnswers::ABSENT ? nullptr : &located->places[p];
    }
};

// Reads only the sources' keys of `k` (not their counts, which merge_cells may be writing).
SourcePlaces locate_sources(const MergedKeys& k, GeoLocator* geo, std::int64_t records,
                            const ProgressCallback& progress) {
    SourcePlaces out;
    if (!geo) return out;
    // The non-empty sources by id: the service is asked in text order whatever the order.
    std::vector<std::uint32_t> ids;
    ids.reserve(k.nsrc);
    for (std::uint32_t s = 0; s < k.nsrc; ++s)
        if (s != k.empty_src) ids.push_back(s);
    std::vector<std::string> ips;
    ips.reserve(ids.size());
    for (std::uint32_t s : ids) ips.push_back(k.sources.text_of(s));
    out.located = locate_run_sources(*geo, std::move(ips), records, progress);
    // A scope depends on the place alone, and a log's sources share a few places.
    const GeoInfo empty;
    const Scope absent_scope = _scope_from_info(&empty);
    std::vector<Scope> place_scope(out.located->places.size());
    for (std::size_t p = 0; p < place_scope.size(); ++p) place_scope[p] = _scope_from_info(&out.located->places[p]);
    out.place.assign(k.nsrc, GeoAnswers::ABSENT);
    out.scope.assign(k.nsrc, out.unlocated);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint32_t s = ids[i];
        const std::uint32_t place = out.located->place_of[i];
        out.place[s] = place;
        out.scope[s] = place == GeoAnswers::ABSENT ? absent_scope : place_scope[place];
    }
    return out;
}

// Every non-empty source's final state, for a later pass over the records.
void keep_states(const MergedKeys& k, const SourcePlaces& places, const SourceOrder& order, SourceStates& states) {
    states.reserve(order.ips.size());
    for (std::uint32_t s = 0; s < k.nsrc; ++s) {
        if (s == k.empty_src) continue;
        SourceState& st = states[k.sources.text_of(s)];
        st.count = k.sources.seen[s].count;
        st.scope = places.scope_of(s);
        if (const GeoInfo* g = places.geo_of(s)) st.geo = std::shared_ptr<const GeoInfo>(places.located, g);
    }
}

// Judge: the verdicts of a source's records, from their class and the source's scope, ISP
// text and count.
struct SourceVerdict {
    bool confirmed = false, review = false, nat = false;
    Verdict shown() const noexcept {
        return confirmed ? Verdict::confirmed : review ? Verdict::review : Verdict::suspicious;
    }
};

// Sets r.by_verdict; returns each source's verdicts.
std::vector<SourceVerdict> judge_sources(const MergedKeys& k, const SourcePlaces& places, const PairTable& pairs,
                                         const SourceCells& cells, AnalysisReport& r) {
    std::vector<SourceVerdict> sv(k.nsrc);
    std::array<Counted, TERM_COUNT<Verdict>> verdicts{};
    for (std::uint32_t s = 0; s < k.nsrc; ++s) {
        const bool has_ip = s != k.empty_src;
        const std::string_view isp = place_text(true, places.geo_of(s), &GeoInfo::isp);
        const std::int64_t count = has_ip ? k.sources.seen[s].count : 0;
        for (std::uint32_t c = cells.start[s]; c < cells.start[s + 1]; ++c) {
            const GCell& cell = cells.cells[c];
            JudgementId j = judge_class(pairs.info[cell.pair].cls, places.scope_of(s), isp, count);
            auto v = static_cast<std::size_t>(j.verdict);
            verdicts[v].count += cell.seen.count;
            verdicts[v].first = std::min(verdicts[v].first, cell.seen.first);
            sv[s].confirmed |= j.verdict == Verdict::confirmed;
            sv[s].review |= j.verdict == Verdict::review;
            sv[s].nat |= j.nat_risk;
        }
    }
    r.by_verdict = enum_counts<Verdict>(verdicts);
    return sv;
}

// The maps by source (scope and places), in first-seen order.
void source_maps(const MergedKeys& k, const SourcePlaces& places, const SourceOrder& order, AnalysisReport& r) {
    std::array<Counted, TERM_COUNT<Scope>> scopes{};
    for (std::uint32_t s : order.all)
        add_counted(scopes, static_cast<std::size_t>(places.scope_of(s)), k.sources.seen[s]);
    r.by_scope = enum_counts<Scope>(scopes);
    // Sources of one place are added as the place's sum, places in the order of their
    // first sources: each text gets the same sum and first position as when added source
    // by source, for a map addition per place instead of per source.
    const std::size_t nplaces = places.located ? places.located->places.size() : 0;  // [nplaces]: no place
    std::vector<std::int64_t> place_count(nplaces + 1, 0);
    std::vector<std::uint32_t> place_order;
    std::vector<bool> place_seen(nplaces + 1, false);
    for (std::uint32_t s : order.all) {
        const std::uint32_t p = places.place_of(s) == GeoAnswers::ABSENT ? nplaces : places.place_of(s);
        if (!place_seen[p]) {
            place_seen[p] = true;
            place_order.push_back(p);
        }
        place_count[p] += k.sources.seen[s].count;
    }
    for (const std::uint32_t p : place_order) {
        const GeoInfo* g = p == nplaces ? nullptr : &places.located->places[p];
        const std::int64_t c = place_count[p];
        r.by_country.add(place_text(true, g, &GeoInfo::country), c);
        r.by_province.add(place_text(true, g, &GeoInfo::province), c);
        r.by_city.add(place_text(true, g, &GeoInfo::city), c);
        r.by_isp.add(place_text(true, g, &GeoInfo::isp), c);
    }
}

// The networks of the IPv4 sources, weighted by their record counts (full reports); their
// texts are made last, when the stages' state is gone.
void count_networks(const MergedKeys& k, const SourceOrder& order, NetCounts& nets) {
    // (sources in first-seen order lie anywhere: a source's key and count are asked for
    // 2 × PREFETCH_AHEAD sources ahead, its network's slot PREFETCH_AHEAD ahead)
    const std::vector<std::uint32_t>& ips = order.ips;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (i + 2 * PREFETCH_AHEAD < ips.size()) {
            __builtin_prefetch(&k.sources.key[ips[i + 2 * PREFETCH_AHEAD]]);
            __builtin_prefetch(&k.sources.seen[ips[i + 2 * PREFETCH_AHEAD]]);
        }
        if (i + PREFETCH_AHEAD < ips.size() && k.sources.is_v4[ips[i + PREFETCH_AHEAD]])
            nets.prefetch(k.sources.key[ips[i + PREFETCH_AHEAD]] >> 8);
        const std::uint32_t s = ips[i];
        std::uint32_t k24;
        if (k.sources.is_v4[s]) {
            k24 = k.sources.key[s] >> 8;
        } else {
            xdb::IpBytes b = xdb::parse_ip(k.sources.text.keys()[k.sources.key[s]]);
            if (b.len != 4) continue;
            k24 = (std::uint32_t{b.b[0]} << 16) | (std::uint32_t{b.b[1]} << 8) | b.b[2];
        }
        nets.add(k24, k.sources.seen[s].count);
    }
    nets.compact();
}

// The maps of record fields: actions, path segments, targets, methods, tools, types,
// reasons and types by reason.
void record_field_maps(const MergedKeys& k, const KeyOrder& order, const PairTable& pairs, AnalysisReport& r) {
    for (std::uint32_t a : order.action) {
        std::string_view key = k.actions.index.keys()[a];
        r.by_action.add(key.empty() ? "?" : key, k.actions.seen[a].count);
    }
    {
        std::vector<CountMap::Entry> e;
        for (std::uint32_t s : order.seg)
            e.emplace_back("/" + std::string(k.segs.index.keys()[s]), k.segs.seen[s].count);
        std::stable_sort(e.begin(), e.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        r.by_path_seg = CountMap::from_distinct(std::move(e));
    }
    r.by_target = enum_counts<Target>(k.targets);
    std::array<Counted, TERM_COUNT<Method>> methods{};
    // Tools, types and reasons counted in flat tables first (a map of many distinct keys is
    // then made in one go); types also gather their reasons (type_reason, by type id). Most
    // pairs repeat the reason or tool of one before: a cache of recent keys answers those.
    // A log may have as many types as pairs: their slots are fetched ahead.
    TextCounts tools, types, reasons;
    const std::size_t npairs = order.pair.size();
    types.index.reserve(npairs);
    // (type_reason is by type id; a log has at most as many types as pairs)
    r.type_reason.reserve(npairs);
    std::array<std::uint64_t, PREFETCH_AHEAD> type_hash{};  // of pair i at i % PREFETCH_AHEAD
    auto hash_ahead = [&](std::size_t i) {
        type_hash[i % PREFETCH_AHEAD] = keyed_hash(pairs.info[order.pair[i]].type());
        types.index.prefetch(type_hash[i % PREFETCH_AHEAD]);
    };
    for (std::size_t i = 0; i < std::min(PREFETCH_AHEAD, npairs); ++i) hash_ahead(i);
    for (std::size_t i = 0; i < npairs; ++i) {
        const std::uint32_t p = order.pair[i];
        const std::uint64_t type_h = type_hash[i % PREFETCH_AHEAD];
        if (i + PREFETCH_AHEAD < npairs) hash_ahead(i + PREFETCH_AHEAD);
        const PairInfo& info = pairs.info[p];
        const Counted& c = k.pairs.seen[p];
        add_counted(methods, static_cast<std::size_t>(info.method), c);
        const std::string_view type = info.type(), reason = info.reason();
        tools.add(info.tool, c.count);
        reasons.add(reason, c.count);
        const std::uint32_t ty = types.add(type, type_h, c.count);
        if (ty == r.type_reason.size()) r.type_reason.emplace_back(std::string(type), CountMap());
        r.type_reason[ty].second.add_new(reason, c.count);  // (a pair's reason is new to its type)
    }
    r.type_reason.shrink_to_fit();
    r.by_type = types.shown();
    r.by_reason = reasons.shown();
    r.by_method = enum_counts<Method>(methods);
    for (std::size_t t = 0; t < tools.counts.size(); ++t) r.by_tool.add(tools.index.keys()[t], tools.counts[t]);
}

// The rows of `order` whose sources have the counts, place and verdicts their kept rows
// were made with, taken from `carry` (rows laid out for `order`); which rows were.
std::vector<bool> carry_rows(RowCarry& carry, const MergedKeys& k, const SourcePlaces& places,
                             const std::vector<SourceVerdict>& sv, const std::vector<std::uint32_t>& order,
                             IpRows& rows) {
    const std::vector<std::uint32_t>& base = k.sources.base;  // (a tally's sources keep their index there)
    const auto source_of = [&](std::size_t i) {
        const std::uint32_t s = order[i];
        const auto t = static_cast<std::uint32_t>(std::upper_bound(base.begin(), base.end(), s) - base.begin() - 1);
        return RowCarry::Source{t, s - base[t]};
    };
    const auto still = [&](std::size_t i, const std::pair<std::string, IpSummary>& row) {
        const std::uint32_t s = order[i];
        const IpSummary& was = row.second;
        const GeoInfo* g = places.geo_of(s);
        return was.count == k.sources.seen[s].count && was.scope == places.scope_of(s) &&
               was.verdict == sv[s].shown() && was.nat_risk == sv[s].nat && was.located &&
               (g ? was.place && *was.place == *g : !was.place) && row.first == k.sources.text_of(s);
    };
    return carry.lay_out(order.size(), rows, source_of, still);
}

// Rows: the per-IP table in most-common order. Each row is a function of its source alone:
// a big table is built in parts on `threads` threads. Takes keys.sample_text and
// keys.sample (their samples go to the rows' strings) and the sources' order (freed before
// the rows are made, as much as can be).
void build_rows(const MergedKeys& k, KeyOrder& keys, const SourcePlaces& places, const PairTable& pairs,
                const SourceCells& cells, SourceOrder& sources, const std::vector<SourceVerdict>& sv, unsigned threads,
                std::size_t split_min, AnalysisReport& r, RowCarry* carry) {
    std::vector<std::uint32_t>().swap(sources.all);
    std::vector<std::uint32_t> order = std::move(sources.ips);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return k.sources.seen[a].count > k.sources.seen[b].count;
    });
    assert(k.sources.crawler.size() == k.nsrc);
    const std::size_t parts = order.size() >= split_min ? threads : 1;
    // Rows carried over from the last report are not made again (only their place and sample
    // are taken from this one's, so that the last one's can go).
    std::vector<bool> carried;
    if (carry) carried = carry_rows(*carry, k, places, sv, order, r.ip_stats);
    // First each part's samples, in row order, in one string that its rows share (no
    // allocation per row); the samples in source order go before the rows are made.
    std::mutex part_texts_lock;
    std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> part_texts;  // by the part's first row
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sample_len(order.size());       // by row: url, reason
    run_in_parts(parts, order.size(), [&](std::size_t from, std::size_t to) {
        auto texts = std::make_shared<std::string>();
        std::size_t bytes = 0;
        for (std::size_t i = from; i < to; ++i)
            bytes += keys.sample[order[i]].url_len + keys.sample[order[i]].reason_len;
        texts->reserve(bytes);
        for (std::size_t i = from; i < to; ++i) {
            const KeyOrder::Sample& at = keys.sample[order[i]];
            texts->append(keys.sample_text, at.at, at.url_len + at.reason_len);
            sample_len[i] = {at.url_len, at.reason_len};
        }
        std::lock_guard lock(part_texts_lock);
        part_texts.emplace_back(from, std::move(texts));
    });
    std::string().swap(keys.sample_text);
    std::vector<KeyOrder::Sample>().swap(keys.sample);
    r.ip_stats.resize(order.size());
    auto build = [&](std::size_t from, std::size_t to) {
        const auto part =
            std::find_if(part_texts.begin(), part_texts.end(), [&](const auto& p) { return p.first == from; });
        assert(part != part_texts.end());
        const std::shared_ptr<const std::string>& texts = part->second;
        std::size_t text_at = 0;
        // (rows are in count order, their sources anywhere: the source's count and cells are
        // fetched a few rows ahead, where its cells begin a few before that)
        constexpr std::size_t AHEAD = 8;
        for (std::size_t i = from; i < std::min(to, from + AHEAD); ++i) __builtin_prefetch(&cells.start[order[i]]);
        for (std::size_t i = from; i < to; ++i) {
            if (i + 2 * AHEAD < to) __builtin_prefetch(&cells.start[order[i + 2 * AHEAD]]);
            if (i + AHEAD < to) {
                const std::uint32_t a = order[i + AHEAD];
                __builtin_prefetch(&cells.cells[cells.start[a]]);
                __builtin_prefetch(&k.sources.seen[a]);
                __builtin_prefetch(&sv[a]);
            }
            const std::uint32_t s = order[i];
            IpSummary& sum = r.ip_stats[i].second;
            const GeoInfo* g = places.geo_of(s);
            sum.set_place(g ? std::shared_ptr<const GeoInfo>(places.located, g) : nullptr);
            const auto [url_len, reason_len] = sample_len[i];
            sum.share_sample(texts, text_at, url_len, reason_len);
            text_at += std::size_t{url_len} + reason_len;
            if (!carried.empty() && carried[i]) continue;
            sum.count = k.sources.seen[s].count;
            sum.scope = places.scope_of(s);
            sum.verdict = sv[s].shown();
            sum.nat_risk = sv[s].nat;
            sum.crawler = k.sources.crawler[s];
            const std::uint32_t first = cells.start[s], end = cells.start[s + 1];
            const bool many = end - first > MANY_CELLS;
            for (std::uint32_t c = first; c < end; ++c) {
                const GCell& cell = cells.cells[c];
                const PairInfo& p = pairs.info[cell.pair];
                if (!many) sum.types.add(p.type(), cell.seen.count);
                sum.methods.add(p.method, cell.seen.count);
                sum.targets.add(cell.target, cell.seen.count);
            }
            if (many) {
                // A source of many cells may have as many types: counted in a table first.
                TextCounts types;
                for (std::uint32_t c = first; c < end; ++c)
                    types.add(pairs.info[cells.cells[c].pair].type(), cells.cells[c].seen.count);
                sum.types = RowTypes::from_map(types.as_is());
            }
            sum.types.compact();
            r.ip_stats[i].first = k.sources.text_of(s);
        }
    };
    run_in_parts(parts, order.size(), build);
}

// The review and NAT lists, in the table's order: made from the rows once the stages' state
// is given back, each to its size (a list grown by doubling holds up to three times its
// texts at once).
void list_sources(AnalysisReport& r) {
    std::size_t review = 0, nat = 0;
    for (const auto& [ip, sum] : r.ip_stats) {
        review += sum.verdict == Verdict::review;
        nat += sum.nat_risk;
    }
    r.review_ips.reserve(review);
    r.nat_risk_ips.reserve(nat);
    for (const auto& [ip, sum] : r.ip_stats) {
        if (sum.verdict == Verdict::review) r.review_ips.push_back(ip);
        if (sum.nat_risk) r.nat_risk_ips.push_back(ip);
    }
}

// Gives each of `x` the value of a new one (freeing what it holds).
template <class... T>
void free_all(T&... x) {
    ((x = T{}), ...);
}

// Two jobs on `threads` threads: beside each other when there are two or more.
template <class First, class Second>
void run_beside(unsigned threads, First&& first, Second&& second) {
    if (threads > 1) {
        run_two_way(first, second);
    } else {
        first();
        second();
    }
}

// The report over `tallies`; `emptied`: null, or `tallies` itself when they may be emptied
// on the way.
AnalysisReport report_of(const std::vector<Tally>& tallies, std::vector<Tally>* emptied, GeoLocator* geo,
                         const ProgressCallback& progress, bool with_ip_stats, SourceStates* states, unsigned threads,
                         RowCarry* carry = nullptr) {
    // Stages are cut into parts for this many sources on.
    constexpr std::size_t split_min = TWO_WAY_MIN_ITEMS;
    threads = std::max(threads, 1u);
    AnalysisReport r;
    MergedKeys keys = merge_keys(tallies, emptied);
    const std::int64_t n = keys.total;
    r.total = n;
    r.by_hour = keys.hours;

    KeyOrder key_order;
    PairTable pairs;
    SourceCells cells;
    SourceOrder source_order;
    SourcePlaces places;
    NetCounts nets;
    // Merge the rest and make the maps that need only it; with a locator, all of that runs
    // beside the location (on this thread, where the service reports its progress), which
    // takes the longest.
    auto merge_rest = [&] {
        key_order = order_keys(tallies, keys, with_ip_stats);
        pairs = describe_pairs(keys.pairs, with_ip_stats);
        cells = merge_source_cells(tallies, emptied, keys, with_ip_stats, threads, split_min);
        source_order = order_sources(keys);
    };
    auto judge = [&] { return judge_sources(keys, places, pairs, cells, r); };
    std::vector<SourceVerdict> verdicts;
    if (geo) {
        // (the location reads the sources' keys only, which merge_rest leaves alone)
        run_beside(
            threads, [&] { places = locate_sources(keys, geo, n, progress); },
            [&] {
                merge_rest();
                record_field_maps(keys, key_order, pairs, r);
                if (with_ip_stats) count_networks(keys, source_order, nets);
            });
        verdicts = judge();
        source_maps(keys, places, source_order, r);
    } else {
        merge_rest();
        // (The networks are counted beside the two others; their texts are made at the end.)
        auto judge_and_map = [&] {
            verdicts = judge();
            source_maps(keys, places, source_order, r);
            record_field_maps(keys, key_order, pairs, r);
        };
        auto networks = [&] {
            if (with_ip_stats) count_networks(keys, source_order, nets);
        };
        run_beside(keys.nsrc >= split_min ? threads : 1, judge_and_map, networks);
    }
    r.unique_ips = static_cast<std::int64_t>(source_order.ips.size());
    r.date_min = key_order.dates.first();
    r.date_max = key_order.dates.last();
    if (states) keep_states(keys, places, source_order, *states);

    if (with_ip_stats) {
        // (what the stages before left behind, before the biggest; a report of counts that
        // go on leaves it for the next report)
        if (emptied) give_back_free_memory();
        build_rows(keys, key_order, places, pairs, cells, source_order, verdicts, threads, split_min, r, carry);
    }

    r.flood_counts.reserve(cells.flood_pairs.size());
    for (std::uint32_t p : cells.flood_pairs) {
        assert(pairs.info[p].flood != PairInfo::NO_FLOOD);
        r.flood_counts.push_back(pairs.flood_texts[pairs.info[p].flood]);
    }
    std::vector<std::uint32_t>().swap(cells.flood_pairs);
    if (with_ip_stats) {
        // The networks' texts take about as much as the rows' keys, and the lists are made
        // from the rows: both once the stages' state is given back, so that the peaks do
        // not add up.
        free_all(keys, key_order, pairs, cells, source_order, places, verdicts);
        if (emptied) give_back_free_memory();
        nets.finish(r.net16, r.net24);
        list_sources(r);
    }

    for (CountMap* m : {&r.by_action, &r.by_type, &r.by_reason, &r.by_path_seg, &r.by_country, &r.by_province,
                        &r.by_city, &r.by_isp, &r.by_tool, &r.net16, &r.net24})
        m->compact();
    for (auto& [t, m] : r.type_reason) m.compact();
    if (progress) progress(n, n, "分析完成");
    return r;
}

}  // namespace

AnalysisReport build_report(std::vector<Tally>& tallies, GeoLocator* geo, const ProgressCallback& progress,
                            bool with_ip_stats, SourceStates* states, unsigned threads) {
    return report_of(tallies, &tallies, geo, progress, with_ip_stats, states, threads);
}

AnalysisReport build_report_kept(const std::vector<Tally>& tallies, GeoLocator* geo, const ProgressCallback& progress,
                                 bool with_ip_stats, SourceStates* states, unsigned threads, RowCarry* carry) {
    return report_of(tallies, nullptr, geo, progress, with_ip_stats, states, threads, carry);
}

std::shared_ptr<const GeoAnswers> locate_run_sources(GeoLocator& geo, std::vector<std::string> ips,
                                                     std::int64_t records, const ProgressCallback& progress) {
    // The service is asked in text order; the answers go back to the order of `ips`.
    const std::vector<std::uint32_t> order = text_order(ips);
    std::vector<std::string> sorted(ips.size());
    for (std::size_t k = 0; k < order.size(); ++k) sorted[k] = std::move(ips[order[k]]);
    ips = {};
    if (progress) progress(0, records, "查询 IP 归属地…");
    ProgressCallback adapter;
    if (progress)
        adapter = [&progress, records](std::int64_t done, std::int64_t, const std::string& text) {
            progress(done, records, "查询归属地：" + text);
        };
    GeoAnswers got = geo.locate(sorted, {.source = GeoSource::offline, .use_cache = true, .progress = adapter});
    if (got.place_of.size() != sorted.size())
        throw std::logic_error("the locator answered another number of addresses");
    auto out = std::make_shared<GeoAnswers>();
    out->places = std::move(got.places);
    out->place_of.resize(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) out->place_of[order[k]] = got.place_of[k];
    return out;
}

}  // namespace orvenlix
