// PositionIterator: the read-only forward iterator of a container that gives its element
// at position i (0..size-1) through `at_position(i)`, by value or by reference
// (EnumCounts, PagedVector). Valid while the container is; its thread; throws nothing.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace orvenlix {

template <class C>
class PositionIterator {
public:
    using reference = decltype(std::declval<const C&>().at_position(std::size_t{}));
    using value_type = std::remove_cvref_t<reference>;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using pointer = void;

    PositionIterator() = default;
    PositionIterator(const C* c, std::size_t i) noexcept : c_(c), i_(i) {}
    reference operator*() const noexcept { return c_->at_position(i_); }
    PositionIterator& operator++() noexcept {
        ++i_;
        return *this;
    }
    PositionIterator operator++(int) noexcept {
        PositionIterator old = *this;
        ++i_;
        return old;
    }
    bool operator==(const PositionIterator& o) const noexcept { return i_ == o.i_; }

private:
    const C* c_ = nullptr;
    std::size_t i_ = 0;
};

}  // namespace orvenlix
