#include "app_cc/report/analysis.h"
#include "app_cc/report/analysis_internal.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <limits>
#include <memory>
#include <numeric>

#include "app_cc/input/date_span.h"
#include "app_xdb/ip_address.h"
#include "app_cc/engine/key_index.h"
#include "app_cc/engine/net_counts.h"
#include "app_cc/rules/record_labels.h"
#include "app_cc/engine/report_builder.h"
#include "app_cc/rules/rules.h"
#include "app_cc/rules/text_utils.h"
#include "app_cc/engine/two_way.h"

namespace orvenlix {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The tables below are KeyIndex (key_index.h): seeded, so crafted keys cannot make them
// collide.

// A counter over views with first-seen order; a one-entry cache makes runs of equal keys
// (the usual case in a log) cheap.
class ViewCounter {
public:
    std::uint32_t add(std::string_view key) {
        if (last_ != NONE && last_key_ == key) {
            ++counts_[last_];
            return last_;
        }
        auto [id, fresh] = index_.insert(key);
        if (fresh) counts_.push_back(0);
        ++counts_[id];
        last_ = id;
        last_key_ = key;
        return id;
    }
    // Counts one more of a key that is already present, by its id.
    void bump(std::uint32_t id) noexcept { ++counts_[id]; }
    const std::vector<std::string_view>& keys() const noexcept { return index_.keys(); }
    const std::vector<std::int64_t>& counts() const noexcept { return counts_; }
    // `empty_as` replaces the empty key (equal keys that result are merged).
    CountMap to_count_map(std::string_view prefix = {}, std::string_view empty_as = {}) const {
        std::vector<CountMap::Entry> entries;
        entries.reserve(counts_.size());
        std::size_t replaced = NONE, literal = NONE;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            std::string_view k = keys()[i];
            if (!empty_as.empty() && (k.empty() || k == empty_as)) {
                // The empty key and a literal `empty_as` are one entry, at the first of them.
                std::size_t& mine = k.empty() ? replaced : literal;
                std::size_t other = k.empty() ? literal : replaced;
                if (other != NONE) {
                    entries[other].second += counts_[i];
                    continue;
                }
                mine = entries.size();
                k = empty_as;
            }
            entries.emplace_back(std::string(prefix).append(k), counts_[i]);
        }
        return CountMap::from_distinct(std::move(entries));
    }

private:
    KeyIndex index_;
    std::vector<std::int64_t> counts_;
    std::uint32_t last_ = NONE;
    std::string_view last_key_;
};

// The distinct non-empty IPs in first-seen order and each record's slot.
struct IpSlots {
    std::vector<std::uint32_t> of_record;
    std::vector<std::int64_t> count;
    std::vector<std::size_t> first;  // index of the first record
    KeyIndex index;
    const std::vector<std::string_view>& ip() const noexcept { return index.keys(); }
};

IpSlots ip_slots(const std::vector<LogRecord>& records) {
    IpSlots s;
    s.of_record.resize(records.size(), NONE);
    std::string_view last_ip;
    std::uint32_t last = NONE;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string_view ip = records[i].ip();
        if (ip.empty()) continue;
        if (last == NONE || ip != last_ip) {
            auto [id, fresh] = s.index.insert(ip);
            if (fresh) {
                s.count.push_back(0);
                s.first.push_back(i);
            }
            last = id;
            last_ip = ip;
        }
        ++s.count[last];
        s.of_record[i] = last;
    }
    return s;
}

// Per-IP accumulation for ip_stats.
struct SlotAgg {
    bool confirmed = false, review = false, nat = false;
    std::uint8_t ntypes = 0;
    std::array<std::uint32_t, 3> type_id{};
    std::array<std::uint32_t, 3> type_count{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> more_types;
    EnumCounts<Method, std::uint32_t> methods;
    EnumCounts<Target, std::uint32_t> targets;

    void add_type(std::uint32_t t) {
        for (std::uint8_t i = 0; i < ntypes; ++i)
            if (type_id[i] == t) {
                ++type_count[i];
                return;
            }
        if (ntypes < type_id.size()) {
            type_id[ntypes] = t;
            type_count[ntypes++] = 1;
            return;
        }
        for (auto& e : more_types)
            if (e.first == t) {
                ++e.second;
                return;
            }
        more_types.emplace_back(t, 1);
    }
};

// One (type, reason) combination: what the records that share it have in common.
struct Pair {
    std::uint32_t type;
    std::uint32_t reason;
    std::int64_t count = 0;
    std::uint32_t tool;
    std::string flood;  // canonical challenge count, empty when none
};

// Builds the report from annotated records, one record at a time in record order.
class Aggregator {
public:
    explicit Aggregator(const IpSlots& slots) : slots_(slots), per_(slots.ip().size()) {}

    void add(const LogRecord& rec, std::size_t index) {
        ++total_;
        action_.add(rec.action());
        std::uint32_t r = reason_.add(rec.reason());
        std::uint32_t t;
        std::uint32_t pi = pair_of(rec, r, t);
        Pair& p = pairs_[pi];
        ++p.count;
        ++tool_counts_[p.tool];
        if (!p.flood.empty()) flood_.push_back(pi);

        method_.add(rec._method);
        target_.add(rec._target);
        seg_.add(rec.seg());
        scope_.add(rec._scope);
        verdict_.add(rec._verdict);
        if (rec.hour >= 0 && rec.hour <= 23) ++hours_[static_cast<std::size_t>(rec.hour)];

        dates_.add(rec.time());

        std::uint32_t s = slots_.of_record[index];
        if (s == NONE) {
            if (empty_count_++ == 0) first_empty_ = index;
            return;
        }
        SlotAgg& a = per_[s];
        a.confirmed |= rec._verdict == Verdict::confirmed;
        a.review |= rec._verdict == Verdict::review;
        a.nat |= rec._nat_risk;
        a.add_type(t);
        a.methods.add(rec._method);
        a.targets.add(rec._target);
    }

    // With two_way, part of the report is built on a helper thread.
    AnalysisReport finish(const std::vector<LogRecord>& records, bool two_way);

private:
    // The (type, reason) pair of a record whose reason has id r; counts the type and
    // sets t to its id.
    std::uint32_t pair_of(const LogRecord& rec, std::uint32_t r, std::uint32_t& t) {
        t = type_.add(rec.type());
        auto [p, fresh] = pair_index_.insert(r, t);
        if (!fresh) return p;
        assert(p == pairs_.size());
        Pair np{t, r, 0, 0, {}};
        auto [tool_id, tool_fresh] = tools_.insert(rec.tool());
        if (tool_fresh) tool_counts_.push_back(0);
        np.tool = tool_id;
        if (rec.type() == "challenge") np.flood = challenge_count(rec.reason());
        pairs_.push_back(std::move(np));
        return p;
    }

    template <class Text>
    void fold_places(CountMap& out, const std::vector<LogRecord>& records, Text text) const {
        bool empty_done = empty_count_ == 0;
        for (std::size_t s = 0; s < slots_.ip().size(); ++s) {
            if (!empty_done && slots_.first[s] > first_empty_) {
                out.add(text(records[first_empty_]), empty_count_);
                empty_done = true;
            }
            out.add(text(records[slots_.first[s]]), slots_.count[s]);
        }
        if (!empty_done) out.add(text(records[first_empty_]), empty_count_);
    }

    const IpSlots& slots_;
    std::vector<SlotAgg> per_;
    std::int64_t total_ = 0;
    ViewCounter action_, type_, reason_, seg_;
    KeyIndex tools_;
    std::vector<std::int64_t> tool_counts_;
    std::vector<Pair> pairs_;
    CellIndex pair_index_;              // (reason, type) -> pair
    std::vector<std::uint32_t> flood_;  // the pair of each record with a challenge count
    EnumCounts<Method> method_;
    EnumCounts<Target> target_;
    EnumCounts<Scope> scope_;
    EnumCounts<Verdict> verdict_;
    std::array<std::int64_t, 24> hours_{};
    DateSpan dates_;
    std::size_t first_empty_ = 0;
    std::int64_t empty_count_ = 0;
};

AnalysisReport Aggregator::finish(const std::vector<LogRecord>& records, bool two_way) {
    AnalysisReport r;
    r.total = total_;
    r.unique_ips = static_cast<std::int64_t>(slots_.ip().size());
    r.date_min = dates_.first();
    r.date_max = dates_.last();

    auto summaries = [&] {
        // Per-IP summaries in most-common order.
        std::vector<std::uint32_t> order(slots_.ip().size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return slots_.count[a] > slots_.count[b]; });
        r.ip_stats.reserve(order.size());
        for (std::uint32_t s : order) {
            const LogRecord& first = records[slots_.first[s]];
            const SlotAgg& a = per_[s];
            IpSummary sum;
            sum.count = slots_.count[s];
            sum.scope = first._scope;
            if (first._located) sum.set_place(first._geo);
            sum.verdict = a.confirmed ? Verdict::confirmed : a.review ? Verdict::review : Verdict::suspicious;
            sum.nat_risk = a.nat;
            sum.types.reserve(a.ntypes + a.more_types.size());
            for (std::uint8_t i = 0; i < a.ntypes; ++i) sum.types.add(type_.keys()[a.type_id[i]], a.type_count[i]);
            for (auto& [t, c] : a.more_types) sum.types.add(type_.keys()[t], c);
            sum.methods = EnumCounts<Method>(a.methods);
            sum.targets = EnumCounts<Target>(a.targets);
            sum.set_sample(cut_code_points(first.url(), 200), first.reason());
            if (sum.verdict == Verdict::review) r.review_ips.emplace_back(slots_.ip()[s]);
            if (sum.nat_risk) r.nat_risk_ips.emplace_back(slots_.ip()[s]);
            r.ip_stats.emplace_back(std::string(slots_.ip()[s]), std::move(sum));
        }
    };
    // Networks of the IPv4 sources, weighted by their record counts.
    auto networks = [&] {
        NetCounts nets;
        for (std::size_t s = 0; s < slots_.ip().size(); ++s) {
            xdb::IpBytes b = xdb::parse_ip(slots_.ip()[s]);
            if (b.len != 4) continue;  // only strict dotted IPv4 parses to four bytes
            nets.add((std::uint32_t{b.b[0]} << 16) | (std::uint32_t{b.b[1]} << 8) | b.b[2], slots_.count[s]);
        }
        nets.finish(r.net16, r.net24);
    };
    auto places = [&] {
        fold_places(r.by_country, records, [](const LogRecord& x) { return x.country(); });
        fold_places(r.by_province, records, [](const LogRecord& x) { return x.province(); });
        fold_places(r.by_city, records, [](const LogRecord& x) { return x.city(); });
        fold_places(r.by_isp, records, [](const LogRecord& x) { return x.isp(); });
    };
    // The summaries allocate much and stay on this thread (a helper's allocations would
    // come from an arena of its own); the helper meanwhile builds the places and networks.
    if (two_way) {
        run_two_way(summaries, [&] {
            places();
            networks();
        });
    } else {
        summaries();
        places();
        networks();
    }
    std::vector<SlotAgg>().swap(per_);

    r.by_action = action_.to_count_map({}, "?");
    r.by_type = type_.to_count_map({}, "?");
    r.by_reason = reason_.to_count_map({}, "?");
    r.by_method = method_;
    r.by_target = target_;
    r.by_path_seg = seg_.to_count_map("/");
    r.by_path_seg = CountMap::from_distinct(r.by_path_seg.most_common());
    r.by_scope = scope_;
    r.by_verdict = verdict_;
    r.by_hour = hours_;
    for (std::size_t i = 0; i < tool_counts_.size(); ++i) r.by_tool.add(tools_.keys()[i], tool_counts_[i]);

    // type -> reason counts, both in first-seen order (pairs are in first-seen order).
    std::vector<std::vector<CountMap::Entry>> inner(type_.keys().size());
    for (const Pair& p : pairs_) inner[p.type].emplace_back(std::string(reason_.keys()[p.reason]), p.count);
    for (std::size_t t = 0; t < inner.size(); ++t)
        r.type_reason.emplace_back(std::string(type_.keys()[t]), CountMap::from_distinct(std::move(inner[t])));

    r.flood_counts.reserve(flood_.size());
    for (std::uint32_t p : flood_) r.flood_counts.push_back(pairs_[p].flood);
    for (CountMap* m : {&r.by_action, &r.by_type, &r.by_reason, &r.by_path_seg, &r.by_country, &r.by_province,
                        &r.by_city, &r.by_isp, &r.by_tool, &r.net16, &r.net24})
        m->compact();
    for (auto& [t, m] : r.type_reason) m.compact();
    return r;
}

}  // namespace

Scope _scope_from_info(const GeoInfo* info) noexcept {
    try {
        return region_scope_id(info);
    } catch (...) {
        return Scope::unknown;
    }
}

AnalysisReport _aggregate(const std::vector<LogRecord>& records, const CountMap& /*ip_count*/) {
    // The per-IP counts are rebuilt with the record slots; they equal ip_count.
    IpSlots slots = ip_slots(records);
    Aggregator agg(slots);
    for (std::size_t i = 0; i < records.size(); ++i) agg.add(records[i], i);
    return agg.finish(records, false);
}

AnalysisReport analyze(std::vector<LogRecord>& records, GeoLocator* geo, const ProgressCallback& progress) {
    return detail::analyze_two_way_from(records, geo, progress, TWO_WAY_MIN_ITEMS);
}

AnalysisReport detail::analyze_two_way_from(std::vector<LogRecord>& records, GeoLocator* geo,
                                            const ProgressCallback& progress, std::size_t two_way_min) {
    const auto n = static_cast<std::int64_t>(records.size());
    if (progress) progress(0, n, "开始分析…");

    // The method and target of a record depend on its own fields only: with two threads,
    // the helper finds them while this one gathers the IPs. They are kept aside until the
    // records are annotated, so that a failed lookup leaves the records as they were.
    const std::size_t total = records.size();
    const bool two_way = total >= std::max<std::size_t>(two_way_min, 2);
    std::vector<std::pair<Method, Target>> labels(two_way ? total : 0);
    IpSlots slots;
    if (two_way) {
        run_two_way([&] { slots = ip_slots(records); },
                    [&] {
                        for (std::size_t i = 0; i < total; ++i)
                            labels[i] = {method_of(records[i]).first, target_of(records[i])};
                    });
    } else {
        slots = ip_slots(records);
    }
    const std::size_t nslots = slots.ip().size();

    std::shared_ptr<const GeoAnswers> located;
    if (geo) {
        located = locate_run_sources(*geo, std::vector<std::string>(slots.ip().begin(), slots.ip().end()), n, progress);
    }

    std::vector<std::shared_ptr<const GeoInfo>> slot_geo(located ? nslots : 0);
    std::vector<Scope> slot_scope(nslots, _scope_from_info(nullptr));
    if (located) {
        const GeoInfo empty;
        for (std::size_t s = 0; s < nslots; ++s) {
            const GeoInfo* info = located->find(s);
            if (info) slot_geo[s] = std::shared_ptr<const GeoInfo>(located, info);
            slot_scope[s] = _scope_from_info(info ? info : &empty);
        }
    }
    const Scope no_ip_scope = _scope_from_info(nullptr);

    // Annotation is a pure function of each record and its slot; aggregation must see the
    // records in order.
    auto annotate = [&](LogRecord& rec, std::size_t i) {
        const std::uint32_t s = slots.of_record[i];
        SourceLabels source{nullptr, no_ip_scope, 0};
        if (s != NONE) source = {located ? slot_geo[s] : nullptr, slot_scope[s], slots.count[s]};
        if (two_way)
            label_record(rec, std::move(source), labels[i].first, labels[i].second);
        else
            label_record(rec, std::move(source));
    };
    Aggregator agg(slots);
    for (std::size_t i = 0; i < total; ++i) {
        annotate(records[i], i);
        agg.add(records[i], i);
    }
    std::vector<std::pair<Method, Target>>().swap(labels);

    AnalysisReport report = agg.finish(records, two_way);
    if (progress) progress(n, n, "分析完成");
    return report;
}

}  // namespace orvenlix
