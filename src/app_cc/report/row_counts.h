// The counts a row of the per-IP table keeps: its types (RowTypes) and its methods and
// targets (RowEnums). A report may hold millions of rows and most of them have one type,
// one method and one target: such a row keeps each in place (the type's text too, up to
// 15 bytes), with no allocation; a second entry (or a longer type) moves the counts to the
// heap as a CountMap or an EnumCounts. Both read like those (first-seen order; entries as
// (key, count) pairs) and give the same answers whichever way they are held.
// Value types; one thread at a time. add() throws allocation failures only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app_cc/engine/count_map.h"
#include "app_cc/engine/enum_counts.h"
#include "app_cc/engine/position_iterator.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

namespace detail {

// The storage both kinds of row counts share: N bytes kept in place, or, when the state
// is `Many`, the address of an owned Heap in their first bytes. Copies copy the Heap; a
// moved-from storage is `Empty`. Assignment copies and swaps.
template <class Heap, std::size_t N, std::uint8_t Empty, std::uint8_t Many>
class HeldInPlace {
protected:
    static_assert(N >= sizeof(Heap*));
    static constexpr std::uint8_t empty_state = Empty, many_state = Many;
    HeldInPlace() noexcept = default;
    HeldInPlace(const HeldInPlace& o) : state_(o.state_) {
        if (state_ == Many)
            set_many(new Heap(*o.many()));
        else
            std::memcpy(bytes_, o.bytes_, N);
    }
    HeldInPlace(HeldInPlace&& o) noexcept : state_(o.state_) {
        std::memcpy(bytes_, o.bytes_, N);
        o.state_ = Empty;
    }
    HeldInPlace& operator=(const HeldInPlace& o) {
        HeldInPlace copy(o);
        swap(copy);
        return *this;
    }
    HeldInPlace& operator=(HeldInPlace&& o) noexcept {
        HeldInPlace moved(std::move(o));
        swap(moved);
        return *this;
    }
    void swap(HeldInPlace& o) noexcept {
        std::swap(bytes_, o.bytes_);
        std::swap(state_, o.state_);
    }
    ~HeldInPlace() {
        if (state_ == Many) delete many();
    }

    Heap* many() const noexcept {
        Heap* m;
        std::memcpy(&m, bytes_, sizeof m);
        return m;
    }
    // Takes ownership of m (the state becomes `Many`).
    void set_many(Heap* m) noexcept {
        std::memcpy(bytes_, &m, sizeof m);
        state_ = Many;
    }

    unsigned char bytes_[N]{};
    std::uint8_t state_ = Empty;
};

}  // namespace detail

// The counts of the values of E in one row, in first-seen order.
template <VocabularyEnum E>
class RowEnums : private detail::HeldInPlace<EnumCounts<E>, 8, 0, 2> {
    using Base = detail::HeldInPlace<EnumCounts<E>, 8, 0, 2>;
    using Base::bytes_;
    using Base::many;
    using Base::set_many;
    using Base::state_;

public:
    using Entry = std::pair<E, std::int64_t>;

    RowEnums() noexcept = default;

    // Adds n to v, appending v (in first-seen order) when it is new, also with n == 0.
    void add(E v, std::int64_t n = 1) {
        if (state_ == EMPTY) {
            key_ = v;
            set_one(n);
            state_ = ONE;
            return;
        }
        if (state_ == ONE && key_ == v) {
            set_one(one() + n);
            return;
        }
        if (state_ == ONE) {
            auto m = std::make_unique<EnumCounts<E>>();
            m->add(key_, one());
            set_many(m.release());
        }
        many()->add(v, n);
    }

    std::int64_t get(E v) const noexcept {
        if (state_ == MANY) return many()->get(v);
        return state_ == ONE && key_ == v ? one() : 0;
    }
    bool contains(E v) const noexcept { return state_ == MANY ? many()->contains(v) : state_ == ONE && key_ == v; }
    std::size_t size() const noexcept { return state_ == MANY ? many()->size() : state_ == ONE ? 1 : 0; }
    bool empty() const noexcept { return state_ == EMPTY; }

    using const_iterator = PositionIterator<RowEnums>;
    // The entry at position i (< size()) in first-seen order.
    Entry at_position(std::size_t i) const noexcept {
        assert(i < size());
        return state_ == MANY ? many()->at_position(i) : Entry{key_, one()};
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    bool operator==(const RowEnums& o) const noexcept {
        return size() == o.size() && std::equal(begin(), end(), o.begin());
    }

private:
    enum : std::uint8_t { EMPTY, ONE, MANY };
    static_assert(EMPTY == Base::empty_state && MANY == Base::many_state, "the storage's states");
    std::int64_t one() const noexcept {
        std::int64_t n;
        std::memcpy(&n, bytes_, sizeof n);
        return n;
    }
    void set_one(std::int64_t n) noexcept { std::memcpy(bytes_, &n, sizeof n); }
    // The storage's bytes hold, ONE: the count of key_; MANY: the owned counts' address.
    // (Bytes, so that the counts take 10 bytes and pack beside a row's other small fields.)
    E key_{};
};
static_assert(sizeof(RowEnums<Method>) == 10 && alignof(RowEnums<Method>) == 1,
              "rows keep their methods and targets in place");

// The counts of one row's types (texts), in first-seen order.
class RowTypes : private detail::HeldInPlace<CountMap, 15, 0xFF, 0xFE> {
public:
    using Entry = std::pair<std::string_view, std::int64_t>;

    RowTypes() noexcept = default;
    // The counts of `m` (keys distinct, in their order).
    static RowTypes from_map(CountMap m) {
        RowTypes t;
        if (m.size() == 1 && m.begin()->first.size() <= INLINE) {
            t.add(m.begin()->first, m.begin()->second);
        } else if (!m.empty()) {
            m.compact();
            t.set_many(new CountMap(std::move(m)));
        }
        return t;
    }

    // Adds n to `key`, appending it (in first-seen order) when it is new.
    void add(std::string_view key, std::int64_t n = 1) {
        if (state_ == EMPTY && key.size() <= INLINE) {
            std::memcpy(bytes_, key.data(), key.size());
            count_ = n;
            state_ = static_cast<std::uint8_t>(key.size());
            return;
        }
        if (state_ != MANY && state_ != EMPTY && one_text() == key) {
            count_ += n;
            return;
        }
        if (state_ != MANY) {
            auto m = std::make_unique<CountMap>();
            if (state_ != EMPTY) m->add(one_text(), count_);
            set_many(m.release());
        }
        many()->add(key, n);
    }
    // Drops a big map's lookup index (kept while it is being added to).
    void compact() noexcept {
        if (state_ == MANY) many()->compact();
    }

    std::int64_t get(std::string_view key) const {
        if (state_ == MANY) return many()->get(key);
        return state_ != EMPTY && one_text() == key ? count_ : 0;
    }
    bool contains(std::string_view key) const {
        return state_ == MANY ? many()->contains(key) : state_ != EMPTY && one_text() == key;
    }
    std::size_t size() const noexcept { return state_ == MANY ? many()->size() : state_ == EMPTY ? 0 : 1; }
    bool empty() const noexcept { return state_ == EMPTY; }

    using const_iterator = PositionIterator<RowTypes>;
    // The entry at position i (< size()) in first-seen order; its text lives as long as
    // the counts are not changed.
    Entry at_position(std::size_t i) const noexcept {
        assert(i < size());
        if (state_ == MANY) {
            const CountMap::Entry& e = many()->entries()[i];
            return {e.first, e.second};
        }
        return {one_text(), count_};
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    bool operator==(const RowTypes& o) const { return size() == o.size() && std::equal(begin(), end(), o.begin()); }

private:
    static constexpr std::size_t INLINE = 15;                 // the longest text kept in place
    static constexpr std::uint8_t EMPTY = 0xFF, MANY = 0xFE;  // else one entry, state_ its length
    static_assert(sizeof bytes_ == INLINE && EMPTY == empty_state && MANY == many_state,
                  "the storage's size and states");

    std::string_view one_text() const noexcept { return {reinterpret_cast<const char*>(bytes_), state_}; }

    // The storage's bytes hold, one entry: its text; MANY: the owned map's address.
    std::int64_t count_ = 0;  // one entry: its count
};
static_assert(sizeof(RowTypes) == 24, "rows keep their types in place");
static_assert(std::is_nothrow_move_constructible_v<RowTypes> && std::is_nothrow_move_constructible_v<RowEnums<Method>>,
              "rows move without copying their counts");

}  // namespace orvenlix
