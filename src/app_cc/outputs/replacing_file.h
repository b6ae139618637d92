// Writing a file that replaces its target only when it is complete: the bytes go to a new
// file beside the target, which commit() renames over it; a failure, a destructor without
// commit() or SIGINT/SIGTERM/SIGHUP (a handler is installed for those signals at the first
// use, where nobody else handles them) removes the new file and leaves the target as it
// was. The path "-" writes to standard output as the bytes come. A symbolic link is
// followed and the file it points to replaced (the link stays); a target that exists and
// is not a regular file (a device, a FIFO, a directory) is refused; a replaced file keeps
// its permission bits, and its owner and group where the process may set them.
// One thread at a time per object (any thread). Throws std::system_error when the file
// cannot be created, written or renamed, or the target is not a regular file.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace orvenlix {

class ReplacingFile {
public:
    // Checks the target and creates the new file beside it (nothing for "-").
    explicit ReplacingFile(const std::filesystem::path& path);
    // Without commit(): removes the new file.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Writes the bytes. After a failure (which removed the new file) nothing more may be
    // written.
    void append(std::string_view bytes);
    // Makes the written bytes the target's content (flushed to the disk first).
    void commit();

private:
    class Temp;  // the temporary file, listed for the signal handler
    void abandon(int err, const char* what);

    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // the file replaced (a link's file)
    std::filesystem::path tmp_;
    int fd_ = -1;
    bool to_stdout_ = false;
    bool done_ = false;  // committed or abandoned
    std::unique_ptr<Temp> listed_;
};

}  // namespace orvenlix
