/*
 * Builds the per-minute attack timeline: records go into a map from minute to counts by type, plus
 * hashed source counts. add parses each time text, reusing the last minute when the first 16
 * characters repeat, and merge folds one Timeline into another, keeping the first one's types
 * first. summary takes the median over the full minute span, with absent minutes as zeros, to set
 * the hot threshold. It cuts runs of consecutive hot minutes into windows and names each window's
 * top sources by matching hashes against given names. order_types_like reorders the finished
 * summary's columns, and the CSV helpers write the minute table.
 */
#include "timeline.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "exports.h"
#include "key_index.h"
#include "time_window.h"
#include "two_way.h"

namespace orvenlix {

namespace {

// Maps a day count since 1970-01-01 to a proleptic Gregorian date, working in eras and years that
// start in March so the leap day falls last; day 0 gives 1970-01-01, day -1 gives 1969-12-31.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Quotes only when a comma, quote or line break is present, doubling inner quotes: a"b becomes
// "a""b".
std::string csv_quoted(std::string_view f) {
    if (f.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(f);
    std::string out = "\"";
    for (char c : f) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

bool timeline_minute(std::string_view t, std::int64_t& minute) noexcept {
    std::int64_t seconds;
    if (!read_log_time(t, seconds)) return false;
    // Floor division, so times before 1970 land in the right minute: -1 second gives minute -1,
    // not 0.
    minute = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
    return true;
}

std::string minute_text(std::int64_t minute) {
    // Floor division again: minute -1 gives day -1 and in_day 1439, that is "1969-12-31 23:59".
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

// A linear scan over the types seen so far; new types are appended, which keeps first-seen order.
std::size_t Timeline::type_index(std::string_view type) {
    if (type.empty()) type = "?";
    for (std::size_t i = 0; i < types_.size(); ++i)
        if (types_[i] == type) return i;
    types_.emplace_back(type);
    return types_.size() - 1;
}

Timeline::Minute& Timeline::minute_at(std::int64_t minute) {
    if (!last_ || last_minute_ != minute) {
        // The cached pointer stays valid because std::map never moves its nodes; copies and moves
        // reset it since it would point into another map.
        last_ = &minutes_[minute];   // map nodes stay where they are
        last_minute_ = minute;
    }
    return *last_;
}

std::uint64_t source_hash(std::string_view ip) noexcept { return keyed_hash(ip); }

void Timeline::Minute::add_source(std::uint64_t hash, std::int64_t count) {
    sources.push_back({hash, count});
    // The tail is merged when it reaches 64 plus twice the merged part: with merged 0 at 64
    // entries, with 10 distinct at 84, so memory follows distinct sources, not records.
    if (sources.size() >= 2 * merged + 64) merge_sources();
}

void Timeline::Minute::merge_sources() {
    std::sort(sources.begin(), sources.end(), [](const SourceCount& a, const SourceCount& b) { return a.hash < b.hash; });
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
    // A log runs in time order: most times share the previous one's minute, and only their
    // tail needs reading.
    std::int64_t minute;
    int second;
    // When the first 16 characters equal the previous readable time's, only the seconds are
    // checked; an empty last_text_ never matches, so the first time is always fully parsed.
    if (time.size() >= MINUTE_CHARS && time.compare(0, MINUTE_CHARS, last_text_) == 0) {
        if (!read_log_time_tail(time.substr(MINUTE_CHARS), second)) {
            ++unreadable_;
            return;
        }
        minute = last_text_minute_;
    } else if (timeline_minute(time, minute)) {
        last_text_.assign(time.substr(0, MINUTE_CHARS));
        last_text_minute_ = minute;
    } else {
        ++unreadable_;
        return;
    }
    const std::size_t t = type_index(type);
    Minute& m = minute_at(minute);
    // Counts are kept only up to the highest type index used in this minute; summary pads the rest
    // with zeros.
    if (m.by_type.size() <= t) m.by_type.resize(t + 1);
    ++m.by_type[t];
    // Records without an IP are counted by type but add no source.
    if (!ip.empty()) m.add_source(source_hash(ip), 1);
}

void Timeline::merge(const Timeline& other) {
    std::vector<std::size_t> types(other.types_.size());
    // Maps each of other's type indices to this one's, appending types it lacks after the existing
    // ones.
    for (std::size_t i = 0; i < types.size(); ++i) types[i] = type_index(other.types_[i]);
    for (const auto& [minute, om] : other.minutes_) {
        Minute& m = minute_at(minute);
        for (std::size_t i = 0; i < om.by_type.size(); ++i) {
            if (m.by_type.size() <= types[i]) m.by_type.resize(types[i] + 1);
            m.by_type[types[i]] += om.by_type[i];
        }
        // other's sources may still hold an unmerged tail; add_source sums duplicates at its next
        // merge, and summary sums any that remain.
        for (const SourceCount& x : om.sources) m.add_source(x.hash, x.count);
    }
    unreadable_ += other.unreadable_;
}

TimelineSummary Timeline::summary(const TimelineOptions& options, const std::vector<std::string_view>& names) const {
    TimelineSummary s;
    s.types = types_;
    s.unreadable = unreadable_;
    if (minutes_.empty()) return s;

    auto total_of = [](const Minute& m) {
        std::int64_t n = 0;
        for (auto v : m.by_type) n += v;
        return n;
    };
    const std::int64_t first = minutes_.begin()->first, last = minutes_.rbegin()->first;
    const std::int64_t span = last - first + 1;

    // Median over the whole span: the quiet minutes are zeros below every busy one.
    std::vector<std::int64_t> totals;
    totals.reserve(minutes_.size());
    for (const auto& [minute, m] : minutes_) {
        const std::int64_t n = total_of(m);
        totals.push_back(n);
        s.records += n;
        if (n > s.peak) {
            s.peak = n;
            s.peak_minute = minute_text(minute);
        }
    }
    std::sort(totals.begin(), totals.end());
    // Minutes with no entry count as zeros below every sorted total, so nth(k) reads index k minus
    // zeros. With a span of 5 and totals [3, 20], zeros is 3 and the median nth(2) is 0.
    const std::int64_t zeros = span - static_cast<std::int64_t>(totals.size());
    auto nth = [&](std::int64_t k) { return k < zeros ? std::int64_t(0) : totals[static_cast<std::size_t>(k - zeros)]; };
    s.median = span % 2 ? double(nth(span / 2)) : (double(nth(span / 2 - 1)) + double(nth(span / 2))) / 2.0;
    s.threshold = std::max<std::int64_t>(options.min_rate, static_cast<std::int64_t>(std::ceil(options.factor * s.median)));
    // A threshold of at least 1 keeps a minute without records from ever being hot, so a gap in
    // the map always ends a window.
    s.threshold = std::max<std::int64_t>(s.threshold, 1);

    // The table.
    auto row = [&](std::int64_t minute, const Minute* m) {
        TimelineMinute r;
        r.minute = minute_text(minute);
        r.by_type.assign(types_.size(), 0);
        if (m) {
            for (std::size_t i = 0; i < m->by_type.size(); ++i) r.by_type[i] = m->by_type[i];
            r.total = total_of(*m);
        }
        s.minutes.push_back(std::move(r));
    };
    // A span longer than MAX_FILLED_MINUTES lists only minutes that have records, so one stray
    // far-off date cannot produce millions of empty rows.
    if (span <= MAX_FILLED_MINUTES) {
        s.minutes.reserve(static_cast<std::size_t>(span));
        auto it = minutes_.begin();
        for (std::int64_t minute = first; minute <= last; ++minute) {
            if (it != minutes_.end() && it->first == minute) row(minute, &(it++)->second);
            else row(minute, nullptr);
        }
    } else {
        for (const auto& [minute, m] : minutes_) row(minute, &m);
    }

    // The windows: runs of consecutive hot minutes.
    struct Pending {
        std::size_t window;
        std::uint64_t hash;
        std::int64_t count;
    };
    std::vector<Pending> pending;
    auto it = minutes_.begin();
    while (it != minutes_.end()) {
        if (total_of(it->second) < s.threshold) {
            ++it;
            continue;
        }
        AttackWindow w;
        std::unordered_map<std::uint64_t, std::int64_t> sources;
        std::int64_t prev = it->first, start = it->first;
        // The first pass has prev equal to the minute itself; afterwards, a minute more than one
        // after prev, or one below the threshold, closes the window.
        while (it != minutes_.end() && it->first - prev <= 1 && total_of(it->second) >= s.threshold) {
            const std::int64_t n = total_of(it->second);
            w.total += n;
            if (n > w.peak) {
                w.peak = n;
                w.peak_minute = minute_text(it->first);
            }
            for (const SourceCount& x : it->second.sources) sources[x.hash] += x.count;
            prev = it->first;
            ++it;
        }
        // The candidates: every source with at least the count of the N-th best (ties at the
        // cut are settled by the names below).
        std::vector<std::pair<std::uint64_t, std::int64_t>> ranked(sources.begin(), sources.end());
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        // Ties at the Nth count survive the cut: with 2 wanted and counts [9, 7, 7, 3], cut is 7
        // and three candidates remain. With 0 wanted, cut exceeds the largest count and all are
        // dropped.
        if (ranked.size() > options.top_sources) {
            const std::int64_t cut = options.top_sources == 0 ? ranked.front().second + 1
                                                              : ranked[options.top_sources - 1].second;
            ranked.erase(std::find_if(ranked.begin(), ranked.end(), [cut](const auto& e) { return e.second < cut; }),
                         ranked.end());
        }
        for (const auto& [h, c] : ranked) pending.push_back({s.windows.size(), h, c});
        w.start = minute_text(start);
        w.end = minute_text(prev);
        w.minutes = prev - start + 1;
        s.windows.push_back(std::move(w));
    }

    // Name the candidates, then order and cut each window's list.
    std::unordered_map<std::uint64_t, std::string> named;
    for (const auto& p : pending) named.emplace(p.hash, std::string());
    if (!named.empty())
        for (std::string_view n : names)
            if (auto f = named.find(source_hash(n)); f != named.end() && f->second.empty()) f->second = n;
    for (const auto& p : pending) {
        std::string name = named[p.hash];
        if (name.empty()) {
            char buf[24];
            // 16 hex digits after "#" plus the terminator fit the 24-byte buffer.
            std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(p.hash));
            name = buf;
        }
        s.windows[p.window].top_sources.emplace_back(std::move(name), p.count);
    }
    for (auto& w : s.windows) {
        auto& top = w.top_sources;
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        // Sorting by count, then name, settles the ties kept above before trimming to top_sources.
        if (top.size() > options.top_sources) top.resize(options.top_sources);
    }
    return s;
}

TimelineSummary timeline_of_records(const std::vector<LogRecord>& records, const std::vector<std::string_view>& names,
                                    const TimelineOptions& options) {
    Timeline first, second;
    // Below TWO_WAY_MIN_ITEMS every record goes to the first half and the second Timeline stays
    // empty.
    const std::size_t half = records.size() >= TWO_WAY_MIN_ITEMS ? records.size() / 2 : records.size();
    auto feed = [&records](Timeline& t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) t.add(records[i].time(), records[i].type(), records[i].ip());
    };
    run_two_way([&] { feed(first, 0, half); }, [&] { feed(second, half, records.size()); });
    // The second half is merged into the first, so types first seen in later records follow the
    // earlier ones.
    first.merge(second);
    return first.summary(options, names);
}

std::string timeline_csv_text(const TimelineSummary& summary) {
    // The first three bytes are the UTF-8 byte order mark named in the header; the rows end in CR
    // LF.
    std::string out = "\xEF\xBB\xBF" "minute,total";
    for (const auto& t : summary.types) {
        out += ',';
        out += csv_quoted(t);
    }
    out += "\r\n";
    for (const auto& m : summary.minutes) {
        out += m.minute + "," + std::to_string(m.total);
        for (auto n : m.by_type) {
            out += ',';
            out += std::to_string(n);
        }
        out += "\r\n";
    }
    return out;
}

void write_timeline_csv(const TimelineSummary& summary, const std::filesystem::path& path) {
    write_replacing(path, timeline_csv_text(summary));
}

void order_types_like(TimelineSummary& summary, const CountMap& order) {
    const std::size_t n = summary.types.size();
    std::vector<std::size_t> perm(n);   // new position -> old position
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    // Keys to their places (from 1) through the map's own seeded index: no scan per type.
    CountMap place;
    place.reserve(order.size());
    std::int64_t k = 0;
    // Places start at 1, so a key's place minus 1 is its rank.
    for (const auto& entry : order) place.add(entry.first, ++k);
    std::vector<std::size_t> rank(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t at = place.get(summary.types[i]);
        // A type not given a positive place ranks after every keyed type, keeping its current
        // order. Types [b, a, c] with order [a, b] rank 1, 0 and 4, so perm is [1, 0, 2] and the
        // result is [a, b, c].
        rank[i] = at > 0 ? static_cast<std::size_t>(at - 1) : order.size() + i;
    }
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::vector<std::string> types(n);
    for (std::size_t i = 0; i < n; ++i) types[i] = std::move(summary.types[perm[i]]);
    summary.types = std::move(types);
    for (TimelineMinute& m : summary.minutes) {
        std::vector<std::int64_t> by_type(n, 0);
        // The perm[i] guard skips old columns that a minute's row does not have, leaving those
        // counts at 0.
        for (std::size_t i = 0; i < n && perm[i] < m.by_type.size(); ++i) by_type[i] = m.by_type[perm[i]];
        m.by_type = std::move(by_type);
    }
}

}  // namespace orvenlix
