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
#include <utility>

#include "app_cc/engine/count_map.h"
#include "app_cc/engine/enum_counts.h"
#include "app_cc/engine/position_iterator.h"
#include "app_cc/rules/vocabulary.h"

namespace orvenlix {

// The counts of the values of E in one row, in first-seen order.
template <VocabularyEnum E>
class RowEnums {
public:
    using Entry = std::pair<E, std::int64_t>;

    RowEnums() noexcept = default;
    RowEnums(const RowEnums& o) : key_(o.key_), state_(o.state_) {
        if (state_ == MANY)
            set_many(new EnumCounts<E>(*o.many()));
        else
            std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    }
    RowEnums(RowEnums&& o) noexcept : key_(o.key_), state_(o.state_) {
        std::memcpy(bytes_, o.bytes_, sizeof bytes_);
        o.state_ = EMPTY;
    }
    RowEnums& operator=(RowEnums o) noexcept {
        std::swap(bytes_, o.bytes_);
        std::swap(key_, o.key_);
        std::swap(state_, o.state_);
        return *this;
    }
    ~RowEnums() {
        if (state_ == MANY) delete many();
    }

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
            state_ = MANY;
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
    static_assert(sizeof(std::int64_t) >= sizeof(EnumCounts<E>*));
    std::int64_t one() const noexcept {
        std::int64_t n;
        std::memcpy(&n, bytes_, sizeof n);
        return n;
    }
    void set_one(std::int64_t n) noexcept { std::memcpy(bytes_, &n, sizeof n); }
    EnumCounts<E>* many() const noexcept {
        EnumCounts<E>* m;
        std::memcpy(&m, bytes_, sizeof m);
        return m;
    }
    void set_many(EnumCounts<E>* m) noexcept { std::memcpy(bytes_, &m, sizeof m); }

    // ONE: the count of key_; MANY: the owned counts' address. (Bytes, so that the counts
    // take 10 bytes and pack beside a row's other small fields.)
    unsigned char bytes_[8]{};
    E key_{};
    std::uint8_t state_ = EMPTY;
};
static_assert(sizeof(RowEnums<Method>) == 10 && alignof(RowEnums<Method>) == 1,
              "rows keep their methods and targets in place");

// The counts of one row's types (texts), in first-seen order.
class RowTypes {
public:
    using Entry = std::pair<std::string_view, std::int64_t>;

    RowTypes() noexcept = default;
    RowTypes(const RowTypes& o) : count_(o.count_), state_(o.state_) {
        if (state_ == MANY)
            set_many(new CountMap(*o.many()));
        else
            std::memcpy(text_, o.text_, sizeof text_);
    }
    RowTypes(RowTypes&& o) noexcept : count_(o.count_), state_(o.state_) {
        std::memcpy(text_, o.text_, sizeof text_);
        o.state_ = EMPTY;
    }
    RowTypes& operator=(RowTypes o) noexcept {
        std::swap(count_, o.count_);
        std::swap(state_, o.state_);
        char t[sizeof text_];
        std::memcpy(t, text_, sizeof t);
        std::memcpy(text_, o.text_, sizeof t);
        std::memcpy(o.text_, t, sizeof t);
        return *this;
    }
    ~RowTypes() {
        if (state_ == MANY) delete many();
    }
    // The counts of `m` (keys distinct, in their order).
    static RowTypes from_map(CountMap m) {
        RowTypes t;
        if (m.size() == 1 && m.begin()->first.size() <= INLINE) {
            t.add(m.begin()->first, m.begin()->second);
        } else if (!m.empty()) {
            m.compact();
            t.set_many(new CountMap(std::move(m)));
            t.state_ = MANY;
        }
        return t;
    }

    // Adds n to `key`, appending it (in first-seen order) when it is new.
    void add(std::string_view key, std::int64_t n = 1) {
        if (state_ == EMPTY && key.size() <= INLINE) {
            std::memcpy(text_, key.data(), key.size());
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
            state_ = MANY;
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

    std::string_view one_text() const noexcept { return {text_, state_}; }
    CountMap* many() const noexcept {
        CountMap* m;
        std::memcpy(&m, text_, sizeof m);
        return m;
    }
    void set_many(CountMap* m) noexcept { std::memcpy(text_, &m, sizeof m); }

    std::int64_t count_ = 0;  // one entry: its count
    char text_[INLINE]{};     // one entry: its text; MANY: the owned map's address
    std::uint8_t state_ = EMPTY;
};
static_assert(sizeof(RowTypes) == 24, "rows keep their types in place");

}  // namespace orvenlix
