// EnumCounts: counts of the values of one enumeration of the vocabulary (vocabulary.h) in
// the order of their first addition, as the report keeps its scopes, methods, targets and
// verdicts. The typed form of a CountMap whose keys are a fixed set: no allocation, a few
// dozen bytes, turned into text only by the outputs (key_text). most_common() is a stable
// sort by descending count, as CountMap's.
// A value type; one thread at a time. Nothing here throws but most_common (allocation).
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "app_cc/engine/position_iterator.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

template <VocabularyEnum E, class Count = std::int64_t>
class EnumCounts {
public:
    static constexpr std::size_t N = TERM_COUNT<E>;
    static_assert(N < 256);
    using Entry = std::pair<E, std::int64_t>;

    EnumCounts() = default;
    // The same counts in another width (a narrow one for many small tallies).
    template <class Other>
    explicit EnumCounts(const EnumCounts<E, Other>& o) noexcept {
        for (const auto& [v, n] : o) add(v, n);
    }

    // Adds n to v, appending v (in first-seen order) when it is new, also with n == 0.
    void add(E v, std::int64_t n = 1) noexcept {
        assert(static_cast<std::size_t>(v) < N);
        const std::size_t i = find(v);
        if (i != size_) {
            count_[i] += static_cast<Count>(n);
            return;
        }
        key_[size_] = v;
        count_[size_++] = static_cast<Count>(n);
    }

    // Count of v, 0 when absent.
    std::int64_t get(E v) const noexcept {
        const std::size_t i = find(v);
        return i == size_ ? 0 : static_cast<std::int64_t>(count_[i]);
    }
    bool contains(E v) const noexcept { return find(v) != size_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The entries in first-seen order, as (value, count) pairs.
    using const_iterator = PositionIterator<EnumCounts>;
    // The entry at position i (< size()) in first-seen order.
    Entry at_position(std::size_t i) const noexcept { return {key_[i], static_cast<std::int64_t>(count_[i])}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }

    // Entries by count, highest first; equal counts keep first-seen order.
    std::vector<Entry> most_common() const {
        std::vector<Entry> out(begin(), end());
        std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.second > b.second; });
        return out;
    }

    bool operator==(const EnumCounts& o) const noexcept {
        return size_ == o.size_ && std::equal(begin(), end(), o.begin());
    }

private:
    std::size_t find(E v) const noexcept {
        std::size_t i = 0;
        while (i < size_ && key_[i] != v) ++i;
        return i;
    }

    std::array<Count, N> count_{};  // by position in first-seen order
    std::array<E, N> key_{};
    std::uint8_t size_ = 0;
};

// The text of a count's key in the data outputs: a text key as it is, a value of the
// vocabulary by its report_text. (Lets one writer serve CountMap and EnumCounts.)
inline std::string_view key_text(std::string_view key) noexcept { return key; }
template <VocabularyEnum E>
constexpr std::string_view key_text(E v) noexcept {
    return report_text(v);
}

}  // namespace orvenlix
