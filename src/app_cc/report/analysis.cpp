#include "app_cc/report/analysis.h"
#include "app_cc/report/analysis_internal.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include "app_cc/engine/key_index.h"
#include "app_cc/engine/report_builder.h"
#include "app_cc/engine/tally.h"
#include "app_cc/engine/two_way.h"
#include "app_cc/rules/record_labels.h"
#include "app_cc/rules/rules.h"

namespace orvenlix {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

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

// The places the records carry, as a locator for the report: each source's place is its
// first record's (analyze gives every record of a source the same one).
class AnnotatedPlaces final : public GeoLocator {
public:
    AnnotatedPlaces(const std::vector<LogRecord>& records, const IpSlots& slots) : records_(records), slots_(slots) {}

    // Whether any record carries a place (else the report needs no locator).
    bool any() const noexcept {
        for (std::size_t first : slots_.first)
            if (records_[first]._geo) return true;
        return false;
    }
    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
        GeoMap out;
        for (const std::string& ip : ips)
            if (const GeoInfo* g = place_of(ip)) out[ip] = *g;
        return out;
    }
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions&) override {
        GeoAnswers out;
        out.place_of.reserve(ips.size());
        std::unordered_map<const GeoInfo*, std::uint32_t> number;  // sources share a few places
        for (const std::string& ip : ips) {
            const GeoInfo* g = place_of(ip);
            if (!g) {
                out.place_of.push_back(GeoAnswers::ABSENT);
                continue;
            }
            auto [it, fresh] = number.try_emplace(g, static_cast<std::uint32_t>(out.places.size()));
            if (fresh) out.places.push_back(*g);
            out.place_of.push_back(it->second);
        }
        return out;
    }

private:
    const GeoInfo* place_of(std::string_view ip) const noexcept {
        const std::uint32_t s = slots_.index.find(ip);
        return s == KeyIndex::NONE ? nullptr : records_[slots_.first[s]]._geo.get();
    }

    const std::vector<LogRecord>& records_;
    const IpSlots& slots_;
};

// The first record (its index) not labelled as analyze labels it, or records.size(): a
// source's records share the place of its first record, and each record's labels are the
// rules' for its columns, that place and the source's number of records.
std::size_t first_not_labelled_as_analyze_does(const std::vector<LogRecord>& records, const IpSlots& slots) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LogRecord& rec = records[i];
        const std::uint32_t s = slots.of_record[i];
        const GeoInfo* g = s == NONE ? nullptr : records[slots.first[s]]._geo.get();
        if (!rec._located || rec._geo.get() != g) return i;
        LogRecord want = rec;
        label_record(want, {rec._geo, _scope_from_info(g), s == NONE ? 0 : slots.count[s]});
        if (std::tie(want._scope, want._method, want._target, want._verdict, want._vnote, want._nat_risk) !=
            std::tie(rec._scope, rec._method, rec._target, rec._verdict, rec._vnote, rec._nat_risk))
            return i;
    }
    return records.size();
}

// The records' columns counted as the engine's workers count a log's lines, in one tally
// that is its own shard (it reads only the columns: the records may be labelled meanwhile).
void count_records(const std::vector<LogRecord>& records, KindNumbers& kinds, std::vector<Tally>& out) {
    out.clear();
    out.emplace_back();
    Tally& t = out[0];
    t.kinds = &kinds;
    t.begin_block(0);
    for (std::size_t i = 0; i < records.size(); ++i) t.add_record(records[i], i);
}

// The report of the counted records once they are labelled: the engine's report stages,
// the sources placed where the records say.
AnalysisReport report_of(std::vector<Tally>& counted, const std::vector<LogRecord>& records, const IpSlots& slots,
                         unsigned threads) {
    AnnotatedPlaces places(records, slots);
    return build_report(counted, places.any() ? &places : nullptr, {}, true, nullptr, threads);
}

}  // namespace

Scope _scope_from_info(const GeoInfo* info) noexcept {
    try {
        return region_scope_id(info);
    } catch (...) {
        return Scope::unknown;
    }
}

AnalysisReport _aggregate(const std::vector<LogRecord>& records, const CountMap& ip_count) {
    // The per-IP counts are rebuilt with the record slots; they equal ip_count.
    const IpSlots slots = ip_slots(records);
    assert(ip_count.size() == slots.ip().size());
    (void)ip_count;
    // The report counts the labels the rules give; records labelled otherwise (by hand) would
    // be counted under other labels than theirs, so they are refused rather than miscounted.
    if (const std::size_t i = first_not_labelled_as_analyze_does(records, slots); i != records.size())
        throw std::invalid_argument("record " + std::to_string(i + 1) + " is not labelled as analyze labels it");
    KindNumbers kinds;
    std::vector<Tally> counted;
    count_records(records, kinds, counted);
    return report_of(counted, records, slots, 2);
}

AnalysisReport analyze(std::vector<LogRecord>& records, GeoLocator* geo, const ProgressCallback& progress) {
    return detail::analyze_two_way_from(records, geo, progress, TWO_WAY_MIN_ITEMS);
}

AnalysisReport detail::analyze_two_way_from(std::vector<LogRecord>& records, GeoLocator* geo,
                                            const ProgressCallback& progress, std::size_t two_way_min) {
    const auto n = static_cast<std::int64_t>(records.size());
    if (progress) progress(0, n, "开始分析…");

    // Counting reads the records' columns only, labelling writes only their labels: with two
    // threads, the helper counts while this one gathers the IPs, locates them (the
    // progress reports stay on this thread) and labels the records. A failed lookup leaves
    // the records as they were.
    const std::size_t total = records.size();
    const bool two_way = total >= std::max<std::size_t>(two_way_min, 2);
    KindNumbers kinds;
    std::vector<Tally> counted;
    IpSlots slots;
    auto label = [&] {
        slots = ip_slots(records);
        const std::size_t nslots = slots.ip().size();
        std::shared_ptr<const GeoAnswers> located;
        if (geo)
            located =
                locate_run_sources(*geo, std::vector<std::string>(slots.ip().begin(), slots.ip().end()), n, progress);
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
        for (std::size_t i = 0; i < total; ++i) {
            const std::uint32_t s = slots.of_record[i];
            SourceLabels source{nullptr, no_ip_scope, 0};
            if (s != NONE) source = {located ? slot_geo[s] : nullptr, slot_scope[s], slots.count[s]};
            label_record(records[i], std::move(source));
        }
    };
    auto count = [&] { count_records(records, kinds, counted); };
    if (two_way) {
        run_two_way(label, count);
    } else {
        label();
        count();
    }

    assert(first_not_labelled_as_analyze_does(records, slots) == records.size());
    AnalysisReport report = report_of(counted, records, slots, two_way ? 2 : 1);
    if (progress) progress(n, n, "分析完成");
    return report;
}

}  // namespace orvenlix
