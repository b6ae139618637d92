// ChunkedText: texts appended one after another into chunks of at least CHUNK bytes that
// never move as more come, for the engine's per-source samples. (A string that doubles as it
// grows copies all it holds at each step: at millions of sources that is hundreds of
// megabytes copied into fresh pages, and the old and the new buffer at once.) The texts of
// one append stay together in one chunk; their place stays valid as long as the object.
// A value type; one thread at a time. Allocation failures only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvenlix {

class ChunkedText {
public:
    static constexpr std::size_t CHUNK = std::size_t{1} << 20;

    // Appends `a` then `b`, side by side; returns the place of `a`'s first byte.
    std::uint64_t append(std::string_view a, std::string_view b = {}) {
        const std::size_t need = a.size() + b.size();
        // (a copied chunk's room is its size: a copy goes on in a new chunk)
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < need) {
            chunks_.emplace_back();
            chunks_.back().reserve(std::max(CHUNK, need));
        }
        std::string& chunk = chunks_.back();
        assert(chunk.size() + need <= UINT32_MAX);
        const std::uint64_t at = (std::uint64_t{chunks_.size() - 1} << 32) | chunk.size();
        chunk.append(a).append(b);
        size_ += need;
        return at;
    }
    // `len` bytes from a place that append returned (within what that append added).
    std::string_view view(std::uint64_t at, std::size_t len) const noexcept {
        const std::string& chunk = chunks_[at >> 32];
        assert((at & UINT32_MAX) + len <= chunk.size());
        return {chunk.data() + (at & UINT32_MAX), len};
    }
    std::size_t size() const noexcept { return size_; }  // bytes appended

private:
    std::vector<std::string> chunks_;  // each filled only up to the room it was given
    std::size_t size_ = 0;
};

}  // namespace orvenlix
