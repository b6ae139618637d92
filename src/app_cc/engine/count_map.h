// CountMap: an insertion-ordered map from a text key to a non-negative count.
// First-seen order is the order of first addition; most_common() is a stable sort by
// descending count. A value type; one thread at a time. Allocation failures only.
// Small maps keep no hash index (a report holds many of them, one set per IP); a big map
// has one while it is being built (add), and copies and compacted maps scan instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app_cc/engine/key_index.h"

namespace orvenlix {

class CountMap {
public:
    using Entry = std::pair<std::string, std::int64_t>;

    CountMap() = default;
    CountMap(const CountMap& o) : entries_(o.entries_) {}
    CountMap(CountMap&&) noexcept = default;
    CountMap& operator=(const CountMap& o) {
        if (this != &o) {
            entries_ = o.entries_;
            index_.reset();
        }
        return *this;
    }
    CountMap& operator=(CountMap&&) noexcept = default;

    // Adds n to key, appending the key (in first-seen order) when it is new.
    void add(std::string_view key, std::int64_t n = 1) {
        if (!index_ && entries_.size() > SMALL) rebuild_index();
        std::size_t i = find(key);
        if (i != NPOS) {
            entries_[i].second += n;
            return;
        }
        entries_.emplace_back(std::string(key), n);
        if (index_)
            index_->emplace(entries_.back().first, entries_.size() - 1);
        else if (entries_.size() > SMALL)
            rebuild_index();
    }

    // Appends `key` with count n, for a caller that knows the map does not hold it yet
    // (no lookup: the keys of a map made from distinct ones, say).
    void add_new(std::string_view key, std::int64_t n) {
        entries_.emplace_back(std::string(key), n);
        if (index_) index_->emplace(entries_.back().first, entries_.size() - 1);
    }

    // Drops the hash index of a finished map to save memory; lookups then scan the
    // entries, and the next add() builds the index again.
    void compact() noexcept { index_.reset(); }

    void reserve(std::size_t n) { entries_.reserve(n); }

    // A map from entries whose keys are known to be distinct, in the given order.
    static CountMap from_distinct(std::vector<Entry> entries) {
        CountMap m;
        m.entries_ = std::move(entries);
        return m;
    }

    // Count of key, 0 when absent.
    std::int64_t get(std::string_view key) const {
        std::size_t i = find(key);
        return i == NPOS ? 0 : entries_[i].second;
    }
    bool contains(std::string_view key) const { return find(key) != NPOS; }

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // Entries by count, highest first; equal counts keep first-seen order.
    std::vector<Entry> most_common() const {
        std::vector<Entry> out = entries_;
        std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.second > b.second; });
        return out;
    }
    // A new CountMap whose first-seen order is this map's most-common order.
    CountMap sorted_most_common() const {
        CountMap m;
        m.entries_ = most_common();
        return m;
    }

    bool operator==(const CountMap& o) const { return entries_ == o.entries_; }

private:
    // Small maps (most of a report's) are searched linearly and need no index.
    static constexpr std::size_t SMALL = 8;
    static constexpr std::size_t NPOS = static_cast<std::size_t>(-1);
    // Seeded (key_index.h): keys from a log cannot be crafted to collide.
    using Index = std::unordered_map<std::string, std::size_t, KeyedTextHash, std::equal_to<>>;

    std::size_t find(std::string_view key) const {
        if (index_) {
            auto it = index_->find(key);
            return it == index_->end() ? NPOS : it->second;
        }
        // Small maps, and big ones that were copied or compacted, are scanned.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return NPOS;
    }
    void rebuild_index() {
        if (entries_.size() <= SMALL) {
            index_.reset();
            return;
        }
        index_ = std::make_unique<Index>();
        index_->reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
    }

    std::vector<Entry> entries_;
    std::unique_ptr<Index> index_;
};

}  // namespace orvenlix
