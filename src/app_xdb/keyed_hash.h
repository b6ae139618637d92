// The keyed text hash every hash table of the project uses, so that an attacker who chooses
// the keys (addresses, URLs, user agents) cannot make them collide: a multiply-fold over
// 16-byte blocks with a per-process random seed. Any thread (the seed is made once, on
// first use, and read-only after). Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvenlix {

namespace detail {

struct HashSeed {
    std::uint64_t a, b, c;
};
// A fresh random seed (hash_seed() makes the process's one with it).
HashSeed make_hash_seed() noexcept;
// The process's seed (random, fixed on first use). Inline: every hash asks for it.
inline const HashSeed& hash_seed() noexcept {
    static const HashSeed seed = make_hash_seed();
    return seed;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load_le(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    if (n) std::memcpy(&w, p, n);  // an empty text may have no storage at all
    return w;
}

}  // namespace detail

// Keyed hash of a text (a multiply-fold construction over 16-byte blocks, seeded).
inline std::uint64_t keyed_hash(std::string_view s) noexcept {
    const detail::HashSeed& k = detail::hash_seed();
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = k.a ^ detail::mix(n ^ k.b, k.c);
    while (n > 16) {
        h = detail::mix(detail::load_le(p, 8) ^ k.b, detail::load_le(p + 8, 8) ^ h);
        p += 16;
        n -= 16;
    }
    std::uint64_t lo = detail::load_le(p, n < 8 ? n : 8);
    std::uint64_t hi = n > 8 ? detail::load_le(p + 8, n - 8) : 0;
    h = detail::mix(lo ^ k.b ^ h, hi ^ k.c);
    return detail::mix(h ^ k.a, k.b ^ 0x9E3779B97F4A7C15ULL);
}

inline std::uint64_t keyed_hash(std::uint64_t x, std::uint64_t y) noexcept {
    const detail::HashSeed& k = detail::hash_seed();
    return detail::mix(detail::mix(x ^ k.a, y ^ k.b), k.c);
}

// The seeded hash as a hasher for standard containers keyed by text (views look up too).
struct KeyedTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return keyed_hash(s); }
};

}  // namespace orvenlix
