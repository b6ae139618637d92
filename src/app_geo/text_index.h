// TextIndex: the distinct texts of a list, each at its first position, and where every text
// of the list is among them: an open-addressing table of positions over views into the list
// (no allocation per text), hashed with the seeded keyed_hash so that chosen texts do not
// collide. Views stay valid while the list is neither changed nor freed.
// Built on one thread, then any number of threads may look up at once.
// Throws std::bad_alloc only (find() too, when it builds the table of a sorted list).
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_xdb/keyed_hash.h"

namespace orvenlix {

class TextIndex {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    explicit TextIndex(const std::vector<std::string>& texts) {
        assert(texts.size() < NONE);
        views_.reserve(texts.size());
        position_.reserve(texts.size());
        if (std::is_sorted(texts.begin(), texts.end())) {
            sorted_ = true;
            // Repeats stand side by side: the table is built only when a text is looked up.
            for (const std::string& text : texts) {
                if (views_.empty() || views_.back() != text) views_.push_back(text);
                position_.push_back(static_cast<std::uint32_t>(views_.size() - 1));
            }
            return;
        }
        std::call_once(built_, [&] {
            make_table(texts.size());
            for (const std::string& text : texts) {
                const std::size_t i = slot(text);
                if (slots_[i] == 0) {
                    views_.push_back(text);
                    slots_[i] = static_cast<std::uint32_t>(views_.size());
                }
                position_.push_back(slots_[i] - 1);
            }
        });
    }
    TextIndex(const TextIndex&) = delete;
    TextIndex& operator=(const TextIndex&) = delete;

    // The distinct texts in the order of their first positions.
    const std::vector<std::string_view>& views() const noexcept { return views_; }
    std::size_t size() const noexcept { return views_.size(); }
    // Whether the list was in text order (byte by byte), so that views() is too.
    bool sorted() const noexcept { return sorted_; }
    // Index among views() of text k of the list.
    std::uint32_t position(std::size_t k) const noexcept { return position_[k]; }
    // Index among views() of `text`, or NONE. The first call of a sorted list's index builds
    // its table (once, whichever thread comes first).
    std::uint32_t find(std::string_view text) const {
        std::call_once(built_, [this] {
            make_table(views_.size());
            for (std::uint32_t k = 0; k < views_.size(); ++k) slots_[slot(views_[k])] = k + 1;
        });
        const std::uint32_t v = slots_[slot(text)];
        return v == 0 ? NONE : v - 1;
    }

private:
    void make_table(std::size_t texts) const {
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, texts * 2)), 0);
        mask_ = slots_.size() - 1;
    }
    std::size_t slot(std::string_view text) const noexcept {
        std::size_t i = keyed_hash(text) & mask_;
        while (slots_[i] != 0 && views_[slots_[i] - 1] != text) i = (i + 1) & mask_;
        return i;
    }

    std::vector<std::string_view> views_;
    std::vector<std::uint32_t> position_;
    bool sorted_ = false;
    mutable std::once_flag built_;
    mutable std::vector<std::uint32_t> slots_;  // index into views_ + 1; 0 = free
    mutable std::size_t mask_ = 0;
};

}  // namespace orvenlix
