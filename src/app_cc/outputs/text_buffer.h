// A growing text written by raw stores: room for a bound of bytes is asked first, then
// filled from the returned position and closed at its end (no per-piece size check, no
// zero-filling). What the writers of millions of rows make their chunks in.
// Value type; one thread at a time. room() throws allocation failures only.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace orvenlix {

class TextBuffer {
public:
    TextBuffer() noexcept = default;
    // (a moved-from buffer is empty)
    TextBuffer(TextBuffer&& o) noexcept
        : bytes_(std::move(o.bytes_)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)),
          open_(std::exchange(o.open_, 0)) {}
    TextBuffer& operator=(TextBuffer&& o) noexcept {
        TextBuffer moved(std::move(o));
        std::swap(bytes_, moved.bytes_);
        std::swap(size_, moved.size_);
        std::swap(capacity_, moved.capacity_);
        std::swap(open_, moved.open_);
        return *this;
    }

    // Where n more bytes may be stored; they count once end_at() is given their end.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        open_ = size_ + n;
        return bytes_.get() + size_;
    }
    // Ends the text at `end`, within the room last asked for.
    void end_at(const char* end) noexcept {
        assert(end >= bytes_.get() + size_ && end <= bytes_.get() + open_);
        size_ = static_cast<std::size_t>(end - bytes_.get());
    }
    void append(std::string_view text) {
        char* at = room(text.size());
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        end_at(at + text.size());
    }
    void clear() noexcept { size_ = 0; }  // (keeps the storage)

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {bytes_.get(), size_}; }
    operator std::string_view() const noexcept { return view(); }

private:
    void grow(std::size_t n) {
        std::size_t want = std::max(2 * capacity_, size_ + n);
        auto bigger = std::make_unique_for_overwrite<char[]>(want);
        if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        capacity_ = want;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0, capacity_ = 0;
    std::size_t open_ = 0;  // the end of the room last asked for (checked in debug builds)
};

}  // namespace orvenlix
