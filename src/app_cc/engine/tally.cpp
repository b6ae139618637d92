/*
 * Counts one worker's share of the records. `add` tallies a record's time, action, segment,
 * type/reason pair and target and returns a SourceEvent. `count_source` (reached through
 * `add_source` for log blocks or `add_record` for the record API) then files that event under its
 * source IP. Each key index has a parallel vector of counts indexed by the same id. Ordinals order
 * the records, so a tally can receive them out of order and still keep each first occurrence.
 * Flood pairs are only filed when `full` and after `begin_block` has opened a run.
 */
#include "app_cc/engine/tally.h"

#include <cassert>
#include <cstdint>
#include <utility>

#include "app_cc/rules/rules.h"
#include "app_cc/rules/text_utils.h"

namespace orvenlix {

std::uint32_t shard_of(const RecordView& r, std::uint32_t shards) noexcept {
    // A single shard skips the hash; otherwise IPv4 sources are hashed by their number and others
    // by their text, so one source always lands in one shard.
    if (shards == 1) return 0;
    const std::uint64_t h = r.ip_is_v4 ? keyed_hash(r.ip_v4, 0x5A) : keyed_hash(r.ip);
    return static_cast<std::uint32_t>((h >> 40) % shards);
}

std::uint32_t Tally::count_key(KeyIndex& index, RecentKeys& recent, std::vector<Counted>& seen, std::string_view key) {
    // The small recent-key cache is tried before the full index. When a key is new, an entry is
    // appended to `seen` so that its ids stay equal to the index's ids.
    std::uint32_t id = recent.find(key);
    if (id != RecentKeys::NONE) return id;
    auto [fresh_id, fresh] = index.insert(key);
    if (fresh) seen.emplace_back();
    // The cache is given the index's own copy of the key, not `key`.
    recent.remember(index.keys()[fresh_id], fresh_id);
    return fresh_id;
}

void Tally::begin_block(std::uint64_t seq) {
    // A run that collected no flood pairs is dropped rather than kept empty. Each run starts as
    // the empty range [size, size) of `flood_pairs` at sequence `seq`.
    if (!flood_runs.empty() && flood_runs.back().begin == flood_runs.back().end) flood_runs.pop_back();
    flood_runs.push_back(FloodRun{seq, flood_pairs.size(), flood_pairs.size()});
}

std::uint32_t Tally::kind_number(std::string_view type, std::string_view reason) {
    // Summary tallies number a kind by its rule class alone. Full tallies key it as type, TAB,
    // method digit, class digit, and let the shared `kinds` number that text.
    if (!full) return static_cast<std::uint32_t>(rule_class(type, reason));
    assert(kinds);
    kind_key_.assign(type).push_back('\t');  // (no type holds a TAB)
    kind_key_.push_back(static_cast<char>('0' + static_cast<int>(method_of(type, reason).first)));
    kind_key_.push_back(static_cast<char>('0' + static_cast<int>(rule_class(type, reason))));
    return kinds->number_of(kind_key_);
}

SourceEvent Tally::add(const RecordView& r, Ordinal ord) {
    ++total;
    // Hours outside 0..23 (such as -1) are counted in `total` but in no hour.
    if (r.hour >= 0 && r.hour <= 23) ++hours[static_cast<std::size_t>(r.hour)];
    dates.add(r.time);

    // (nearly every line of a log has the action of the line before: it is tried first)
    if (last_action_ == KeyIndex::NONE || !detail::same_text(actions.keys()[last_action_], r.action))
        last_action_ = count_key(actions, recent_actions_, action_seen, r.action);
    action_seen[last_action_].add(ord);
    seg_seen[count_key(segs, recent_segs_, seg_seen, r.seg)].add(ord);

    // Same scheme as `count_key`, with the key built as type TAB reason. Whether a new pair is a
    // challenge flood, and its kind, are fixed once, when the pair first appears.
    std::uint32_t pair = recent_pairs_.find_joined(r.type, '\t', r.reason);
    if (pair == RecentKeys::NONE) {
        pair_key_.assign(r.type).push_back('\t');
        pair_key_.append(r.reason);
        auto [pid, fresh] = pairs.insert(pair_key_);
        if (fresh) {
            pair_seen.emplace_back();
            pair_has_flood.push_back(r.type == "challenge" && !challenge_count(r.reason).empty());
            pair_kind.push_back(kind_number(r.type, r.reason));
        }
        recent_pairs_.remember(pairs.keys()[pid], pid);
        pair = pid;
    }
    pair_seen[pair].add(ord);
    if (full && pair_has_flood[pair]) {
        // `begin_block` must have opened a run first; the run's end follows each appended pair.
        assert(!flood_runs.empty());
        flood_pairs.push_back(pair);
        flood_runs.back().end = flood_pairs.size();
    }

    const Target target = target_of_url(r.url, r.seg, r.ascii);
    targets[static_cast<std::size_t>(target)].add(ord);

    SourceEvent e{};
    e.is_v4 = r.ip_is_v4;
    e.key = r.ip_v4;
    e.kind = pair_kind[pair];
    e.target = full ? target : Target::none;  // (a summary's verdicts need no source's targets)
    e.line = static_cast<std::uint32_t>(ord);
    e.crawler = full ? crawlers_.named(r.ua) : Crawler::none;
    return e;
}

template <class SourceText, class FirstSample>
void Tally::count_source(const SourceEvent& e, Ordinal ord, SourceText source_text, FirstSample first_sample) {
    std::uint32_t src;
    // Consecutive records from one IPv4 source reuse the last id without a lookup.
    if (e.is_v4 && last_v4_id_ != KeyIndex::NONE && e.key == last_v4_) {
        src = last_v4_id_;
    } else {
        bool fresh = false;
        // A new source takes the next id in `source_seen`. Text sources map their text-index id to
        // that id through `text_source_`.
        const auto next = static_cast<std::uint32_t>(source_seen.size());
        if (e.is_v4) {
            src = v4_sources.find_or_add(
                e.key, [&] { return next; }, fresh);
            if (fresh) {
                source_key.push_back(e.key);
                source_is_v4.push_back(true);
            }
            last_v4_ = e.key;
            last_v4_id_ = src;
        } else {
            auto [tid, tfresh] = text_sources.insert(source_text());
            fresh = tfresh;
            if (fresh) {
                text_source_.push_back(next);
                source_key.push_back(tid);
                source_is_v4.push_back(false);
            }
            // For text sources `fresh` comes from the text index's insert, so an already-known
            // text reuses its id.
            src = text_source_[tid];
        }
        if (fresh) {
            source_seen.emplace_back();
            if (full) {
                source_sample.emplace_back();
                source_crawler.push_back(Crawler::none);
            }
        }
    }
    if (e.crawler != Crawler::none) {
        Crawler& named = source_crawler[src];
        // Of the named crawlers seen for a source, the one with the smallest enum value is kept.
        if (named == Crawler::none || e.crawler < named) named = e.crawler;
    }
    Source& s = source_seen[src];
    // The sample line is parsed only when this record comes earlier than any seen so far. Its URL
    // is cut to 200 code points.
    if (full && ord < s.seen.first) {
        // The source's first record so far: its sample (a later one may still come first).
        const auto [whole_url, reason] = first_sample();
        const std::string_view url = cut_code_points(whole_url, 200);
        source_sample[src] = Sample{samples.append(url, reason), static_cast<std::uint32_t>(url.size()),
                                    static_cast<std::uint32_t>(reason.size())};
    }
    s.seen.add_any(ord);
    // Cells live inline with the source. A cell that has reached UINT32_MAX, or a source whose
    // cells are all taken by other kind/target pairs, sends the count to `spilled_cells`, keyed by
    // (source << 32 | kind, target).
    for (Cell& c : s.cells) {
        if (!c.used) {
            c = Cell{e.kind, e.target, true, 1, ord};
            return;
        }
        if (c.kind == e.kind && c.target == e.target) {
            if (c.count == UINT32_MAX) break;
            ++c.count;
            if (ord < c.first) c.first = ord;
            return;
        }
    }
    spilled_cells((std::uint64_t{src} << 32) | e.kind, static_cast<std::uint64_t>(e.target)).add_any(ord);
}

void Tally::add_source(const SourceEvent& e, std::string_view block, std::uint64_t seq) {
    // The ordinal puts the block sequence in the high 32 bits and the line in the low bits, so
    // records order by block and then by line. The source text and the record are read from the
    // block only if needed.
    count_source(
        e, (seq << 32) | e.line, [&] { return block.substr(e.key, e.text_len); },
        [&] {
            RecordView r;
            read_record(block.substr(e.line_at, e.line_len), r);
            return std::pair{r.url, r.reason};
        });
}

void Tally::add_record(const LogRecord& rec, Ordinal ord) {
    assert(full);
    assert(rec.type().find('\t') == std::string_view::npos);  // (pairs and kinds are keyed type TAB ...)
    RecordView r;
    r.time = rec.time();
    r.action = rec.action();
    r.type = rec.type();
    r.ip = rec.ip();
    r.reason = rec.reason();
    r.url = rec.url();
    r.ua = rec.ua();
    r.seg = rec.seg();
    r.hour = rec.hour;
    // For the record API the caller's ordinal is used as given, and IPv4 is detected from the
    // record's IP text.
    r.ip_is_v4 = canonical_v4(r.ip, r.ip_v4);
    const SourceEvent e = add(r, ord);
    count_source(
        e, ord, [&] { return r.ip; },
        [&] {
            return std::pair{r.url, r.reason};
        });
}

void Tally::drop_source_keys() {
    // The maps are replaced or swapped so their memory is released. `last_v4_id_` is reset so the
    // fast path cannot return an id from the dropped index.
    v4_sources = U32Index();
    text_sources = KeyIndex();
    std::vector<std::uint32_t>().swap(source_key);
    std::vector<bool>().swap(source_is_v4);
    std::vector<std::uint32_t>().swap(text_source_);
    last_v4_id_ = KeyIndex::NONE;
}

void Tally::drop_sources() {
    // Drops the source counts, samples and spilled cells as well as the keys.
    drop_source_keys();
    source_seen.clear();
    std::vector<Sample>().swap(source_sample);
    std::vector<Crawler>().swap(source_crawler);
    samples = ChunkedText();
    spilled_cells = PairMap<Counted>();
}

}  // namespace orvenlix
