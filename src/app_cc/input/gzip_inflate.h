// Inflating gzip members step by step, with ISA-L's inflater where the build found it
// (about twice zlib's speed) and zlib otherwise; both say the same about the same bytes
// apart from where exactly a damaged member is noticed (see `zlib_fault_offset`).
// Used by input_source.cpp and its tests. One thread at a time per object; throws only
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvenlix::detail {

enum class GzipEngine : std::uint8_t { fastest, zlib };

// True when the build has the ISA-L inflater (GzipEngine::fastest is then ISA-L).
bool gzip_has_isal() noexcept;

enum class InflateStatus : std::uint8_t { more, member_end, damaged };

struct InflateStep {
    std::size_t used = 0;  // compressed bytes consumed
    std::size_t made = 0;  // bytes written to the output
    InflateStatus status = InflateStatus::more;
};

// One gzip member after another: `start_member` before each, then `step` until it says
// member_end (the bytes after the member are left unused) or damaged.
class GzipInflate {
public:
    virtual ~GzipInflate() = default;
    virtual void start_member() = 0;
    virtual InflateStep step(const char* in, std::size_t in_len, char* out, std::size_t out_len) = 0;
};

std::unique_ptr<GzipInflate> make_gzip_inflate(GzipEngine engine);

// Reads up to n stored bytes at an offset into dst; returns how many (0 at the end).
using StoredBytes = std::function<std::size_t(std::uint64_t offset, char* dst, std::size_t n)>;

// Where zlib notices the fault in a damaged member that starts at `member_start`, read
// again through `stored`: the offset just after the compressed bytes it had consumed when
// it failed. -1 when zlib reads the member to its end without a fault.
std::int64_t zlib_fault_offset(const StoredBytes& stored, std::uint64_t member_start);

}  // namespace orvenlix::detail
