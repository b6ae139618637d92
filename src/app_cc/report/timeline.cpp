/*
 * Groups log records into per-minute counts and turns them into a summary and a CSV. A Timeline
 * collects each record's type and source hash under its minute; dense type indices live in each
 * Minute's vector and later ones in `rare_`. Timelines filled separately are combined with merge
 * or take_counts, which re-map type indices by text. summary then picks the type columns, finds
 * the median over the span, and joins hot minutes into windows with named top sources. The CSV
 * writers pick minute, hour or busy-hour rows from the summary's span.
 */
#include "app_cc/report/timeline.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "app_cc/outputs/csv_field.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/engine/key_index.h"
#include "app_cc/input/record_view.h"
#include "app_cc/input/time_window.h"
#include "app_cc/engine/two_way.h"

namespace orvenlix {

namespace {

// Turns a day number into year, month and day, with day 0 as 1970-01-01 (z = 0 gives y 1970, m 1,
// d 1).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
    // Shifts the count so that day 0 is a 1 March; the leap day then falls at the end of each
    // shifted year.
    z += 719468;
    // Floors to a 400-year era of 146097 days, also for days before the shifted start.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // A month of 1 or 2 belongs to the next calendar year, because the shifted year starts in
    // March.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Floor division for b > 0, so that negative values round down: floor_div(-1, 60) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

bool timeline_minute(std::string_view t, std::int64_t& minute) noexcept {
    std::int64_t seconds;
    if (!read_log_time(t, seconds)) return false;
    // Floors, so second -1 is minute -1 and its minute text stays before midnight.
    minute = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
    return true;
}

std::string minute_text(std::int64_t minute) {
    // Floors to whole days, so in_day is always 0..1439: minute -1 gives days -1 and in_day 1439,
    // shown as "1969-12-31 23:59".
    std::int64_t days = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
    const std::int64_t in_day = minute - days * 1440;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld", (long long)y, m, d, (long long)(in_day / 60),
                  (long long)(in_day % 60));
    return buf;
}

// Gives a type text its index, appending it when new. The first SCANNED_TYPES are found by a
// linear scan; later ones are found through later_types_, which holds only indices from
// SCANNED_TYPES on.
std::size_t Timeline::type_index(std::string_view type) {
    // An empty type is counted as "?", so it gets a column like any other.
    if (type.empty()) type = "?";
    const std::size_t scanned = std::min(types_.size(), SCANNED_TYPES);
    for (std::size_t i = 0; i < scanned; ++i)
        if (types_[i] == type) return i;
    if (types_.size() > SCANNED_TYPES)
        if (const auto f = later_types_.find(type); f != later_types_.end()) return f->second;
    types_.emplace_back(type);
    const std::size_t i = types_.size() - 1;
    if (i >= SCANNED_TYPES) later_types_.emplace(types_.back(), i);
    return i;
}

// Returns the minute's node, creating it when new; the pointer to the last node saves a lookup for
// each record that repeats the previous minute.
Timeline::Minute& Timeline::minute_at(std::int64_t minute) {
    if (!last_ || last_minute_ != minute) {
        last_ = &minutes_[minute];  // map nodes stay where they are
        last_minute_ = minute;
    }
    return *last_;
}

// A source's key for counting: canonical IPv4 texts use the v4 hash, other texts the keyed hash,
// so both callers of add must pass this value.
std::uint64_t source_hash(std::string_view ip) noexcept {
    std::uint32_t v4;
    return canonical_v4(ip, v4) ? source_hash_v4(v4) : keyed_hash(ip);
}

void Timeline::Minute::add_source(std::uint64_t hash, std::int64_t count) {
    sources.push_back({hash, count});
    // Sorts and merges only once the unsorted tail reaches merged + 64 entries: from 0 merged the
    // first merge comes at 64 entries; if all 64 are distinct, the next comes at 192.
    if (sources.size() >= 2 * merged + 64) merge_sources();
}

void Timeline::Minute::merge_sources() {
    // The first `merged` are sorted already: only the ones that came since need sorting.
    const auto by_hash = [](const SourceCount& a, const SourceCount& b) { return a.hash < b.hash; };
    const auto tail = sources.begin() + static_cast<std::ptrdiff_t>(merged);
    std::sort(tail, sources.end(), by_hash);
    std::inplace_merge(sources.begin(), tail, sources.end(), by_hash);
    // Collapses equal hashes after the merge, summing their counts, so each hash appears once in
    // the sorted prefix.
    std::size_t out = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (out > 0 && sources[out - 1].hash == sources[i].hash)
            sources[out - 1].count += sources[i].count;
        else
            sources[out++] = sources[i];
    }
    sources.resize(out);
    merged = out;
}

void Timeline::add(std::string_view time, std::string_view type, std::string_view ip) {
    add(time, type, ip, ip.empty() ? 0 : source_hash(ip));
}

void Timeline::add(std::string_view time, std::string_view type, std::string_view ip, std::uint64_t ip_hash) {
    assert(ip.empty() || ip_hash == source_hash(ip));
    // A log runs in time order: most times share the previous one's minute, and only their
    // tail needs reading.
    std::int64_t minute;
    int second;
    // Same first MINUTE_CHARS characters as the last parsed time: the minute is reused, and only
    // the rest of the text is read, to reject an unreadable tail.
    if (time.size() >= MINUTE_CHARS && time.compare(0, MINUTE_CHARS, last_text_) == 0) {
        // `second` is read only to check the tail; the minute comes from last_text_minute_.
        if (!read_log_time_tail(time.substr(MINUTE_CHARS), second)) {
            ++unreadable_;
            return;
        }
        minute = last_text_minute_;
    } else if (timeline_minute(time, minute)) {
        // Remembers the prefix and its minute only after a full read succeeds, so an unreadable
        // time never becomes the reference.
        last_text_.assign(time.substr(0, MINUTE_CHARS));
        last_text_minute_ = minute;
    } else {
        ++unreadable_;
        return;
    }
    const std::size_t t = type_index(type);
    Minute& m = minute_at(minute);
    count_type(minute, m, t, 1);
    // A record without an IP is counted by type but adds no source.
    if (!ip.empty()) m.add_source(ip_hash, 1);
}

void Timeline::count_type(std::int64_t minute, Minute& m, std::size_t type, std::int64_t n) {
    // Indices from DENSE_TYPES on are kept in rare_ by (minute, type), so a rarely seen type does
    // not widen every minute's vector.
    if (type >= DENSE_TYPES) {
        rare_[RareKey{minute, type}] += n;
        return;
    }
    // by_type grows only as far as the highest dense index seen in this minute; shorter vectors
    // read as zeros past their end.
    if (m.by_type.size() <= type) m.by_type.resize(type + 1);
    m.by_type[type] += n;
}

void Timeline::merge(const Timeline& other) {
    // Maps each of other's type indices to this timeline's, appending types it lacks, because the
    // same text may have a different index in each.
    std::vector<std::size_t> types(other.types_.size());
    for (std::size_t i = 0; i < types.size(); ++i) types[i] = type_index(other.types_[i]);
    for (const auto& [minute, om] : other.minutes_) {
        Minute& m = minute_at(minute);
        for (std::size_t i = 0; i < om.by_type.size(); ++i)
            if (om.by_type[i] != 0) count_type(minute, m, types[i], om.by_type[i]);
        // Sources go through add_source, so the merged minute is re-sorted and collapsed on the
        // usual schedule.
        for (const SourceCount& x : om.sources) m.add_source(x.hash, x.count);
    }
    for (const auto& [key, n] : other.rare_) count_type(key.minute, minute_at(key.minute), types[key.type], n);
    unreadable_ += other.unreadable_;
}

void Timeline::take_counts(const std::vector<Timeline*>& parts) {
    // (merging the parts into an empty timeline, one after another, gives its types this order)
    Timeline order;
    // Merges the parts in the given order, so a type's index here reflects the first part that
    // added it.
    for (Timeline* part : parts) {
        assert(part != this);
        merge(*part);
        // Emptying each part's counts right after merging keeps only one copy of them; last_ is
        // reset because the node it pointed to is gone.
        part->minutes_.clear();
        part->rare_.clear();
        part->unreadable_ = 0;
        part->last_ = nullptr;
        // `order` collects each part's types in the part's own first-seen order, parts one after
        // another.
        for (const std::string& type : part->types_) order.type_index(type);
    }
    // (the parts hold every type this one has: each came from one of them)
    order_types(std::move(order.types_));
}

// Re-indexes every count so that types_ becomes `order`; `order` must hold exactly the same texts.
void Timeline::order_types(std::vector<std::string> order) {
    assert(order.size() == types_.size());
    if (order == types_) return;
    std::vector<std::size_t> to(types_.size());
    {
        Timeline in_order;  // (its type_index gives a type's place in `order`)
        for (const std::string& type : order) in_order.type_index(type);
        for (std::size_t i = 0; i < types_.size(); ++i) {
            to[i] = in_order.type_index(types_[i]);
            assert(to[i] < order.size());
        }
    }
    // (a type may move between the dense columns and the rare ones: every count is put again)
    const std::unordered_map<RareKey, std::int64_t, RareHash> rare = std::move(rare_);
    // A moved-from map has no guaranteed contents, so it is cleared before counts are put back.
    rare_.clear();
    for (auto& [minute, m] : minutes_) {
        const std::vector<std::int64_t> by_type = std::move(m.by_type);
        m.by_type.clear();
        for (std::size_t i = 0; i < by_type.size(); ++i)
            if (by_type[i] != 0) count_type(minute, m, to[i], by_type[i]);
    }
    // Every rare key's minute already has a node: count_type was always called with a node made by
    // minute_at.
    for (const auto& [key, n] : rare) count_type(key.minute, minutes_.at(key.minute), to[key.type], n);
    types_ = std::move(order);
    later_types_.clear();
    // Rebuilds the lookup for indices from SCANNED_TYPES on, because the indices have changed.
    for (std::size_t i = SCANNED_TYPES; i < types_.size(); ++i) later_types_.emplace(types_[i], i);
}

// Binary search by minute index; relies on `minutes` being sorted ascending, and gives null for a
// minute without records.
const TimelineMinute* TimelineSummary::find(std::int64_t minute) const noexcept {
    const auto it = std::lower_bound(minutes.begin(), minutes.end(), minute,
                                     [](const TimelineMinute& m, std::int64_t i) { return m.index < i; });
    return it != minutes.end() && it->index == minute ? &*it : nullptr;
}

namespace {

// Each of `types`' place in `order` (from 0); types `order` lacks come after all of its keys,
// in their own order.
std::vector<std::size_t> places_in(const std::vector<std::string>& types, std::size_t n, const CountMap& order) {
    // Keys to their places (from 1) through the map's own seeded index: no scan per type.
    CountMap place;
    place.reserve(order.size());
    std::int64_t k = 0;
    for (const auto& entry : order) place.add(entry.first, ++k);
    std::vector<std::size_t> rank(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t at = place.get(types[i]);
        // A get of 0 marks a type that `order` lacks. With `order` {A, B} and types {C, B, A},
        // ranks are C 2, B 1, A 0.
        rank[i] = at > 0 ? static_cast<std::size_t>(at - 1) : order.size() + i;
    }
    return rank;
}

}  // namespace

// Names each window's candidates from `names`: a name fills a wanted hash only while it is still
// unnamed, so the first name with that hash wins.
TimelineSummary Timeline::summary(const TimelineOptions& options, const std::vector<std::string_view>& names,
                                  const CountMap* first_seen) const {
    return summary_named_by(
        options,
        [&names](std::unordered_map<std::uint64_t, std::string>& wanted) {
            for (std::string_view n : names)
                if (auto f = wanted.find(source_hash(n)); f != wanted.end() && f->second.empty()) f->second = n;
        },
        first_seen);
}

// Builds the summary; `names` may be empty, and then every candidate is shown by its hash.
TimelineSummary Timeline::summary_named_by(const TimelineOptions& options, const SourceNames& names,
                                           const CountMap* first_seen) const {
    TimelineSummary s;
    s.unreadable = unreadable_;
    // No readable record: only the types and the unreadable count are set, with no rows and no
    // windows.
    if (minutes_.empty()) {
        s.types = types_;
        return s;
    }

    // The columns: the types with the most records (equal counts: the first seen) in their
    // first-seen order, the rest summed in the last one. (Columns are put in `first_seen`'s
    // order by order_types_like.)
    std::vector<std::int64_t> type_totals(types_.size(), 0);
    // Adds up each type's total over all minutes, dense and rare, to choose the columns.
    for (const auto& [minute, m] : minutes_)
        for (std::size_t i = 0; i < m.by_type.size(); ++i) type_totals[i] += m.by_type[i];
    for (const auto& [key, n] : rare_) type_totals[key.type] += n;
    std::vector<std::size_t> column(types_.size());
    if (types_.size() <= TIMELINE_TYPE_COLUMNS) {
        s.types = types_;
        for (std::size_t i = 0; i < column.size(); ++i) column[i] = i;
    } else {
        std::vector<std::size_t> seen(types_.size());
        if (first_seen) {
            seen = places_in(types_, types_.size(), *first_seen);
        } else {
            for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = i;
        }
        std::vector<std::size_t> by_count(types_.size());
        for (std::size_t i = 0; i < by_count.size(); ++i) by_count[i] = i;
        // Most records first; equal totals by first-seen place, from `first_seen` when given, else
        // by index here.
        std::sort(by_count.begin(), by_count.end(), [&](std::size_t a, std::size_t b) {
            return type_totals[a] != type_totals[b] ? type_totals[a] > type_totals[b] : seen[a] < seen[b];
        });
        std::vector<bool> shown(types_.size(), false);
        for (std::size_t k = 0; k < TIMELINE_TYPE_COLUMNS; ++k) shown[by_count[k]] = true;
        // The shown columns keep the timeline's own type order, not the ranking.
        for (std::size_t i = 0; i < types_.size(); ++i)
            if (shown[i]) {
                column[i] = s.types.size();
                s.types.push_back(types_[i]);
            }
        for (std::size_t i = 0; i < types_.size(); ++i)
            if (!shown[i]) column[i] = TIMELINE_TYPE_COLUMNS;
        s.types.emplace_back(OTHER_TYPES);
        // Counts the types folded into the last column; the CSV header and note report this
        // number.
        s.other_types = types_.size() - TIMELINE_TYPE_COLUMNS;
    }

    // The rows: the minutes that have records.
    s.minutes.reserve(minutes_.size());
    std::vector<const Minute*> kept;
    kept.reserve(minutes_.size());
    // One row per minute with records, in minutes_' ascending order, which find and the
    // lower_bound below rely on.
    for (const auto& [minute, m] : minutes_) {
        TimelineMinute r;
        r.index = minute;
        r.minute = minute_text(minute);
        r.by_type.assign(s.types.size(), 0);
        // Folded types all add into the last column through `column`.
        for (std::size_t i = 0; i < m.by_type.size(); ++i) r.by_type[column[i]] += m.by_type[i];
        s.minutes.push_back(std::move(r));
        kept.push_back(&m);
    }
    // Rare counts are added to their minute's row, found by binary search over the sorted rows.
    for (const auto& [key, n] : rare_) {
        const auto row = std::lower_bound(s.minutes.begin(), s.minutes.end(), key.minute,
                                          [](const TimelineMinute& m, std::int64_t i) { return m.index < i; });
        assert(row != s.minutes.end() && row->index == key.minute);
        row->by_type[column[key.type]] += n;
    }
    for (TimelineMinute& r : s.minutes) {
        for (auto n : r.by_type) r.total += n;
        s.records += r.total;
        // Strict `>` keeps the earliest minute when several reach the peak.
        if (r.total > s.peak) {
            s.peak = r.total;
            s.peak_minute = r.minute;
        }
    }

    // Median over the whole span: the quiet minutes are zeros below every busy one.
    const std::int64_t span = s.span();
    std::vector<std::int64_t> totals;
    totals.reserve(s.minutes.size());
    for (const TimelineMinute& r : s.minutes) totals.push_back(r.total);
    std::sort(totals.begin(), totals.end());
    // Quiet minutes are never stored, so they are counted here. A span of 5 with rows totalling 3
    // and 10 gives 3 zeros, sorted [0, 0, 0, 3, 10].
    const std::int64_t zeros = span - static_cast<std::int64_t>(totals.size());
    auto nth = [&](std::int64_t k) {
        return k < zeros ? std::int64_t(0) : totals[static_cast<std::size_t>(k - zeros)];
    };
    // Odd span: the middle value (0 in the example above); even span: the mean of the two middle
    // values.
    s.median = span % 2 ? double(nth(span / 2)) : (double(nth(span / 2 - 1)) + double(nth(span / 2))) / 2.0;
    // A minute is hot at factor times the median, rounded up, but never below min_rate or 1, so a
    // median of 0 does not make every minute hot.
    s.threshold =
        std::max<std::int64_t>(options.min_rate, static_cast<std::int64_t>(std::ceil(options.factor * s.median)));
    s.threshold = std::max<std::int64_t>(s.threshold, 1);

    // The windows: hot minutes, and those fewer than merge_gap quiet minutes apart joined.
    struct Pending {
        std::size_t window;
        std::uint64_t hash;
        std::int64_t count;
    };
    std::vector<Pending> pending;
    const std::size_t n = s.minutes.size();
    // Rows are only minutes with records, so a quiet minute is never hot.
    auto hot = [&](std::size_t i) { return s.minutes[i].total >= s.threshold; };
    std::size_t i = 0;
    while (i < n) {
        if (!hot(i)) {
            ++i;
            continue;
        }
        // [i, last]: from this hot minute to the last hot one that follows closely enough.
        std::size_t last = i;
        // Counts the quiet minutes between row j and the last hot one: with merge_gap 3, hot at
        // 100 and a row at 103 gives 2 and joins them, but a row at 107 after hot 103 gives 3 and
        // ends the scan.
        for (std::size_t j = i + 1; j < n && s.minutes[j].index - s.minutes[last].index - 1 < options.merge_gap; ++j)
            if (hot(j)) last = j;
        AttackWindow w;
        std::unordered_map<std::uint64_t, std::int64_t> sources;
        // The window's total, peak and sources include the not-hot minutes with records inside it.
        for (std::size_t k = i; k <= last; ++k) {
            const TimelineMinute& r = s.minutes[k];
            w.total += r.total;
            if (r.total > w.peak) {
                w.peak = r.total;
                w.peak_minute = r.minute;
            }
            for (const SourceCount& x : kept[k]->sources) sources[x.hash] += x.count;
        }
        // The candidates: every source with at least the count of the N-th best (ties at the
        // cut are settled by the names below).
        std::vector<std::pair<std::uint64_t, std::int64_t>> ranked(sources.begin(), sources.end());
        // The order among equal counts is settled later by name.
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (ranked.size() > options.top_sources) {
            const std::int64_t cut =
                options.top_sources == 0 ? ranked.front().second + 1 : ranked[options.top_sources - 1].second;
            ranked.erase(std::find_if(ranked.begin(), ranked.end(), [cut](const auto& e) { return e.second < cut; }),
                         ranked.end());
        }
        // Keeps the window's index, since names are resolved once for all windows.
        for (const auto& [h, c] : ranked) pending.push_back({s.windows.size(), h, c});
        w.start = s.minutes[i].minute;
        w.end = s.minutes[last].minute;
        w.first = s.minutes[i].index;
        w.last = s.minutes[last].index;
        // Length in minutes from first to last, quiet minutes included.
        w.minutes = w.last - w.first + 1;
        s.windows.push_back(std::move(w));
        i = last + 1;
    }

    // Name the candidates, then order and cut each window's list.
    std::unordered_map<std::uint64_t, std::string> named;
    // Each candidate hash appears once, however many windows share it.
    for (const auto& p : pending) named.emplace(p.hash, std::string());
    if (!named.empty() && names) names(named);
    for (const auto& p : pending) {
        std::string name = named[p.hash];
        if (name.empty()) {
            char buf[24];
            // An unnamed source is shown as "#" and its hash in 16 hex digits.
            std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(p.hash));
            name = buf;
        }
        s.windows[p.window].top_sources.emplace_back(std::move(name), p.count);
    }
    for (auto& w : s.windows) {
        auto& top = w.top_sources;
        // Count descending, then name ascending, so ties at the cut give the same list on every
        // run.
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        // Only here is the list cut to exactly top_sources.
        if (top.size() > options.top_sources) top.resize(options.top_sources);
    }
    return s;
}

TimelineSummary timeline_of_records(const std::vector<LogRecord>& records, const std::vector<std::string_view>& names,
                                    const TimelineOptions& options) {
    Timeline first, second;
    // Below TWO_WAY_MIN_ITEMS the first timeline takes all the records and the second none.
    const std::size_t half = records.size() >= TWO_WAY_MIN_ITEMS ? records.size() / 2 : records.size();
    auto feed = [&records](Timeline& t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) t.add(records[i].time(), records[i].type(), records[i].ip());
    };
    run_two_way([&] { feed(first, 0, half); }, [&] { feed(second, half, records.size()); });
    // Merging the second half into the first gives types the index order of the records as a
    // whole.
    first.merge(second);
    return first.summary(options, names);
}

namespace {

enum class CsvRows { minutes, hours, busy_hours };

CsvRows csv_rows(const TimelineSummary& s) {
    // Minute rows up to MAX_MINUTE_ROWS; beyond that one row per hour from the first to the last,
    // and past MAX_HOUR_ROWS only hours with records.
    if (s.span() <= MAX_MINUTE_ROWS) return CsvRows::minutes;
    const std::int64_t hours = floor_div(s.minutes.back().index, 60) - floor_div(s.minutes.front().index, 60) + 1;
    return hours <= MAX_HOUR_ROWS ? CsvRows::hours : CsvRows::busy_hours;
}

}  // namespace

std::string timeline_csv_text(const TimelineSummary& summary) {
    const CsvRows rows = csv_rows(summary);
    // A UTF-8 byte-order mark, before the header.
    std::string out = "\xEF\xBB\xBF";
    out += rows == CsvRows::minutes ? "minute" : rows == CsvRows::hours ? "hour" : "hour (hours with records only)";
    out += ",total";
    for (std::size_t i = 0; i < summary.types.size(); ++i) {
        out += ',';
        // The last column, when types were folded, also names how many it sums.
        if (summary.other_types > 0 && i + 1 == summary.types.size())
            csv_field(out, summary.types[i] + "（另 " + std::to_string(summary.other_types) + " 种类型）");
        else
            csv_field(out, summary.types[i]);
    }
    out += "\r\n";
    if (summary.minutes.empty()) return out;
    const std::size_t columns = summary.types.size();
    auto row = [&](const std::string& when, std::int64_t total, const std::vector<std::int64_t>* by_type) {
        out += when;
        out += ',';
        out += std::to_string(total);
        for (std::size_t k = 0; k < columns; ++k) {
            out += ',';
            out += by_type ? std::to_string((*by_type)[k]) : "0";
        }
        out += "\r\n";
    };
    auto it = summary.minutes.begin();
    const auto end = summary.minutes.end();
    if (rows == CsvRows::minutes) {
        // Writes every minute from the first to the last, quiet ones as rows of zeros labelled
        // with their own minute text.
        for (std::int64_t m = summary.minutes.front().index; m <= summary.minutes.back().index; ++m) {
            if (it != end && it->index == m) {
                row(it->minute, it->total, &it->by_type);
                ++it;
            } else {
                row(minute_text(m), 0, nullptr);
            }
        }
        return out;
    }
    // Hours: the sums of their minutes; quiet hours as 0 unless only busy hours are written.
    std::vector<std::int64_t> sums(columns);
    const std::int64_t last_hour = floor_div(summary.minutes.back().index, 60);
    // Walks hours with floor_div, so minutes before day 0 fall into the right hour.
    for (std::int64_t h = floor_div(summary.minutes.front().index, 60); h <= last_hour;) {
        std::fill(sums.begin(), sums.end(), 0);
        std::int64_t total = 0;
        for (; it != end && floor_div(it->index, 60) == h; ++it) {
            total += it->total;
            for (std::size_t k = 0; k < columns; ++k) sums[k] += it->by_type[k];
        }
        // The hour's first minute gives its label, "YYYY-MM-DD HH:00".
        row(minute_text(h * 60), total, &sums);
        // For busy hours, jumps straight to the hour of the next minute with records; when none is
        // left, ++h ends the loop.
        if (rows == CsvRows::busy_hours && it != end)
            h = floor_div(it->index, 60);
        else
            ++h;
    }
    return out;
}

std::string timeline_csv_note(const TimelineSummary& summary) {
    std::string note;
    switch (csv_rows(summary)) {
    case CsvRows::minutes: break;
    case CsvRows::hours:
        // Days are rounded up: a span of 2881 minutes is 3 days.
        note = "the records span " + std::to_string((summary.span() + 1439) / 1440) + " days, more than the " +
               std::to_string(MAX_MINUTE_ROWS / 1440) + " written minute by minute: one row per hour";
        break;
    case CsvRows::busy_hours:
        note = "the records span " + std::to_string((summary.span() + 1439) / 1440) + " days, more than the " +
               std::to_string(MAX_HOUR_ROWS / 24) + " written hour by hour: one row per hour that has records";
        break;
    }
    // The fold note is joined to the row note by "; " when both apply.
    if (summary.other_types > 0) {
        if (!note.empty()) note += "; ";
        note += std::to_string(summary.other_types) + " types beyond the " + std::to_string(TIMELINE_TYPE_COLUMNS) +
                " with the most records are summed in the column " + OTHER_TYPES;
    }
    return note;
}

void write_timeline_csv(const TimelineSummary& summary, const std::filesystem::path& path) {
    // Writes the whole CSV text built by timeline_csv_text to `path` through write_replacing.
    write_replacing(path, timeline_csv_text(summary));
}

void order_types_like(TimelineSummary& summary, const CountMap& order) {
    // The last column is left in place when types were folded, since it is not a type of its own.
    const std::size_t n = summary.types.size() - (summary.other_types > 0 ? 1 : 0);
    std::vector<std::size_t> perm(n);  // new position -> old position
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    // Types that `order` lacks get ranks after all of its keys, in their present order.
    const std::vector<std::size_t> rank = places_in(summary.types, n, order);
    // Stable sort, so equal ranks keep their present order; perm maps new position to old.
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::vector<std::string> types(n);
    for (std::size_t i = 0; i < n; ++i) types[i] = std::move(summary.types[perm[i]]);
    std::move(types.begin(), types.end(), summary.types.begin());
    std::vector<std::int64_t> by_type(n, 0);
    // Each row's first n counts follow the new order; the folded column after them is left as it
    // is.
    for (TimelineMinute& m : summary.minutes) {
        for (std::size_t i = 0; i < n; ++i) by_type[i] = m.by_type[perm[i]];
        std::copy(by_type.begin(), by_type.end(), m.by_type.begin());
    }
}

}  // namespace orvenlix
