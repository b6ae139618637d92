// Reading one log input as plain bytes: a file or standard input ("-"), gzip and zstd
// recognised by their magic bytes and decompressed on the fly (several gzip members or
// zstd frames in a row are read as one text).
// One thread at a time per source. Throws InputError for a damaged or truncated
// compressed input, std::system_error for the platform's file errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvenlix {

namespace detail {
enum class GzipEngine : std::uint8_t;
struct InputSourceSeam;
}  // namespace detail

// A fault in the bytes of one input, naming the input and the offset (in the input as
// stored, i.e. in the compressed bytes) where it was found.
class InputError : public std::runtime_error {
public:
    InputError(const std::string& name, std::uint64_t offset, const std::string& what);
    const std::string& name() const noexcept { return name_; }
    std::uint64_t offset() const noexcept { return offset_; }

private:
    std::string name_;
    std::uint64_t offset_;
};

enum class InputFormat : std::uint8_t { plain, gzip, zstd };

class InputSource {
public:
    // Opens `path` ("-": standard input, which stays open afterwards). Throws
    // std::system_error when it cannot be opened or is a directory.
    explicit InputSource(const std::string& path);
    // Reads from an open descriptor (owned when `own` is set); `name` is for messages.
    InputSource(int fd, std::string name, bool own);
    // Reads bytes held in memory (which must outlive the source).
    InputSource(std::string name, std::string_view bytes);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Fills up to n bytes of decoded text; returns 0 only at the end of the input.
    std::size_t read(char* dst, std::size_t n);

    const std::string& name() const noexcept { return name_; }
    InputFormat format();
    // Size as stored (a regular file's size), 0 when unknown.
    std::uint64_t stored_size() const noexcept { return stored_size_; }
    // Bytes of the stored input consumed so far.
    std::uint64_t stored_done() const noexcept { return stored_done_; }

    class Decoder;  // implementation detail (input_source.cpp)

private:
    friend struct detail::InputSourceSeam;
    std::size_t raw_read(char* dst, std::size_t n);
    void sniff();
    // Reads stored bytes again at an offset (for a message about them); 0 where they
    // cannot be read again (a pipe) or at the end.
    std::size_t stored_read_at(std::uint64_t offset, char* dst, std::size_t n) const;

    int fd_ = -1;
    bool own_ = false;
    std::string name_;
    std::uint64_t stored_size_ = 0;
    std::uint64_t stored_done_ = 0;
    bool sniffed_ = false;
    InputFormat format_ = InputFormat::plain;
    std::string head_;  // bytes read while sniffing, not yet handed out
    std::size_t head_used_ = 0;
    std::string_view mem_;  // the bytes of an in-memory source (fd_ < 0)
    bool raw_eof_ = false;
    std::unique_ptr<Decoder> decoder_;
    detail::GzipEngine gzip_engine_{};  // the fastest built in, unless a test asks for zlib
};

}  // namespace orvenlix
