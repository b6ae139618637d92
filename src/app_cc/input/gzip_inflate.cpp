#include "app_cc/input/gzip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#ifdef ORVENLIX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace orvenlix::detail {

namespace {

// Largest piece handed to one call (the libraries count in 32 bits).
constexpr std::size_t MAX_STEP = std::size_t{1} << 30;

class ZlibInflate final : public GzipInflate {
public:
    ZlibInflate() {
        std::memset(&z_, 0, sizeof z_);
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~ZlibInflate() override { inflateEnd(&z_); }
    ZlibInflate(const ZlibInflate&) = delete;
    ZlibInflate& operator=(const ZlibInflate&) = delete;

    void start_member() override { inflateReset(&z_); }

    InflateStep step(const char* in, std::size_t in_len, char* out, std::size_t out_len) override {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z_.avail_in = static_cast<uInt>(std::min(in_len, MAX_STEP));
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(std::min(out_len, MAX_STEP));
        const uInt in_given = z_.avail_in, out_given = z_.avail_out;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        InflateStep s;
        s.used = in_given - z_.avail_in;
        s.made = out_given - z_.avail_out;
        if (rc == Z_STREAM_END)
            s.status = InflateStatus::member_end;
        else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
            s.status = InflateStatus::damaged;
        return s;
    }

private:
    z_stream z_;
};

#ifdef ORVENLIX_HAVE_ISAL
// The member's header and trailer are read here, with zlib's checks in zlib's order (so
// that both inflaters accept and refuse the same members); ISA-L inflates the deflate data
// between them and keeps its CRC.
class IsalInflate final : public GzipInflate {
public:
    IsalInflate() : state_(std::make_unique<inflate_state>()) { isal_inflate_init(state_.get()); }

    void start_member() override {
        part_ = Part::fixed;
        have_ = 0;
        flags_ = 0;
        header_crc_ = crc32(0, nullptr, 0);
    }

    InflateStep step(const char* in, std::size_t in_len, char* out, std::size_t out_len) override {
        InflateStep r;
        const auto* p = reinterpret_cast<const unsigned char*>(in);
        in_len = std::min(in_len, MAX_STEP);
        while (r.used < in_len && r.status == InflateStatus::more && part_ != Part::done) {
            if (part_ == Part::data) {
                if (r.made > 0) break;  // one piece of output a step
                inflate_data(p + r.used, in_len - r.used, out, std::min(out_len, MAX_STEP), r);
                continue;
            }
            const unsigned char c = p[r.used++];
            if (!header_byte(c)) r.status = InflateStatus::damaged;
        }
        if (r.status == InflateStatus::more && part_ == Part::done) r.status = InflateStatus::member_end;
        return r;
    }

private:
    enum class Part : std::uint8_t { fixed, extra_len, extra, name, comment, header_crc, data, trailer, done };
    static constexpr unsigned FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16, RESERVED = 0xE0;

    // One byte of the header or the trailer; false when it makes the member damaged.
    bool header_byte(unsigned char c) {
        if (part_ != Part::trailer && part_ != Part::header_crc) header_crc_ = crc32(header_crc_, &c, 1);
        switch (part_) {
        case Part::fixed:
            // (checked in pairs of bytes, as zlib reads them: the magic, then method and flags)
            trailer_[have_ % 2] = c;
            if (have_ == 1 && (trailer_[0] != 0x1F || c != 0x8B)) return false;
            if (have_ == 3) {
                if (trailer_[0] != 8 || (c & RESERVED)) return false;
                flags_ = c;
            }
            if (++have_ == 10) next_after(Part::fixed);
            return true;
        case Part::extra_len:
            count_ |= static_cast<std::uint32_t>(c) << (8 * have_);
            if (++have_ == 2) {
                if (count_ == 0)
                    next_after(Part::extra);
                else
                    part_ = Part::extra;
            }
            return true;
        case Part::extra:
            if (--count_ == 0) next_after(Part::extra);
            return true;
        case Part::name:
        case Part::comment:
            if (c == 0) next_after(part_);
            return true;
        case Part::header_crc:
            count_ |= static_cast<std::uint32_t>(c) << (8 * have_);
            if (++have_ < 2) return true;
            if (count_ != (header_crc_ & 0xFFFFu)) return false;
            next_after(Part::header_crc);
            return true;
        case Part::trailer:  // the CRC checked after its 4 bytes, then the length
            trailer_[have_] = c;
            ++have_;
            if (have_ == 4 && read_le32(trailer_) != state_->crc) return false;
            if (have_ < 8) return true;
            if (read_le32(trailer_ + 4) != state_->total_out) return false;
            part_ = Part::done;
            return true;
        case Part::data:
        case Part::done: break;
        }
        return false;
    }

    // Moves on to the header's next present part after `done`.
    void next_after(Part done) {
        have_ = 0;
        count_ = 0;
        const Part order[] = {Part::extra_len, Part::name, Part::comment, Part::header_crc};
        const unsigned flag[] = {FEXTRA, FNAME, FCOMMENT, FHCRC};
        int from = done == Part::fixed     ? 0
                   : done == Part::extra   ? 1
                   : done == Part::name    ? 2
                   : done == Part::comment ? 3
                                           : 4;
        for (int i = from; i < 4; ++i)
            if (flags_ & flag[i]) {
                part_ = order[i];
                return;
            }
        part_ = Part::data;
        isal_inflate_reset(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR;
    }

    void inflate_data(const unsigned char* in, std::size_t in_len, char* out, std::size_t out_len, InflateStep& r) {
        inflate_state& s = *state_;
        s.next_in = const_cast<std::uint8_t*>(in);
        s.avail_in = static_cast<std::uint32_t>(in_len);
        s.next_out = reinterpret_cast<std::uint8_t*>(out);
        s.avail_out = static_cast<std::uint32_t>(out_len);
        const int rc = isal_inflate(&s);
        r.used += in_len - s.avail_in;
        r.made += out_len - s.avail_out;
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            r.status = InflateStatus::damaged;
        } else if (s.block_state == ISAL_BLOCK_FINISH) {
            // The whole bytes left in its bit buffer (after the last block's padding bits)
            // begin the trailer.
            part_ = Part::trailer;
            have_ = 0;
            const int bits = std::max(s.read_in_length, 0);
            std::uint64_t rest = s.read_in >> (bits % 8);
            for (int i = 0; i < bits / 8 && part_ == Part::trailer; ++i, rest >>= 8)
                if (!header_byte(static_cast<unsigned char>(rest & 0xFF))) {
                    // (reported just after the byte that showed the fault, as zlib does)
                    const auto unread = static_cast<std::size_t>(bits / 8 - i - 1);
                    if (r.used >= unread) r.used -= unread;
                    r.status = InflateStatus::damaged;
                    break;
                }
            s.read_in = 0;
            s.read_in_length = 0;
        } else if (s.avail_in > 0 && s.avail_out > 0) {
            r.status = InflateStatus::damaged;  // stopped for no reason it gives
        }
    }

    static std::uint32_t read_le32(const unsigned char* b) {
        return b[0] | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]) << 16 |
               static_cast<std::uint32_t>(b[3]) << 24;
    }

    std::unique_ptr<inflate_state> state_;  // about 80 KiB
    Part part_ = Part::fixed;
    unsigned have_ = 0;  // bytes of the current part seen
    unsigned flags_ = 0;
    std::uint32_t count_ = 0;  // extra length left, or the header CRC being read
    uLong header_crc_ = 0;
    unsigned char trailer_[8] = {};
};
#endif

}  // namespace

bool gzip_has_isal() noexcept {
#ifdef ORVENLIX_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

std::unique_ptr<GzipInflate> make_gzip_inflate(GzipEngine engine) {
#ifdef ORVENLIX_HAVE_ISAL
    if (engine == GzipEngine::fastest) return std::make_unique<IsalInflate>();
#endif
    (void)engine;
    return std::make_unique<ZlibInflate>();
}

std::int64_t zlib_fault_offset(const StoredBytes& stored, std::uint64_t member_start) {
    constexpr std::size_t CHUNK = 256 * 1024;
    std::vector<char> in(CHUNK), out(CHUNK);
    ZlibInflate z;
    z.start_member();
    std::uint64_t at = member_start;  // offset of in[0]
    std::size_t pos = 0, len = 0;
    for (;;) {
        if (pos == len) {
            at += len;
            pos = 0;
            len = stored(at, in.data(), in.size());
            if (len == 0) return -1;  // cut short, but no fault in the bytes zlib saw
        }
        const InflateStep s = z.step(in.data() + pos, len - pos, out.data(), out.size());
        pos += s.used;
        if (s.status == InflateStatus::damaged) return static_cast<std::int64_t>(at + pos);
        if (s.status == InflateStatus::member_end) return -1;
    }
}

}  // namespace orvenlix::detail
