// Cutting an input's text into bounded blocks of whole lines (LineBlocks, into a ByteBuffer;
// field_scanner.h walks the lines of a block). Lines end with LF, CR LF or a lone CR. A line longer than the longest one the reader may hold is skipped and handed out as a
// block of its own marked too_long, so that it still counts as one line.
// LineBlocks: one thread at a time; throws what the source throws (and std::bad_alloc).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app_cc/input/input_source.h"

namespace orvenlix {

// A growable run of bytes that, unlike std::string, leaves what it grows by unset: a
// block is read straight into it without being zeroed first. One thread at a time;
// allocation failures only.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    char* data() noexcept { return bytes_.get(); }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {bytes_.get(), size_}; }
    operator std::string_view() const noexcept { return view(); }

    void clear() noexcept { size_ = 0; }
    // Room for n bytes in all; the bytes held stay.
    void reserve(std::size_t n);
    // The first n bytes (n <= the room reserved) are the content.
    void resize_within(std::size_t n) noexcept {
        assert(n <= capacity_);
        size_ = n;
    }
    void assign(std::string_view bytes);
    void erase_front(std::size_t n) noexcept;
    void swap(ByteBuffer& o) noexcept {
        bytes_.swap(o.bytes_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0, capacity_ = 0;
};

// A 64-bit checksum of a block's text, its line ends at the very end left out (so that the
// last block of an input reads the same whether or not its last line had been ended yet),
// and the checksum of an input's blocks in order. Compared within one program run only (a
// run and its second pass). Any thread; nothing throws.
std::uint64_t block_checksum(std::string_view text) noexcept;
inline std::uint64_t chain_checksum(std::uint64_t chain, std::uint64_t block) noexcept {
    return (chain ^ block) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
}

class LineBlocks {
public:
    // `block` is the usual block size, `max_line` the longest line held (>= block).
    LineBlocks(InputSource& src, std::size_t block, std::size_t max_line);

    // Fills `out` with the next lines (the last block of the input may end without a line
    // end). Returns false at the end of the input. With too_long set, `out` is empty and
    // stands for one line that was too long to hold.
    bool next(ByteBuffer& out, bool& too_long);

private:
    // Fills `out` up to `want` bytes; false when the input has ended.
    bool fill(ByteBuffer& out, std::size_t want);
    // Reads and drops the rest of an over-long line; what follows it becomes the carry.
    void skip_line();

    InputSource& src_;
    std::size_t block_, max_line_;
    ByteBuffer carry_;
    bool eof_ = false;
    bool drop_lf_ = false;  // a CR ended the last skipped line: an LF right after belongs to it
};

}  // namespace orvenlix
