// TextIndex: the distinct texts of a list, each at its first position, and where every text
// of the list is among them: an open-addressing table of positions over views into the list
// (no allocation per text). Views stay valid while the list is neither changed nor freed.
// Built on one thread, then read-only: any number of threads may look up at once.
// Throws std::bad_alloc only.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvenlix {

class TextIndex {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    explicit TextIndex(const std::vector<std::string>& texts) {
        assert(texts.size() < NONE);
        views_.reserve(texts.size());
        position_.reserve(texts.size());
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, texts.size() * 2)), 0);
        mask_ = slots_.size() - 1;
        for (const std::string& text : texts) {
            const std::size_t i = slot(text);
            if (slots_[i] == 0) {
                views_.push_back(text);
                slots_[i] = static_cast<std::uint32_t>(views_.size());
            }
            position_.push_back(slots_[i] - 1);
        }
    }

    // The distinct texts in the order of their first positions.
    const std::vector<std::string_view>& views() const noexcept { return views_; }
    std::size_t size() const noexcept { return views_.size(); }
    // Index among views() of text k of the list.
    std::uint32_t position(std::size_t k) const noexcept { return position_[k]; }
    // Index among views() of `text`, or NONE.
    std::uint32_t find(std::string_view text) const noexcept {
        const std::uint32_t v = slots_[slot(text)];
        return v == 0 ? NONE : v - 1;
    }

private:
    std::size_t slot(std::string_view text) const noexcept {
        std::size_t i = std::hash<std::string_view>()(text) & mask_;
        while (slots_[i] != 0 && views_[slots_[i] - 1] != text) i = (i + 1) & mask_;
        return i;
    }

    std::vector<std::string_view> views_;
    std::vector<std::uint32_t> position_;
    std::vector<std::uint32_t> slots_;  // index into views_ + 1; 0 = free
    std::size_t mask_ = 0;
};

}  // namespace orvenlix
