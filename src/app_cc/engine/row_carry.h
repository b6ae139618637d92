// The per-IP rows of an analysis that goes on (a followed log), carried from one report to
// the next. A row is a function of its source's records alone, and a session's sources only
// gain records, so a source whose count is the one its row was made at has the same row:
// that row is taken over, and only the rows of sources that got records since (or are new)
// are made again. A source is known by where its counts live (its tally and its index
// there), which stays while the counting goes on.
// One thread at a time; allocation failures only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app_cc/report/analysis_report.h"

namespace orvenlix {

using IpRows = std::vector<std::pair<std::string, IpSummary>>;

class RowCarry {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    struct Source {
        std::uint32_t tally = 0, index = 0;
    };

    // Hands back the rows of the report made last with this carry, as it made them (taken).
    void give_back(IpRows&& rows) noexcept { kept_ = std::move(rows); }
    bool empty() const noexcept { return kept_.empty(); }

    // Lays out `rows` for a report of `n` rows: row i takes the kept row of its source
    // (`source_of(i)`) where `still(i, row)` says that row still holds; every other row is
    // left empty (default), to be made. Returns which rows were carried. Remembers the
    // layout for the next report (which the rows handed back next must be).
    template <class SourceOf, class Still>
    std::vector<bool> lay_out(std::size_t n, IpRows& rows, SourceOf source_of, Still still) {
        std::vector<std::uint32_t> dest(std::max(n, kept_.size()), NONE);  // by kept row: its new row
        std::vector<bool> carried(n);
        std::vector<std::vector<std::uint32_t>> next(row_of_.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Source src = source_of(i);
            const std::uint32_t j = row_at(src);
            if (j < kept_.size() && dest[j] == NONE && still(i, std::as_const(kept_[j]))) {
                dest[j] = static_cast<std::uint32_t>(i);
                carried[i] = true;
            }
            if (next.size() <= src.tally) next.resize(src.tally + 1);
            auto& of = next[src.tally];
            if (of.size() <= src.index) of.resize(src.index + 1, NONE);
            of[src.index] = static_cast<std::uint32_t>(i);
        }
        rows = std::move(kept_);
        kept_ = {};
        rows.resize(dest.size());
        place(rows, dest);
        rows.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!carried[i]) rows[i] = {};
        row_of_ = std::move(next);
        return carried;
    }

private:
    std::uint32_t row_at(Source s) const noexcept {
        return s.tally < row_of_.size() && s.index < row_of_[s.tally].size() ? row_of_[s.tally][s.index] : NONE;
    }
    // Moves each row j with a destination to dest[j] (a permutation in place, by swaps).
    static void place(IpRows& rows, std::vector<std::uint32_t>& dest) noexcept;

    IpRows kept_;
    std::vector<std::vector<std::uint32_t>> row_of_;  // by tally, by index: the source's row in kept_
};

}  // namespace orvenlix
