#include "app_xdb/keyed_hash.h"

#include <random>

namespace orvenlix::detail {

HashSeed make_hash_seed() noexcept {
    HashSeed s{0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL};
    try {
        std::random_device rd;
        auto word = [&] { return (std::uint64_t{rd()} << 32) ^ rd(); };
        s.a ^= word();
        s.b ^= word();
        s.c ^= word();
    } catch (...) {
        // No entropy source: the address of a local still varies between runs.
        s.a ^= reinterpret_cast<std::uintptr_t>(&s);
    }
    s.a |= 1;
    s.b |= 1;
    s.c |= 1;
    return s;
}

}  // namespace orvenlix::detail
