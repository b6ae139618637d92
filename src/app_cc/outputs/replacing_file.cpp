#include "app_cc/outputs/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace orvenlix {

namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// The temporary files of the replacements in progress are listed here, so that SIGINT,
// SIGTERM or SIGHUP arriving meanwhile removes them before the program ends as the signal
// says.
constexpr std::size_t TEMP_SLOTS = 16;
std::atomic<char*> temp_slots[TEMP_SLOTS];

extern "C" void remove_temps_and_end(int sig) {
    for (auto& slot : temp_slots)
        if (const char* p = slot.load()) ::unlink(p);
    // The handler was installed with SA_RESETHAND: the signal, blocked while this runs,
    // ends the program as it would have without us.
    ::raise(sig);
}

// Installs the handler once, only for signals nobody else handles.
void install_signal_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = remove_temps_and_end;
            sa.sa_flags = SA_RESETHAND;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Writes every byte; the errno of the failure otherwise.
int write_all(int fd, std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// Lists a temporary file for the signal handler while it exists.
class ReplacingFile::Temp {
public:
    explicit Temp(const std::filesystem::path& path) : copy_(::strdup(path.c_str())) {
        if (!copy_) throw std::bad_alloc();
        install_signal_cleanup();
        for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
            char* expected = nullptr;
            if (temp_slots[i].compare_exchange_strong(expected, copy_)) {
                slot_ = i;
                break;
            }
        }
    }
    ~Temp() {
        if (slot_ < TEMP_SLOTS) temp_slots[slot_].store(nullptr);
        std::free(copy_);
    }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;

private:
    char* copy_;
    std::size_t slot_ = TEMP_SLOTS;
};

ReplacingFile::ReplacingFile(const std::filesystem::path& path, Sync sync) : path_(path), target_(path), sync_(sync) {
    if (path == "-") {
        to_stdout_ = true;
        return;
    }
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        exists = true;
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) fail(errno, "cannot follow the link", path);
            target_ = real;
            std::free(real);
            if (::stat(target_.c_str(), &st) != 0) fail(errno, "cannot write", path);
        }
        if (!S_ISREG(st.st_mode))
            throw std::system_error(
                std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument),
                "cannot replace " + path.string() + ": it is " + file_kind(st.st_mode) + ", not a regular file");
    } else if (errno != ENOENT) {
        fail(errno, "cannot write", path);
    }

    const std::filesystem::path dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        // A short name of its own, so that a target name near the length limit still fits.
        char name[32];
        std::snprintf(name, sizeof name, ".orvenlix-%08x.tmp", static_cast<unsigned>(rd()));
        tmp_ = dir / name;
        listed_ = std::make_unique<Temp>(tmp_);
        fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) fail(errno, "cannot create", path);
    }
    if (fd_ < 0) fail(EEXIST, "cannot create", path);
    // The owner and group first (a change of owner may clear the mode's set-id bits), where
    // the process may set them: root replacing another user's file leaves it theirs.
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && errno != EPERM) abandon(errno, "cannot write");
    }
    if (exists && ::fchmod(fd_, st.st_mode & 07777) != 0) abandon(errno, "cannot write");
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!to_stdout_ && !done_) ::unlink(tmp_.c_str());
}

void ReplacingFile::abandon(int err, const char* what) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
    done_ = true;
    fail(err, what, path_);
}

void ReplacingFile::append(std::string_view bytes) {
    if (to_stdout_) {
        if (const int err = write_all(STDOUT_FILENO, bytes)) fail(err, "cannot write", "standard output");
        return;
    }
    if (done_) throw std::logic_error("write after the end of " + path_.string());
    if (const int err = write_all(fd_, bytes)) abandon(err, "cannot write");
}

void ReplacingFile::append_copy(int from, std::uint64_t offset, std::uint64_t len) {
    if (to_stdout_ || done_) throw std::logic_error("copy into " + path_.string() + " after its end or to a stream");
    auto at = static_cast<loff_t>(offset);
    bool kernel = true;  // copy_file_range until the file systems refuse it
    std::string buffer;
    while (len > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(len, std::uint64_t{1} << 30));
        ssize_t n = -1;
        if (kernel) {
            n = ::copy_file_range(from, &at, fd_, nullptr, step, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
        } else {
            buffer.resize(std::min<std::size_t>(step, std::size_t{1} << 20));
            n = ::pread(from, buffer.data(), buffer.size(), at);
            if (n > 0) {
                if (const int err = write_all(fd_, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                    abandon(err, "cannot write");
                at += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot copy into");
        }
        if (n == 0) abandon(ENODATA, "cannot copy into");  // (the source is shorter than said)
        len -= static_cast<std::uint64_t>(n);
    }
}

void ReplacingFile::commit() {
    if (to_stdout_) return;
    finish(false);
}

int ReplacingFile::commit_keeping_open() {
    if (to_stdout_) throw std::logic_error("standard output is not kept open");
    return finish(true);
}

int ReplacingFile::finish(bool keep_open) {
    if (done_) throw std::logic_error("commit after the end of " + path_.string());
    if (sync_ == Sync::durable && ::fsync(fd_) != 0) abandon(errno, "cannot write");
    if (!keep_open) {
        // (a file system may report a failed write only here)
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) abandon(errno, "cannot write");
    }
    if (std::rename(tmp_.c_str(), target_.c_str()) != 0) abandon(errno, "cannot replace");
    done_ = true;
    return std::exchange(fd_, -1);
}

}  // namespace orvenlix
