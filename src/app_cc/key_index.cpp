#include "key_index.h"

#include <random>

namespace orvenlix::detail {

const HashSeed& hash_seed() noexcept {
    static const HashSeed seed = [] {
        HashSeed s{0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL};
        try {
            std::random_device rd;
            auto word = [&] { return (std::uint64_t{rd()} << 32) ^ rd(); };
            s.a ^= word();
            s.b ^= word();
            s.c ^= word();
        } catch (...) {
            // No entropy source: the address of this object still varies between runs.
            s.a ^= reinterpret_cast<std::uintptr_t>(&s);
        }
        s.a |= 1;
        s.b |= 1;
        s.c |= 1;
        return s;
    }();
    return seed;
}

}  // namespace orvenlix::detail
