// XdbSearcher: one xdb file held wholly in memory, answering which region an address
// belongs to. Read-only after construction: any number of threads may search at once
// without a lock; close() must not race with a search.
// Throws: the constructor XdbError (and std::system_error, std::filesystem::filesystem_error
// included, for a failed read); lookups std::out_of_range when a damaged pointer leads
// outside the bytes, leaving the searcher usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_xdb/xdb_header.h"

namespace orvenlix::xdb {

// The normalised five fields of a region; empty text = not known.
struct XdbFields {
    std::string country;
    std::string province;
    std::string city;
    std::string isp;
    std::string country_code;

    bool operator==(const XdbFields&) const = default;
};

namespace detail {
// Allocator of the file bytes: large buffers are asked for in transparent huge pages, which
// saves a TLB miss on most random lookups in a file of several megabytes.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() noexcept = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept;
    // Elements are left uninitialised when no value is given: the bytes are read over at once.
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};
template <>
std::uint8_t* HugePageAllocator<std::uint8_t>::allocate(std::size_t n);
template <>
void HugePageAllocator<std::uint8_t>::deallocate(std::uint8_t* p, std::size_t n) noexcept;
}  // namespace detail

// An unsigned 128-bit value (IPv4 ranges use the low 32 bits).
using u128 = unsigned __int128;

struct XdbSegment {
    u128 start = 0;  // numeric value of the first address, inclusive
    u128 end = 0;    // numeric value of the last address, inclusive
    XdbFields fields;
};

class XdbSearcher;
namespace detail {
// Opens bytes already in memory as if read from `db_path` (declared for the fuzz harness and
// tests in xdb_searcher_internal.h). Throws what the constructor throws, except read errors.
XdbSearcher open_in_memory(std::string db_path, const std::uint8_t* data, std::size_t size);
}  // namespace detail

class XdbSearcher {
public:
    explicit XdbSearcher(std::string db_path);

    // Region text as stored, or "" when nothing is found. Trims Unicode white space first.
    std::string search(std::string_view ip) const;
    // Normalised fields of search(); five empty texts when nothing is found.
    XdbFields search_fields(std::string_view ip) const;
    // The region bytes search_fields() normalises, as stored: a view into this searcher's
    // bytes (valid until close()), empty when nothing is found. The same stored region gives
    // the same view, so callers may key what they derive from it by the view's address.
    std::string_view search_raw(std::string_view ip) const;
    // The normalised fields of a view that search_raw() returned.
    XdbFields fields_of(std::string_view raw) const;
    // Stored ranges with region data that meet [start, end], ascending; empty when invalid.
    std::vector<XdbSegment> iter_segments(std::string_view start, std::string_view end) const;
    // "%s（%s，构建于 %s，%.1f MB）"
    std::string describe() const;
    // Releases the file bytes.
    void close();

    const std::string& db_path() const noexcept { return db_path_; }
    const XdbHeader& header() const noexcept { return header_; }
    int ip_version() const noexcept { return ip_version_; }
    std::size_t byte_num() const noexcept { return byte_num_; }
    std::size_t index_size() const noexcept { return index_size_; }
    // The number of bytes held, and a 64-bit checksum of them (the same bytes give the same
    // number in every build): together they tell one database file from another.
    std::size_t size() const noexcept { return bytes_.size(); }
    std::uint64_t checksum() const noexcept;
    // Where the segment index ends, by the vector index (the largest end of a bucket's run)
    // and the header: a file shorter than that has been cut.
    std::size_t index_end() const noexcept;

private:
    // In-memory opening (the steps after the read), reached through detail::open_in_memory.
    friend XdbSearcher detail::open_in_memory(std::string db_path, const std::uint8_t* data, std::size_t size);
    XdbSearcher(std::string db_path, const std::uint8_t* data, std::size_t size);
    void _init();

    // Region bytes of the range holding `ip` (n bytes, network order), cut at the end of the
    // bytes; empty when no range holds it or its data length is 0.
    std::string_view _locate(const std::uint8_t* ip) const;
    int _compare(const std::uint8_t* ip, std::size_t offset) const;
    std::uint32_t _u32(std::size_t offset) const;
    std::uint16_t _u16(std::size_t offset) const;
    std::string_view _region(std::size_t length, std::size_t pointer) const noexcept;

    std::string db_path_;
    std::vector<std::uint8_t, detail::HugePageAllocator<std::uint8_t>> bytes_;
    XdbHeader header_;
    int ip_version_ = 0;
    std::size_t byte_num_ = 0;
    std::size_t index_size_ = 0;
};

// Normalisation of a region text for the given structure number (2 or 3).
XdbFields normalize_region(std::string_view region, std::uint32_t structure);

}  // namespace orvenlix::xdb
