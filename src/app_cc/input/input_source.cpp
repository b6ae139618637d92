/*
 * Implements InputSource. raw_read takes raw bytes from a descriptor or an in-memory view, and
 * first replays the few bytes sniff read to choose the format. sniff runs lazily on the first read
 * or format call. For gzip or zstd it installs a Decoder that pulls compressed blocks through
 * raw_read and inflates them into the caller's buffer; plain input is copied straight through.
 * stored_done_ counts the stored bytes taken so far, and every error offset is derived from it.
 * stored_read_at lets the gzip decoder read a damaged member again, so that the fault is reported
 * where zlib would see it.
 */
#include "app_cc/input/input_source.h"

#include "app_cc/input/gzip_inflate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvenlix {

// The message reads "name: what at offset N"; the name and offset are also kept as fields of their
// own.
InputError::InputError(const std::string& name, std::uint64_t offset, const std::string& what)
    : std::runtime_error(name + ": " + what + " at offset " + std::to_string(offset)), name_(name), offset_(offset) {}

// gzip_engine_ is value-initialised in the header, which gives 0; this keeps that 0 meaning the
// fastest inflater.
static_assert(static_cast<int>(detail::GzipEngine::fastest) == 0, "a source starts with the fastest inflater");

namespace {

// Size of each decoder's compressed input buffer (256 KiB); refill asks raw_read for this much at
// a time.
constexpr std::size_t COMPRESSED_BLOCK = 256 * 1024;

[[noreturn]] void throw_errno(const std::string& what, const std::string& name) {
    // errno is read here, so this must be called straight after the failing call, before anything
    // else can change it.
    throw std::system_error(errno, std::generic_category(), what + " " + name);
}

}  // namespace

// Decompression over the source's raw bytes; `in_` keeps the compressed bytes not yet used.
class InputSource::Decoder {
public:
    explicit Decoder(InputSource& src) : src_(src), in_(COMPRESSED_BLOCK) {}
    virtual ~Decoder() = default;
    virtual std::size_t read(char* dst, std::size_t n) = 0;

protected:
    // Refills the input buffer when it is used up; false at the end of the raw input.
    bool refill() {
        // Unused bytes are kept, so input left behind by a step (such as bytes after a member or
        // frame end) is seen again before any new read.
        if (pos_ < len_) return true;
        pos_ = 0;
        // The first read after sniffing returns only the replayed head bytes (up to 4), so the
        // first block may be tiny.
        len_ = src_.raw_read(in_.data(), in_.size());
        return len_ > 0;
    }
    // Stored bytes read again at an offset (0 where they cannot be).
    std::size_t reread(std::uint64_t at, char* dst, std::size_t n) const { return src_.stored_read_at(at, dst, n); }
    // Offset in the stored input of the next unused compressed byte.
    std::uint64_t offset() const noexcept { return src_.stored_done_ - (len_ - pos_); }

    InputSource& src_;
    std::vector<char> in_;
    // pos_..len_ is the unused part of in_. Example: stored_done_ 300, len_ 256 and pos_ 100 give
    // offset() = 300 - 156 = 144, the stored position of in_[100].
    std::size_t pos_ = 0, len_ = 0;
};

namespace {

// Runs members back to back through one GzipInflate; in_member_ starts true because the
// constructor has already started the first member.
class GzipDecoder final : public InputSource::Decoder {
public:
    GzipDecoder(InputSource& src, detail::GzipEngine engine)
        : Decoder(src), engine_(engine), inflate_(detail::make_gzip_inflate(engine)) {
        inflate_->start_member();  // the first member starts at offset 0
    }

    std::size_t read(char* dst, std::size_t n) override {
        std::size_t out = 0;
        while (out < n) {
            // refill is false once the raw input is exhausted, and that is a clean end only
            // between members.
            if (!refill()) {
                if (!in_member_) return out;  // clean end after a whole member
                const std::int64_t fault = zlib_fault();
                if (fault >= 0) throw InputError(src_.name(), static_cast<std::uint64_t>(fault), "damaged gzip data");
                // zlib found no fault, so the member simply stopped early; offset() is then
                // stored_done_, the end of the input.
                throw InputError(src_.name(), offset(), "truncated gzip data");
            }
            // The next member is started only once more bytes exist, so input ending exactly at a
            // member end is a clean end, and member_start_ falls on the first byte after the
            // previous member.
            if (!in_member_) start_member();
            const detail::InflateStep s = inflate_->step(in_.data() + pos_, len_ - pos_, dst + out, n - out);
            // pos_ has not advanced yet, so offset() + s.used is just past the bytes this inflater
            // consumed before it failed.
            if (s.status == detail::InflateStatus::damaged)
                throw InputError(src_.name(), fault_offset(offset() + s.used), "damaged gzip data");
            pos_ += s.used;
            out += s.made;
            if (s.status == detail::InflateStatus::member_end) in_member_ = false;
            // Returns once dst is at least half full and the last step produced bytes; for
            // example, with n = 1000 it returns at out >= 500 rather than waiting for all 1000.
            if (s.made > 0 && out >= n / 2) break;  // enough for now
        }
        return out;
    }

private:
    void start_member() {
        inflate_->start_member();
        in_member_ = true;
        member_start_ = offset();
    }
    // A damaged member is reported where zlib notices the fault, so that the message does
    // not depend on the inflater built in (nor does truncated against damaged, when the
    // input ends). -1: zlib sees no fault, or the stored bytes cannot be read again (a
    // pipe); then what this inflater saw is reported.
    std::int64_t zlib_fault() {
        // zlib is already the inflater here, so the position it reported itself stands.
        if (engine_ == detail::GzipEngine::zlib) return -1;
        // Re-inflates from member_start_ with zlib, reading the stored bytes again through reread,
        // apart from in_ and the current read position.
        return detail::zlib_fault_offset(
            [this](std::uint64_t off, char* d, std::size_t k) { return reread(off, d, k); }, member_start_);
    }
    // `seen` is this inflater's own position, used when zlib gives -1.
    std::uint64_t fault_offset(std::uint64_t seen) {
        const std::int64_t at = zlib_fault();
        return at >= 0 ? static_cast<std::uint64_t>(at) : seen;
    }

    detail::GzipEngine engine_;
    std::unique_ptr<detail::GzipInflate> inflate_;
    bool in_member_ = true;
    std::uint64_t member_start_ = 0;
};

class ZstdDecoder final : public InputSource::Decoder {
public:
    explicit ZstdDecoder(InputSource& src) : Decoder(src), ctx_(ZSTD_createDCtx()) {
        // A null context is reported as std::bad_alloc.
        if (!ctx_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

    std::size_t read(char* dst, std::size_t n) override {
        std::size_t out = 0;
        while (out < n) {
            if (!refill()) {
                // in_frame_ false means the last frame was fully decoded and flushed, so the end
                // is clean.
                if (!in_frame_) return out;
                // Flush what the context may still hold, then the input is cut short.
                ZSTD_inBuffer ib{nullptr, 0, 0};
                ZSTD_outBuffer ob{dst + out, n - out, 0};
                // ZSTD_decompressStream returns 0 once a frame is complete and flushed; any other
                // value means more input is expected or output is still held.
                std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
                out += ob.pos;
                if (!ZSTD_isError(rc)) {
                    in_frame_ = rc != 0;
                    // Hands back what was flushed; the next call returns here and flushes more,
                    // ends cleanly, or throws once nothing more comes out.
                    if (ob.pos > 0 || !in_frame_) return out;
                }
                throw InputError(src_.name(), offset(), "truncated zstd data");
            }
            ZSTD_inBuffer ib{in_.data() + pos_, len_ - pos_, 0};
            ZSTD_outBuffer ob{dst + out, n - out, 0};
            std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
            // offset() + ib.pos is the stored position just past what zstd consumed before the
            // error.
            if (ZSTD_isError(rc))
                throw InputError(src_.name(), offset() + ib.pos,
                                 std::string("damaged zstd data (") + ZSTD_getErrorName(rc) + ")");
            pos_ += ib.pos;
            out += ob.pos;
            // Updated after every call; the same context goes on into the next frame when one ends
            // inside the buffer.
            in_frame_ = rc != 0;
            // The same half-full early return as the gzip decoder.
            if (ob.pos > 0 && out >= n / 2) break;
        }
        return out;
    }

private:
    ZSTD_DCtx* ctx_;
    // Starts true because sniff saw a frame's magic, so input that ends before any frame completes
    // counts as truncated.
    bool in_frame_ = true;
};

}  // namespace

InputSource::InputSource(const std::string& path) : name_(path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
        own_ = false;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw_errno("cannot open", path);
        own_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw_errno("cannot read", path);
    if (S_ISDIR(st.st_mode)) {
        // Only an owned descriptor is closed before throwing.
        if (own_) ::close(fd_);
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path);
    }
    // Pipes and devices keep stored_size_ at 0 (unknown); the result of the fadvise hint is
    // ignored.
    if (S_ISREG(st.st_mode)) {
        stored_size_ = static_cast<std::uint64_t>(st.st_size);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

InputSource::InputSource(int fd, std::string name, bool own) : fd_(fd), own_(own), name_(std::move(name)) {
    struct stat st {};
    // A failing fstat is not an error here; the size just stays unknown.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) stored_size_ = static_cast<std::uint64_t>(st.st_size);
}

// fd_ stays -1, which raw_read and stored_read_at take as the in-memory case.
InputSource::InputSource(std::string name, std::string_view bytes)
    : name_(std::move(name)), stored_size_(bytes.size()), mem_(bytes) {}

InputSource::~InputSource() {
    // The decoder is destroyed before the descriptor it reads through is closed.
    decoder_.reset();
    if (own_ && fd_ >= 0) ::close(fd_);
}

std::size_t InputSource::raw_read(char* dst, std::size_t n) {
    // Head bytes were already counted in stored_done_ when sniff read them, so the replay does not
    // count them again. They come before the raw_eof_ check, so a tiny input that reached its end
    // while sniffing is still handed out.
    if (head_used_ < head_.size()) {
        // A call returns at most the head's remainder, even when n is larger.
        std::size_t k = std::min(n, head_.size() - head_used_);
        std::memcpy(dst, head_.data() + head_used_, k);
        head_used_ += k;
        if (head_used_ == head_.size()) {
            head_.clear();
            head_.shrink_to_fit();
            head_used_ = 0;
        }
        return k;
    }
    if (raw_eof_) return 0;
    if (fd_ < 0) {
        // stored_done_ also serves as the read position in mem_.
        std::size_t k = std::min(n, mem_.size() - stored_done_);
        std::memcpy(dst, mem_.data() + stored_done_, k);
        stored_done_ += k;
        if (k == 0) raw_eof_ = true;
        return k;
    }
    for (;;) {
        ssize_t got = ::read(fd_, dst, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read", name_);
        }
        // raw_eof_ latches, so later calls return 0 without touching the descriptor.
        if (got == 0) raw_eof_ = true;
        stored_done_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

std::size_t InputSource::stored_read_at(std::uint64_t offset, char* dst, std::size_t n) const {
    if (fd_ < 0) {
        if (offset >= mem_.size()) return 0;
        const std::size_t k = std::min<std::uint64_t>(n, mem_.size() - offset);
        std::memcpy(dst, mem_.data() + offset, k);
        return k;
    }
    // Offsets count from where this source began reading the descriptor.
    struct stat st {};
    const off_t now = ::lseek(fd_, 0, SEEK_CUR);
    // Pipes and other non-regular descriptors cannot be read again and give 0.
    if (now < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Example: the descriptor was at 1000 when this source began and 300 bytes have been read, so
    // lseek gives 1300, and offset 144 maps to 1300 - 300 + 144 = 1144.
    const off_t at = now - static_cast<off_t>(stored_done_) + static_cast<off_t>(offset);
    for (;;) {
        // pread leaves the descriptor's position alone, so the sequential reads go on unaffected;
        // an error gives 0, as the end does.
        const ssize_t got = ::pread(fd_, dst, n, at);
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

void InputSource::sniff() {
    sniffed_ = true;
    char buf[4];
    std::size_t have = 0;
    // Loops because a pipe may deliver the first bytes in pieces; stops early at the end of the
    // input.
    while (have < sizeof buf) {
        std::size_t got = raw_read(buf + have, sizeof buf - have);
        if (got == 0) break;
        have += got;
    }
    head_.assign(buf, have);
    head_used_ = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(buf);
    // gzip's magic needs only two bytes; an input shorter than that, or one matching neither
    // magic, stays plain with no decoder.
    if (have >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
        format_ = InputFormat::gzip;
        // gzip_engine_ is read only here, so the test seam must set it before the first read or
        // format call.
        decoder_ = std::make_unique<GzipDecoder>(*this, gzip_engine_);
    } else if (have >= 4 && ((b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) ||
                             // a skippable frame (0x184D2A50..5F, little-endian), as pzstd writes first
                             ((b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18))) {
        format_ = InputFormat::zstd;
        decoder_ = std::make_unique<ZstdDecoder>(*this);
    }
}

InputFormat InputSource::format() {
    // Sniffing reads the first bytes of the input, so this can block or throw just as read can.
    if (!sniffed_) sniff();
    return format_;
}

std::size_t InputSource::read(char* dst, std::size_t n) {
    if (!sniffed_) sniff();
    if (n == 0) return 0;
    if (decoder_) return decoder_->read(dst, n);
    std::size_t out = 0;
    while (out < n) {
        std::size_t got = raw_read(dst + out, n - out);
        if (got == 0) break;
        out += got;
        // Stops once dst is half full, like the decoders; the first raw_read after sniffing yields
        // only the head bytes, and the loop goes on past them.
        if (out >= n / 2) break;
    }
    return out;
}

}  // namespace orvenlix
