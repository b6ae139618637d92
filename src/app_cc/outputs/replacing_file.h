// Writing a file that replaces its target only when it is complete: the bytes go to a new
// file beside the target, which commit() renames over it; a failure, a destructor without
// commit() or SIGINT/SIGTERM/SIGHUP (a handler is installed for those signals at the first
// use, where nobody else handles them) removes the new file and leaves the target as it
// was. The path "-" writes to standard output as the bytes come. A symbolic link is
// followed and the file it points to replaced (the link stays); a target that exists and
// is not a regular file (a device, a FIFO, a directory) is refused; a replaced file keeps
// its permission bits, and its owner and group where the process may set them. Bytes may
// also be copied in from another open file (append_copy), and the new file kept open
// after it replaced the target (commit_keeping_open), so that a later replacement can copy
// from it.
// One thread at a time per object (any thread). Throws std::system_error when the file
// cannot be created, written or renamed, or the target is not a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace orvenlix {

class ReplacingFile {
public:
    // Whether commit() flushes the new file to the disk before the rename. `deferred` is
    // for a file that is replaced again soon: a crash may then leave the old content
    // rather than the new, but readers still never see half a file.
    enum class Sync { durable, deferred };

    // Checks the target and creates the new file beside it (nothing for "-").
    explicit ReplacingFile(const std::filesystem::path& path, Sync sync = Sync::durable);
    // Without commit(): removes the new file.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Writes the bytes. After a failure (which removed the new file) nothing more may be
    // written.
    void append(std::string_view bytes);
    // Writes the `len` bytes at `offset` of the file open at `from` (readable), copied by
    // the kernel where it can. Throws as append(), and std::system_error when `from` has
    // fewer bytes there.
    void append_copy(int from, std::uint64_t offset, std::uint64_t len);
    // Makes the written bytes the target's content (flushed to the disk first, unless
    // Sync::deferred).
    void commit();
    // The same, then returns a descriptor of the new file open for reading (and writing),
    // which the caller closes. Not for "-".
    [[nodiscard]] int commit_keeping_open();

private:
    class Temp;  // the temporary file, listed for the signal handler
    void abandon(int err, const char* what);
    // Flushes (unless deferred) and renames the new file over the target; returns the new
    // file's descriptor when `keep_open`, else closes it first and returns -1.
    int finish(bool keep_open);

    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // the file replaced (a link's file)
    std::filesystem::path tmp_;
    int fd_ = -1;
    bool to_stdout_ = false;
    Sync sync_ = Sync::durable;
    bool done_ = false;  // committed or abandoned
    std::unique_ptr<Temp> listed_;
};

}  // namespace orvenlix
