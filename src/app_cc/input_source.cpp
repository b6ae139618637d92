/*
 * Reads an input, given as a path, "-" for standard input, an open descriptor or bytes in memory,
 * as one byte stream, and unpacks gzip or zstd on the way. The first read or format query sniffs
 * up to four bytes, keeps them in head_ to hand out again, and picks a decoder by them. raw_read
 * serves that head first, then the descriptor or the memory, and counts stored bytes in
 * stored_done_. A decoder pulls compressed blocks through raw_read and reports damaged or
 * cut-short data as InputError with the stored offset where it was found.
 */
#include "input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvenlix {

// The message reads "name: what at offset N"; the name and offset are also kept apart.
InputError::InputError(const std::string& name, std::uint64_t offset, const std::string& what)
    : std::runtime_error(name + ": " + what + " at offset " + std::to_string(offset)),
      name_(name),
      offset_(offset) {}

namespace {

constexpr std::size_t COMPRESSED_BLOCK = 256 * 1024;

[[noreturn]] void throw_errno(const std::string& what, const std::string& name) {
    // errno is read here, so this must be called right after the failing call, before anything
    // else can change it.
    throw std::system_error(errno, std::generic_category(), what + " " + name);
}

}  // namespace

// Decompression over the source's raw bytes; `in_` keeps the compressed bytes not yet used.
class InputSource::Decoder {
public:
    // Each refill reads up to COMPRESSED_BLOCK (256 KiB) stored bytes.
    explicit Decoder(InputSource& src) : src_(src), in_(COMPRESSED_BLOCK) {}
    virtual ~Decoder() = default;
    virtual std::size_t read(char* dst, std::size_t n) = 0;

protected:
    // Refills the input buffer when it is used up; false at the end of the raw input.
    bool refill() {
        // A buffer that still has unused bytes is kept; only a used-up one is read again.
        if (pos_ < len_) return true;
        pos_ = 0;
        len_ = src_.raw_read(in_.data(), in_.size());
        return len_ > 0;
    }
    // Offset in the stored input of the next unused compressed byte.
    std::uint64_t offset() const noexcept { return src_.stored_done_ - (len_ - pos_); }

    InputSource& src_;
    std::vector<char> in_;
    std::size_t pos_ = 0, len_ = 0;
};

namespace {

class GzipDecoder final : public InputSource::Decoder {
public:
    explicit GzipDecoder(InputSource& src) : Decoder(src) {
        std::memset(&z_, 0, sizeof z_);
        // Window bits of 16+MAX_WBITS make zlib expect a gzip header and trailer.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~GzipDecoder() override { inflateEnd(&z_); }

    std::size_t read(char* dst, std::size_t n) override {
        std::size_t out = 0;
        while (out < n) {
            if (!refill()) {
                // Input that ends between members is a normal end; input that ends inside one is
                // truncated.
                if (!in_member_) return out;  // clean end after a whole member
                throw InputError(src_.name(), offset(), "truncated gzip data");
            }
            if (!in_member_) {
                // After a member has ended, further input starts a new member, so concatenated
                // gzip members decode as one stream.
                inflateReset(&z_);
                in_member_ = true;
            }
            z_.next_in = reinterpret_cast<Bytef*>(in_.data() + pos_);
            z_.avail_in = static_cast<uInt>(len_ - pos_);
            z_.next_out = reinterpret_cast<Bytef*>(dst + out);
            // avail_out is a uInt, so a large request is served in pieces of at most 1 GiB.
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n - out, 1u << 30));
            int rc = inflate(&z_, Z_NO_FLUSH);
            // used and made come from how far zlib moved its input and output pointers in this
            // call.
            const std::size_t used = (len_ - pos_) - z_.avail_in;
            const std::size_t made = static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - (dst + out));
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
                throw InputError(src_.name(), offset() + used, "damaged gzip data");
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            pos_ += used;
            out += made;
            if (rc == Z_STREAM_END) in_member_ = false;
            // Returns once something was produced and half the request is filled, rather than
            // waiting to fill all of it.
            if (made > 0 && out >= n / 2) break;  // enough for now
        }
        return out;
    }

private:
    z_stream z_;
    bool in_member_ = true;
};

class ZstdDecoder final : public InputSource::Decoder {
public:
    explicit ZstdDecoder(InputSource& src) : Decoder(src), ctx_(ZSTD_createDCtx()) {
        if (!ctx_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

    std::size_t read(char* dst, std::size_t n) override {
        std::size_t out = 0;
        while (out < n) {
            if (!refill()) {
                // The input ends cleanly only when the last frame was complete.
                if (!in_frame_) return out;
                // Flush what the context may still hold, then the input is cut short.
                ZSTD_inBuffer ib{nullptr, 0, 0};
                ZSTD_outBuffer ob{dst + out, n - out, 0};
                std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
                out += ob.pos;
                if (!ZSTD_isError(rc)) {
                    // A result of 0 means the frame is complete; any output made is returned, and
                    // the next call comes back here to flush more.
                    in_frame_ = rc != 0;
                    if (ob.pos > 0 || !in_frame_) return out;
                }
                throw InputError(src_.name(), offset(), "truncated zstd data");
            }
            ZSTD_inBuffer ib{in_.data() + pos_, len_ - pos_, 0};
            ZSTD_outBuffer ob{dst + out, n - out, 0};
            std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
            if (ZSTD_isError(rc))
                throw InputError(src_.name(), offset() + ib.pos,
                                 std::string("damaged zstd data (") + ZSTD_getErrorName(rc) + ")");
            pos_ += ib.pos;
            out += ob.pos;
            // A zero result marks the end of a frame; further input starts the next frame in the
            // same context.
            in_frame_ = rc != 0;
            if (ob.pos > 0 && out >= n / 2) break;
        }
        return out;
    }

private:
    ZSTD_DCtx* ctx_;
    bool in_frame_ = true;
};

}  // namespace

InputSource::InputSource(const std::string& path) : name_(path) {
    // Standard input is used but not owned, so the destructor leaves it open.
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
        // The descriptor is closed here because a throwing constructor never reaches the
        // destructor.
        if (own_) ::close(fd_);
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path);
    }
    // Only a regular file gives a stored size; pipes and devices leave stored_size_ as it was.
    if (S_ISREG(st.st_mode)) {
        stored_size_ = static_cast<std::uint64_t>(st.st_size);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

InputSource::InputSource(int fd, std::string name, bool own) : fd_(fd), own_(own), name_(std::move(name)) {
    struct stat st {};
    // A failing fstat is no error here; the stored size then stays unknown.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) stored_size_ = static_cast<std::uint64_t>(st.st_size);
}

InputSource::InputSource(std::string name, std::string_view bytes)
    : name_(std::move(name)), stored_size_(bytes.size()), mem_(bytes) {}

InputSource::~InputSource() {
    // The decoder refers back to this source, so it is destroyed before the descriptor is closed.
    decoder_.reset();
    if (own_ && fd_ >= 0) ::close(fd_);
}

std::size_t InputSource::raw_read(char* dst, std::size_t n) {
    // The bytes sniff took are handed out first and then freed; stored_done_ counted them when
    // they were first read, so they are not counted again.
    if (head_used_ < head_.size()) {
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
    // A negative descriptor marks the in-memory source; its bytes are copied from mem_ at the
    // stored offset.
    if (fd_ < 0) {
        std::size_t k = std::min(n, mem_.size() - stored_done_);
        std::memcpy(dst, mem_.data() + stored_done_, k);
        stored_done_ += k;
        if (k == 0) raw_eof_ = true;
        return k;
    }
    for (;;) {
        // One read per call, possibly short; an interrupted read is retried, and 0 sets raw_eof_
        // so later calls skip the system call.
        ssize_t got = ::read(fd_, dst, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot read", name_);
        }
        if (got == 0) raw_eof_ = true;
        stored_done_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

void InputSource::sniff() {
    sniffed_ = true;
    char buf[4];
    std::size_t have = 0;
    // raw_read may return fewer bytes than asked, so it is called until four bytes or the end; a
    // shorter input keeps what it has.
    while (have < sizeof buf) {
        std::size_t got = raw_read(buf + have, sizeof buf - have);
        if (got == 0) break;
        have += got;
    }
    head_.assign(buf, have);
    head_used_ = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(buf);
    // When neither check matches, no decoder is made and the input is read as plain bytes.
    if (have >= 2 && b[0] == 0x1F && b[1] == 0x8B) {
        format_ = InputFormat::gzip;
        decoder_ = std::make_unique<GzipDecoder>(*this);
    } else if (have >= 4 && ((b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) ||
                             // a skippable frame (0x184D2A50..5F, little-endian), as pzstd writes first
                             ((b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18))) {
        format_ = InputFormat::zstd;
        decoder_ = std::make_unique<ZstdDecoder>(*this);
    }
}

InputFormat InputSource::format() {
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
        // Like the decoders, stops once half the request is filled, so a slow pipe hands out what
        // it already has.
        if (out >= n / 2) break;
    }
    return out;
}

}  // namespace orvenlix
