// Following a log file as `tail -F` does: what the file holds, then what is appended to it.
// A rotation (the path now names another file) finishes the old file (its last line, ended
// or not) and goes on with the new one from its start; a truncation starts the file over; a
// path that names nothing yet, or something that is no regular file (a directory, a FIFO),
// is waited for. A line still being written (no line end yet) is held back until its end
// comes; one longer than the longest line held is skipped and reported as too long.
// The file system is handed in (FollowFiles), so tests drive every case without waiting.
// LogFollower: one thread at a time. poll throws std::bad_alloc and what the file system
// seam throws (std::system_error from the POSIX one, for a read that fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvenlix {

// What a path or an open file is.
struct FollowStat {
    enum class Kind : std::uint8_t { missing, regular, other };
    Kind kind = Kind::missing;
    std::string what;  // for other: "is a directory", "is a FIFO", …, or why it cannot be read
    std::uint64_t dev = 0, ino = 0, size = 0;

    bool same_file(const FollowStat& o) const noexcept { return dev == o.dev && ino == o.ino; }
};

// A file opened for following.
class FollowedFile {
public:
    virtual ~FollowedFile() = default;
    // The open file's state (its size now).
    virtual FollowStat stat() = 0;
    // Up to n bytes from `offset`; 0 at the end.
    virtual std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) = 0;
};

// The file system as the follower sees it.
class FollowFiles {
public:
    virtual ~FollowFiles() = default;
    // What the path names now (through symbolic links).
    virtual FollowStat stat(const std::string& path) = 0;
    // Opens a regular file for reading; null (with the reason in `why`) when it cannot be.
    virtual std::unique_ptr<FollowedFile> open(const std::string& path, std::string& why) = 0;
};

// The process's own file system (stat, open without blocking on a FIFO, pread).
FollowFiles& posix_follow_files();

// Where the follower's bytes go, in the order they were read.
class FollowSink {
public:
    virtual ~FollowSink() = default;
    // Whole lines, each with its line end (LF added to the last line of a rotated file
    // that had none).
    virtual void lines(std::string_view text) = 0;
    // One line that was longer than the longest line held, skipped.
    virtual void too_long() = 0;
    // What happened to the file, for the operator ("PATH: file truncated; …").
    virtual void notice(const std::string& text) = 0;
};

class LogFollower {
public:
    // `max_line`: the longest line held back (a longer one is skipped).
    LogFollower(std::string path, FollowFiles& files, std::size_t max_line);

    // Reads what the file gained since the last poll, at most about `most` bytes (0: no
    // limit), handing it to `sink`. Returns true when more is there to read now (the
    // limit was reached), false once the file was read to its end.
    bool poll(FollowSink& sink, std::size_t most = 0);

    const std::string& path() const noexcept { return path_; }
    // Bytes of the file being followed read so far (0 while waiting for it).
    std::uint64_t offset() const noexcept { return offset_; }
    // Whether a file is open (not waiting for the path to name one).
    bool following() const noexcept { return file_ != nullptr; }

private:
    // Reads from offset_ on; true when `most` stopped it.
    bool read_more(FollowSink& sink, std::size_t most);
    // Hands on the whole lines of `bytes` and holds back the rest.
    void take(FollowSink& sink, std::string_view bytes);
    // Ends the current file: its held-back last line goes out as a line.
    void close(FollowSink& sink);
    void open_new(FollowSink& sink);

    std::string path_;
    FollowFiles& files_;
    std::size_t max_line_;
    std::unique_ptr<FollowedFile> file_;
    FollowStat id_;  // of the open file
    std::uint64_t offset_ = 0;
    std::string held_;         // the line being written
    bool skipping_ = false;    // within a line too long to hold: bytes dropped up to its end
    bool had_file_ = false;    // a file was followed before (the next one is a rotation)
    std::string waiting_for_;  // the last "waiting" notice given (not repeated)
};

}  // namespace orvenlix
