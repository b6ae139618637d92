/*
 * Follows one path as it grows and is replaced. poll reads what the open file has gained since
 * offset_, starts over when the file shrinks, and, when another regular file appears at the path,
 * finishes the old file and switches to the new one. take turns raw bytes into whole LF-ended
 * lines for the sink. It holds an unended last line in held_ and reports a line longer than
 * max_line_ once through too_long, while skipping_ drops the rest of that line. open_new waits
 * while the path is missing or unusable, giving a notice only when the reason changes. FollowFiles
 * puts the file system behind an interface, and posix_follow_files is the platform one.
 */
#include "app_cc/input/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace orvenlix {

namespace {

// Only non-regular kinds get a `what`, the phrase used in waiting and refusal messages.
FollowStat stat_of(const struct stat& st) {
    FollowStat s;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode)) {
        s.kind = FollowStat::Kind::regular;
        return s;
    }
    s.kind = FollowStat::Kind::other;
    s.what = S_ISDIR(st.st_mode)    ? "is a directory"
             : S_ISFIFO(st.st_mode) ? "is a FIFO"
             : S_ISCHR(st.st_mode)  ? "is a character device"
             : S_ISBLK(st.st_mode)  ? "is a block device"
             : S_ISSOCK(st.st_mode) ? "is a socket"
                                    : "is not a regular file";
    return s;
}

class PosixFile final : public FollowedFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // Owns the descriptor: destroying the object closes it.
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    FollowStat stat() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
        return stat_of(st);
    }
    std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) override {
        for (;;) {
            // pread at an explicit offset, so the follower keeps its own position; 0 means the end
            // of what has been written so far.
            const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
        }
    }

private:
    int fd_;
};

class PosixFiles final : public FollowFiles {
public:
    FollowStat stat(const std::string& path) override {
        struct stat st {};
        // stat follows symbolic links, so a link at the path is judged by its target.
        if (::stat(path.c_str(), &st) == 0) return stat_of(st);
        FollowStat s;
        // A path that does not exist, or has a non-directory in its prefix, returns the default
        // FollowStat with no reason; any other failure is reported as non-regular with the error
        // text.
        if (errno != ENOENT && errno != ENOTDIR) {
            s.kind = FollowStat::Kind::other;
            s.what = std::string("cannot be read: ") + std::strerror(errno);
        }
        return s;
    }
    std::unique_ptr<FollowedFile> open(const std::string& path, std::string& why) override {
        // (without blocking: a FIFO put at the path between stat and open is refused below)
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        // From here on, a refused file is closed when `file` goes out of scope.
        auto file = std::make_unique<PosixFile>(fd);
        // Checked on the descriptor rather than the path, so the file actually opened is the one
        // judged.
        const FollowStat st = file->stat();
        if (st.kind != FollowStat::Kind::regular) {
            why = st.what;
            return nullptr;
        }
        return file;
    }
};

// Bytes read from the file at once.
constexpr std::size_t READ_BYTES = std::size_t{1} << 20;

}  // namespace

FollowFiles& posix_follow_files() {
    // One shared instance, built on the first call.
    static PosixFiles files;
    return files;
}

LogFollower::LogFollower(std::string path, FollowFiles& files, std::size_t max_line)
    : path_(std::move(path)), files_(files), max_line_(std::max<std::size_t>(max_line, 1)) {}

bool LogFollower::poll(FollowSink& sink, std::size_t most) {
    if (!file_) {
        open_new(sink);
        if (!file_) return false;
    }
    // True means the limit `most` was reached and more may be waiting; false means this file has
    // been read to its current end.
    if (read_more(sink, most)) return true;
    const FollowStat now = file_->stat();
    // Shrunk below what was already read, which counts as truncation; a partly held line is
    // dropped, not handed out.
    if (now.size < offset_) {
        sink.notice(path_ + ": file truncated; reading it from the start");
        offset_ = 0;
        held_.clear();
        skipping_ = false;
        return read_more(sink, most);
    }
    const FollowStat named = files_.stat(path_);
    // Renamed away with no new file yet: the old one may still be written to.
    if (named.kind == FollowStat::Kind::missing) return false;
    // When the path still names the followed file, compared by the identity taken at open, there
    // is nothing more to do.
    if (named.kind == FollowStat::Kind::regular && named.same_file(id_)) return false;
    // Another file at the path: the old one is finished (what it gained meanwhile first).
    read_more(sink, 0);
    // close hands out a held unended line before the switch.
    close(sink);
    open_new(sink);
    return file_ && read_more(sink, most);
}

bool LogFollower::read_more(FollowSink& sink, std::size_t most) {
    // (a line within one read is never longer than the longest held)
    std::string buf(std::min(READ_BYTES, max_line_), '\0');
    std::size_t got = 0;
    for (;;) {
        // Checked before each read, so a call may pass `most` by up to one buffer: most 100 with a
        // 1 MiB buffer still reads up to 1 MiB first.
        if (most && got >= most) return true;
        const std::size_t n = file_->read_at(offset_, buf.data(), buf.size());
        if (n == 0) return false;
        offset_ += n;
        got += n;
        take(sink, {buf.data(), n});
    }
}

void LogFollower::take(FollowSink& sink, std::string_view bytes) {
    while (!bytes.empty()) {
        if (skipping_) {
            // Only LF ends a line here; a CR does not.
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) return;
            bytes.remove_prefix(end + 1);
            skipping_ = false;
            continue;
        }
        if (!held_.empty()) {
            // The held line goes on: it ends here, or it grows.
            const std::size_t end = bytes.find('\n');
            const std::size_t part = end == std::string_view::npos ? bytes.size() : end;
            // The limit counts the line without its LF: with max_line 10, 8 bytes held and 3 more
            // before the LF make 11, and the line is dropped.
            if (held_.size() + part > max_line_) {
                held_.clear();
                sink.too_long();
                // If this chunk holds no LF, the rest of the line is still to come and is skipped
                // later.
                skipping_ = end == std::string_view::npos;
                bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
                continue;
            }
            if (end == std::string_view::npos) {
                held_.append(bytes);
                return;
            }
            held_.append(bytes.substr(0, end + 1));
            sink.lines(held_);
            held_.clear();
            bytes.remove_prefix(end + 1);
            continue;
        }
        const std::size_t last = bytes.rfind('\n');
        if (last != std::string_view::npos) {
            // All whole lines in the chunk go to the sink in one call.
            sink.lines(bytes.substr(0, last + 1));
            bytes.remove_prefix(last + 1);
        }
        if (bytes.size() > max_line_) {
            sink.too_long();
            skipping_ = true;
            return;
        }
        // The tail after the last LF, possibly empty, becomes the new held line.
        held_.assign(bytes);
        return;
    }
}

void LogFollower::close(FollowSink& sink) {
    if (!held_.empty()) sink.lines(held_ += '\n');  // (ended, so that the next file's first line stays its own)
    held_.clear();
    skipping_ = false;
    file_.reset();
}

void LogFollower::open_new(FollowSink& sink) {
    const auto wait = [&](const std::string& why) {
        // A notice only when the reason changes, so polling a missing path does not repeat it.
        if (why != waiting_for_) sink.notice(why);
        waiting_for_ = why;
    };
    const FollowStat named = files_.stat(path_);
    if (named.kind == FollowStat::Kind::missing) return wait(path_ + ": waiting for the file to appear");
    if (named.kind == FollowStat::Kind::other) return wait(path_ + " " + named.what + "; waiting for a regular file");
    std::string why;
    std::unique_ptr<FollowedFile> file = files_.open(path_, why);
    if (!file) return wait(path_ + ": cannot be followed (" + why + "); waiting");
    // The identity comes from the opened descriptor, and poll later compares it with what the path
    // names.
    id_ = file->stat();
    file_ = std::move(file);
    // A new file is read from its start, the first file included.
    offset_ = 0;
    held_.clear();
    skipping_ = false;
    // A file found on the first try gets no notice at all.
    if (had_file_)
        sink.notice(path_ + ": file replaced; following the new file");
    else if (!waiting_for_.empty())
        sink.notice(path_ + ": appeared; following it");
    had_file_ = true;
    waiting_for_.clear();
}

}  // namespace orvenlix
