// Hash tables of the analysis engine that an attacker cannot degrade: the keyed hash with
// the per-process random seed (keyed_hash.h; keys that collide for one run do not for
// another), open addressing at most half full, and dense ids in first-insertion order.
// KeyIndex copies text keys into an arena of its own; CellIndex maps fixed-size integer keys;
// PairMap keeps a value with its integer key in one slot.
// One thread at a time per table; the seed is read-only after start-up. Allocation
// failures only.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app_cc/engine/free_memory.h"
#include "app_xdb/keyed_hash.h"

namespace orvenlix {

namespace detail {

inline std::uint32_t load_u32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline std::uint64_t load_u64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Whether two texts are equal. Most keys (actions, path segments, addresses, a type with
// its reason) are short: up to 64 bytes they are compared 16 bytes a step (the last step
// overlapping), without a call.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    const auto differ16 = [&](std::size_t i) {
        return ((load_u64(x + i) ^ load_u64(y + i)) | (load_u64(x + i + 8) ^ load_u64(y + i + 8))) != 0;
    };
    if (n >= 8) {
        if (n > 64) return std::memcmp(x, y, n) == 0;
        if (n > 16) {
            for (std::size_t i = 0; i + 16 < n; i += 16)
                if (differ16(i)) return false;
            return !differ16(n - 16);
        }
        return ((load_u64(x) ^ load_u64(y)) | (load_u64(x + n - 8) ^ load_u64(y + n - 8))) == 0;
    }
    if (n >= 4) return ((load_u32(x) ^ load_u32(y)) | (load_u32(x + n - 4) ^ load_u32(y + n - 4))) == 0;
    return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

}  // namespace detail

// Dense ids 0, 1, ... for distinct texts in first-insertion order.
class KeyIndex {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    KeyIndex() = default;
    // A copy holds its own copies of the keys, under the same ids.
    KeyIndex(const KeyIndex& o) {
        reserve(o.size());
        for (std::uint32_t id = 0; id < o.keys_.size(); ++id) insert(o.keys_[id], o.hashes_[id]);
    }
    KeyIndex& operator=(const KeyIndex& o) {
        if (this != &o) *this = KeyIndex(o);
        return *this;
    }
    KeyIndex(KeyIndex&&) noexcept = default;
    KeyIndex& operator=(KeyIndex&&) noexcept = default;

    // The key's id and whether it was new.
    std::pair<std::uint32_t, bool> insert(std::string_view key) { return insert(key, keyed_hash(key)); }
    // The same with the key's hash `h` = keyed_hash(key) known (e.g. from hash_of, or
    // computed ahead for prefetch).
    std::pair<std::uint32_t, bool> insert(std::string_view key, std::uint64_t h) {
        assert(h == keyed_hash(key));
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.id == NONE) {
                s.id = static_cast<std::uint32_t>(keys_.size());
                s.tag = tag;
                keys_.push_back(store(key));
                hashes_.push_back(h);
                return {s.id, true};
            }
            if (s.tag == tag && detail::same_text(keys_[s.id], key)) return {s.id, false};
        }
    }
    std::uint32_t find(std::string_view key) const noexcept {
        if (slots_.empty()) return NONE;
        const std::uint64_t h = keyed_hash(key);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.id == NONE) return NONE;
            if (s.tag == tag && detail::same_text(keys_[s.id], key)) return s.id;
        }
    }
    // Asks the processor to fetch the slot where a key of hash `h` is looked for, ahead of
    // its insert (a hint only; one made before the index grows is simply wasted).
    void prefetch(std::uint64_t h) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
    }
    // The hash of the key with id `id` (as keyed_hash gives it; kept from its insert).
    std::uint64_t hash_of(std::uint32_t id) const noexcept { return hashes_[id]; }
    // Makes room for `n` keys in all, so that adding up to them rehashes nothing.
    void reserve(std::size_t n) {
        std::size_t room = slots_.empty() ? 64 : slots_.size();
        while (room < 2 * n) room *= 2;
        if (room != slots_.size()) rehash(room);
        keys_.reserve(n);
        hashes_.reserve(n);
    }
    // The keys by id (views into the index's own storage, stable for its life).
    const std::vector<std::string_view>& keys() const noexcept { return keys_; }
    std::size_t size() const noexcept { return keys_.size(); }
    // The longest probe sequence of any stored key (0: found in its home slot); a check
    // that the keys spread.
    std::size_t longest_probe() const noexcept {
        std::size_t worst = 0;
        const std::size_t mask = slots_.empty() ? 0 : slots_.size() - 1;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].id == NONE) continue;
            worst = std::max(worst, (i - (hashes_[slots_[i].id] & mask)) & mask);
        }
        return worst;
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = NONE;
    };
    static constexpr std::size_t BLOCK = 64 * 1024;

    std::string_view store(std::string_view key) {
        if (key.empty()) return {};
        if (key.size() > BLOCK / 4) {
            big_.push_back(std::make_unique<char[]>(key.size()));
            std::memcpy(big_.back().get(), key.data(), key.size());
            return {big_.back().get(), key.size()};
        }
        if (blocks_.empty() || used_ + key.size() > BLOCK) {
            blocks_.push_back(std::make_unique<char[]>(BLOCK));
            used_ = 0;
        }
        char* p = blocks_.back().get() + used_;
        std::memcpy(p, key.data(), key.size());
        used_ += key.size();
        return {p, key.size()};
    }
    void grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }
    // (Not named "slots": Qt defines that word as a macro for the files that include this.)
    void rehash(std::size_t room) {
        assert((room & (room - 1)) == 0 && room >= 2 * keys_.size());
        slots_.assign(room, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < keys_.size(); ++id) {
            std::size_t i = hashes_[id] & mask;
            while (slots_[i].id != NONE) i = (i + 1) & mask;
            slots_[i] = Slot{static_cast<std::uint32_t>(hashes_[id] >> 32), id};
        }
    }
    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::unique_ptr<char[]>> blocks_, big_;
    std::size_t used_ = 0;
};

// A small cache of the recent keys of a KeyIndex, in front of it: a cheap hash of a few of a
// key's bytes picks one slot, and a key found there (compared whole) skips the index's
// keyed hash and probe. Slots are overwritten, never chained: keys that share a slot only
// miss, so crafted keys cannot make a lookup slower than the index's own.
class RecentKeys {
public:
    static constexpr std::uint32_t NONE = KeyIndex::NONE;

    // The id remembered for `key`, or NONE.
    std::uint32_t find(std::string_view key) const noexcept {
        const Slot& s = slots_[slot_of(key.size(), [&](std::size_t i) { return key[i]; })];
        return s.id != NONE && detail::same_text(s.key, key) ? s.id : NONE;
    }
    // The same for the key a + sep + b, without joining them.
    std::uint32_t find_joined(std::string_view a, char sep, std::string_view b) const noexcept {
        const Slot& s = slots_[slot_of(a.size() + 1 + b.size(), [&](std::size_t i) {
            return i < a.size() ? a[i] : i == a.size() ? sep : b[i - a.size() - 1];
        })];
        if (s.id == NONE || s.key.size() != a.size() + 1 + b.size()) return NONE;
        return detail::same_text(s.key.substr(0, a.size()), a) && s.key[a.size()] == sep &&
                       detail::same_text(s.key.substr(a.size() + 1), b)
                   ? s.id
                   : NONE;
    }
    // Remembers `key` (a view that outlives the cache: the index's own copy) with its id.
    void remember(std::string_view key, std::uint32_t id) noexcept {
        slots_[slot_of(key.size(), [&](std::size_t i) { return key[i]; })] = Slot{key, id};
    }

private:
    static constexpr unsigned BITS = 6;
    struct Slot {
        std::string_view key;
        std::uint32_t id = NONE;
    };
    template <class At>
    static std::size_t slot_of(std::size_t n, At at) noexcept {
        if (n == 0) return 0;
        auto b = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(at(i))}; };
        const std::uint64_t x = n ^ b(0) << 8 ^ b(n / 2) << 16 ^ b(n - 1) << 24 ^ (n >= 2 ? b(n - 2) << 32 : 0);
        return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ULL) >> (64 - BITS));
    }
    std::array<Slot, std::size_t{1} << BITS> slots_{};
};

// A map from 32-bit keys to ids the caller chooses (e.g. IPv4 addresses to source ids):
// one slot holds key and id, so a lookup touches one cache line.
class U32Index {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    // The id of `key`; when absent, `make()` gives it one (returned, `fresh` set).
    template <class Make>
    std::uint32_t find_or_add(std::uint32_t key, Make make, bool& fresh) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = keyed_hash(key, 0x51) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.id == NONE) {
                s.key = key;
                s.id = make();
                ++size_;
                fresh = true;
                return s.id;
            }
            if (s.key == key) {
                fresh = false;
                return s.id;
            }
        }
    }
    std::size_t size() const noexcept { return size_; }
    // The id of `key`, or NONE.
    std::uint32_t find(std::uint32_t key) const noexcept {
        if (slots_.empty()) return NONE;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = keyed_hash(key, 0x51) & mask;; i = (i + 1) & mask) {
            if (slots_[i].id == NONE) return NONE;
            if (slots_[i].key == key) return slots_[i].id;
        }
    }
    // Asks the processor to fetch the slot of `key` ahead of a lookup (a hint only).
    void prefetch(std::uint32_t key) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[keyed_hash(key, 0x51) & (slots_.size() - 1)]);
    }

private:
    struct Slot {
        std::uint32_t key = 0;
        std::uint32_t id = NONE;
    };
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& o : old) {
            if (o.id == NONE) continue;
            std::size_t i = keyed_hash(o.key, 0x51) & mask;
            while (slots_[i].id != NONE) i = (i + 1) & mask;
            slots_[i] = o;
        }
        const bool big = old.size() * sizeof(Slot) >= BIG_TABLE_BYTES;
        old = {};
        if (big) give_back_free_memory();  // (nothing else would reuse the old slots soon)
    }
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

// Dense ids for distinct pairs of 64-bit integers in first-insertion order.
class CellIndex {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    std::pair<std::uint32_t, bool> insert(std::uint64_t x, std::uint64_t y) {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = keyed_hash(x, y) & mask;; i = (i + 1) & mask) {
            std::uint32_t& s = slots_[i];
            if (s == NONE) {
                s = static_cast<std::uint32_t>(keys_.size());
                keys_.emplace_back(x, y);
                return {s, true};
            }
            if (keys_[s].first == x && keys_[s].second == y) return {s, false};
        }
    }
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& keys() const noexcept { return keys_; }
    std::size_t size() const noexcept { return keys_.size(); }

private:
    void grow() {
        slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, NONE);
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < keys_.size(); ++id) {
            std::size_t i = keyed_hash(keys_[id].first, keys_[id].second) & mask;
            while (slots_[i] != NONE) i = (i + 1) & mask;
            slots_[i] = id;
        }
    }
    std::vector<std::uint32_t> slots_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys_;
};

// A map from pairs of integers (x, y), y below 2^64 - 1, to values kept in the slots with
// their keys, so that a lookup touches one slot (CellIndex, with ids beside the keys and the
// values elsewhere, touches three places). Iterated in slot order, not insertion order.
template <class Value>
class PairMap {
public:
    struct Slot {
        std::uint64_t x = 0, y = EMPTY;
        Value value{};
        bool used() const noexcept { return y != EMPTY; }
    };

    // The value of (x, y), value-initialised when the pair is new.
    Value& operator()(std::uint64_t x, std::uint64_t y) {
        assert(y != EMPTY);
        if (2 * (size_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = keyed_hash(x, y) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.used()) {
                s.x = x;
                s.y = y;
                ++size_;
                return s.value;
            }
            if (s.x == x && s.y == y) return s.value;
        }
    }
    std::size_t size() const noexcept { return size_; }
    // Asks the processor to fetch the slot where (x, y) is looked for, ahead of its lookup
    // (a hint only; one made before the map grows is simply wasted).
    void prefetch(std::uint64_t x, std::uint64_t y) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[keyed_hash(x, y) & (slots_.size() - 1)]);
    }
    // Every slot; the pairs are in those that are used(). (Not named "slots": Qt defines
    // that word as a macro for the files that include this.)
    const std::vector<Slot>& table() const noexcept { return slots_; }

private:
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (Slot& o : old) {
            if (!o.used()) continue;
            std::size_t i = keyed_hash(o.x, o.y) & mask;
            while (slots_[i].used()) i = (i + 1) & mask;
            slots_[i] = std::move(o);
        }
    }
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace orvenlix
