// PagedVector: a vector that grows by fixed pages of elements instead of moving them to a
// buffer twice the size, for the per-source arrays of the engine: millions of sources then
// never need the old and the new buffer at once, and no more than one page stands unused.
// Elements keep their address while the vector grows. Pages of over-aligned types (a
// cache line per element) are aligned as their type asks. A value type; one thread at a
// time. Allocation failures only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app_cc/engine/position_iterator.h"

namespace orvenlix {

template <class T, unsigned PAGE_BITS = 12>
class PagedVector {
public:
    static constexpr std::size_t PAGE = std::size_t{1} << PAGE_BITS;

    PagedVector() = default;
    PagedVector(const PagedVector& o) : size_(o.size_) {
        pages_.reserve(o.pages_.size());
        for (std::size_t p = 0; p < o.pages_.size(); ++p) {
            pages_.push_back(new_page());
            const std::size_t n = std::min(PAGE, size_ - p * PAGE);
            std::copy(o.pages_[p].get(), o.pages_[p].get() + n, pages_.back().get());
        }
    }
    PagedVector& operator=(const PagedVector& o) {
        if (this != &o) *this = PagedVector(o);
        return *this;
    }
    PagedVector(PagedVector&&) noexcept = default;
    PagedVector& operator=(PagedVector&&) noexcept = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept {
        assert(i < size_);
        return pages_[i >> PAGE_BITS][i & (PAGE - 1)];
    }
    const T& operator[](std::size_t i) const noexcept {
        assert(i < size_);
        return pages_[i >> PAGE_BITS][i & (PAGE - 1)];
    }
    // Appends a value-initialised element; returns it.
    T& emplace_back() {
        if ((size_ & (PAGE - 1)) == 0 && (size_ >> PAGE_BITS) == pages_.size()) pages_.push_back(new_page());
        return (*this)[size_++];
    }
    // Empties the vector and gives its pages back.
    void clear() noexcept {
        std::vector<std::unique_ptr<T[]>>().swap(pages_);
        size_ = 0;
    }

    using const_iterator = PositionIterator<PagedVector>;
    const T& at_position(std::size_t i) const noexcept { return (*this)[i]; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }

private:
    static std::unique_ptr<T[]> new_page() { return std::make_unique<T[]>(PAGE); }

    std::vector<std::unique_ptr<T[]>> pages_;
    std::size_t size_ = 0;
};

}  // namespace orvenlix
