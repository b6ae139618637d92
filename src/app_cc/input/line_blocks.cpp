/*
 * Implements ByteBuffer and LineBlocks. next starts from the carry left by the previous call, tops
 * it up from the source through fill, and cuts at the last whole line end, keeping the rest as the
 * new carry. When no line end fits, the wanted size doubles up to max_line_; past that the bytes
 * are dropped and skip_line reads on to the end of the line. drop_lf_ passes a CR found at the
 * very end of skip_line's buffer on to the next fill, so a CR LF split across reads still counts
 * as one line end.
 */
#include "app_cc/input/line_blocks.h"

#include <cassert>
#include <cstring>

namespace orvenlix {

// Block sizes under 64 become 64, and max_line is raised to at least the block; for example, block
// 10 and max_line 5 give 64 and 64.
LineBlocks::LineBlocks(InputSource& src, std::size_t block, std::size_t max_line)
    : src_(src), block_(block < 64 ? 64 : block), max_line_(max_line < block_ ? block_ : max_line) {}

void ByteBuffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    // Grows to exactly n, not geometrically; the new bytes are left unset and only the first size_
    // are copied.
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(n);
    if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
    bytes_ = std::move(bigger);
    capacity_ = n;
}

void ByteBuffer::assign(std::string_view bytes) {
    // size_ is set to 0 first so that reserve copies none of the old bytes.
    size_ = 0;
    reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

void ByteBuffer::erase_front(std::size_t n) noexcept {
    assert(n <= size_);
    // memmove, because the source and target ranges overlap.
    std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
    size_ -= n;
}

// Every trailing CR and LF is stripped first, so "a\r\n\n" hashes as "a"; full 32-byte chunks go
// through the four lanes and the rest byte by byte, with memcpy loading words at any alignment in
// host byte order.
std::uint64_t block_checksum(std::string_view text) noexcept {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Four independent lanes of 8-byte words (xor, multiply, rotate), kept in registers:
    // about 3.7 GB/s on one core, where one lane of the same gives 1.3.
    constexpr std::uint64_t PRIME = 0x9E3779B97F4A7C15ULL;
    const auto mix = [](std::uint64_t lane, std::uint64_t word) {
        lane = (lane ^ word) * PRIME;
        return (lane << 31) | (lane >> 33);
    };
    std::uint64_t a = 0xCBF29CE484222325ULL, b = 0x84222325CBF29CE4ULL, c = 0x100000001B3ULL, d = text.size();
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 32; p += 32, n -= 32) {
        std::uint64_t w[4];
        std::memcpy(w, p, sizeof w);
        a = mix(a, w[0]);
        b = mix(b, w[1]);
        c = mix(c, w[2]);
        d = mix(d, w[3]);
    }
    std::uint64_t h = a ^ (b * 3) ^ (c * 5) ^ (d * 7);
    for (; n > 0; ++p, --n) h = (h ^ static_cast<unsigned char>(*p)) * PRIME;
    return h ^ (h >> 29);
}

bool LineBlocks::fill(ByteBuffer& out, std::size_t want) {
    // src_.read may return as little as half of what was asked, hence the loop.
    while (!eof_ && out.size() < want) {
        const std::size_t old = out.size();
        out.reserve(want);
        const std::size_t got = src_.read(out.data() + old, want - old);
        out.resize_within(old + got);
        if (got == 0) eof_ = true;
    }
    // Checked only once out holds bytes: an LF right after the CR that ended a skipped line
    // belongs to that line and is dropped, and the buffer is then topped up again.
    if (drop_lf_ && !out.empty()) {
        if (out.data()[0] == '\n') out.erase_front(1);
        drop_lf_ = false;
        if (out.size() < want) return fill(out, want);
    }
    return !eof_;
}

namespace {

// The end of the last whole line of `s` (0 when there is none). A CR at the very end is
// no line end yet unless the input has ended (it may be the first half of CR LF).
std::size_t last_line_end(std::string_view s, bool ended) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    if (const void* lf = ::memrchr(p, '\n', n)) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
        // A lone CR after the last LF ends a line too.
        if (const void* cr = ::memrchr(p + at, '\r', n - at)) {
            std::size_t c = static_cast<std::size_t>(static_cast<const char*>(cr) - p) + 1;
            // Example, not ended: "x\ny\r" has its LF at 1 and a CR at 3 = n - 1, so it returns 2
            // and "y\r" waits for a possible LF.
            if (c < n || ended) return c;
        }
        return at;
    }
    if (const void* cr = ::memrchr(p, '\r', n)) {
        std::size_t c = static_cast<std::size_t>(static_cast<const char*>(cr) - p) + 1;
        if (c < n || ended) return c;
        // Example, not ended: in "a\rb\r" the final CR is held back and the earlier one at 1 gives
        // 2.
        if (const void* cr2 = ::memrchr(p, '\r', n - 1))
            return static_cast<std::size_t>(static_cast<const char*>(cr2) - p) + 1;
    }
    return 0;
}

}  // namespace

void LineBlocks::skip_line() {
    ByteBuffer buf;
    for (;;) {
        buf.clear();
        fill(buf, block_);
        // Empty only at the end of the input: the over-long line ran to the end and nothing is
        // carried.
        if (buf.empty()) return;
        const char* p = buf.data();
        for (std::size_t i = 0; i < buf.size(); ++i) {
            if (p[i] == '\n' || p[i] == '\r') {
                std::size_t after = i + 1;
                if (p[i] == '\r') {
                    if (after < buf.size()) {
                        // CR LF is taken as one line end.
                        if (p[after] == '\n') ++after;
                    } else {
                        // The CR is the buffer's last byte, so a following LF can only be checked
                        // on the next fill.
                        drop_lf_ = true;
                    }
                }
                carry_.assign(std::string_view(p + after, buf.size() - after));
                return;
            }
        }
    }
}

bool LineBlocks::next(ByteBuffer& out, bool& too_long) {
    too_long = false;
    out.clear();
    // out takes the carry and carry_ takes out's cleared buffer, so no bytes are copied.
    out.swap(carry_);
    std::size_t want = block_;
    for (;;) {
        fill(out, want);
        // At the end, the whole rest is one final block, possibly with its last line unended; here
        // out.size() < want <= max_line_.
        if (eof_) return !out.empty();
        const std::size_t cut = last_line_end(out, false);
        if (cut > 0) {
            carry_.assign(out.view().substr(cut));
            out.resize_within(cut);
            return true;
        }
        if (out.size() >= max_line_) {
            out.clear();
            skip_line();
            too_long = true;
            return true;
        }
        // Doubles up to the cap: block 64 and max_line 200 want 64, then 128, then 200.
        want = std::min(max_line_, out.size() * 2);
    }
}

}  // namespace orvenlix
