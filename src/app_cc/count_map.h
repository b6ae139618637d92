// CountMap: an insertion-ordered map from a text key to a non-negative count.
// First-seen order is the order of first addition; most_common() is a stable sort by
// descending count. A value type; one thread at a time. Allocation failures only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvenlix {

class CountMap {
public:
    using Entry = std::pair<std::string, std::int64_t>;

    // Adds n to key, appending the key (in first-seen order) when it is new.
    void add(std::string_view key, std::int64_t n = 1) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second += n;
            return;
        }
        entries_.emplace_back(std::string(key), n);
        index_.emplace(entries_.back().first, entries_.size() - 1);
    }

    // Count of key, 0 when absent.
    std::int64_t get(std::string_view key) const {
        auto it = index_.find(key);
        return it == index_.end() ? 0 : entries_[it->second].second;
    }
    bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    // Entries by count, highest first; equal counts keep first-seen order.
    std::vector<Entry> most_common() const {
        std::vector<Entry> out = entries_;
        std::stable_sort(out.begin(), out.end(),
                         [](const Entry& a, const Entry& b) { return a.second > b.second; });
        return out;
    }
    // A new CountMap whose first-seen order is this map's most-common order.
    CountMap sorted_most_common() const {
        CountMap m;
        for (auto& [k, v] : most_common()) m.add(k, v);
        return m;
    }

    bool operator==(const CountMap& o) const { return entries_ == o.entries_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace orvenlix
