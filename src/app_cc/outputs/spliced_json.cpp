#include "app_cc/outputs/spliced_json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app_cc/input/record_view.h"
#include "app_cc/outputs/exports.h"
#include "app_cc/outputs/exports_internal.h"

namespace orvenlix {

namespace {

// The ip_stats member as export_json writes it: a member of the top level (two blanks in),
// its rows one level further, members of a row two levels further. No text of the report
// breaks these patterns: its strings hold no raw line break.
constexpr std::string_view MEMBER = "\n  \"ip_stats\": {";
constexpr std::string_view EMPTY_MEMBER = "\n  \"ip_stats\": {}";     // (in a report without rows)
constexpr std::string_view FIRST = detail::JsonRowWriter::FIRST;      // before the first row
constexpr std::string_view BETWEEN = detail::JsonRowWriter::BETWEEN;  // between two rows
constexpr std::string_view CLOSE = "\n  }";                           // after the last row
// Small writes are gathered up to this many bytes.
constexpr std::size_t CHUNK = std::size_t{1} << 20;

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

SplicedJson::~SplicedJson() { forget(); }

void SplicedJson::forget() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    v4_ids_ = U32Index();
    texts_ = KeyIndex();
    text_ids_ = {};
    rows_ = {};
}

std::uint32_t SplicedJson::id_of(std::string_view ip) {
    const auto next = [&] {
        rows_.emplace_back();
        return static_cast<std::uint32_t>(rows_.size() - 1);
    };
    std::uint32_t v = 0;
    if (canonical_v4(ip, v)) {
        bool fresh = false;
        return v4_ids_.find_or_add(v, next, fresh);
    }
    const auto [text_id, fresh] = texts_.insert(ip);
    if (fresh) text_ids_.push_back(next());
    return text_ids_[text_id];
}

bool SplicedJson::last_file_usable(const std::filesystem::path& path) const {
    struct stat st {};
    return fd_ >= 0 && path == path_ && ::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size_ &&
           mtime_ns(st) == mtime_ns_;
}

void SplicedJson::write(AnalysisReport& report, const std::filesystem::path& path, bool with_errors,
                        ReplacingFile::Sync sync) {
    made_ = copied_ = 0;
    if (!last_file_usable(path)) forget();
    // The rows are lent out of the report while the rest of it is written without them.
    std::vector<std::pair<std::string, IpSummary>> rows = std::move(report.ip_stats);
    report.ip_stats.clear();
    try {
        // Which rows are as in the last file (a key twice, which a report never has, is made
        // twice).
        const bool have_last = fd_ >= 0;
        std::vector<std::uint32_t> ids(rows.size());
        std::vector<bool> copied(rows.size()), seen;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            ids[k] = id_of(rows[k].first);
            seen.resize(rows_.size());
            copied[k] = have_last && !seen[ids[k]] && rows_[ids[k]].count == rows[k].second.count;
            seen[ids[k]] = true;
        }
        // (rows of the last file that this report does not have are not in the new one)
        for (std::size_t id = 0; id < rows_.size(); ++id)
            if (!seen[id]) rows_[id].count = -1;

        ReplacingFile file(path, sync);
        std::string out;
        std::uint64_t written = 0;                  // bytes of the new file so far, `out` and the pending copy included
        std::uint64_t copy_from = 0, copy_len = 0;  // a run of the last file still to copy
        const auto pass_on = [&] {
            if (!out.empty()) file.append(out);
            out.clear();
        };
        const auto copy_pending = [&] {
            if (copy_len == 0) return;
            pass_on();
            file.append_copy(fd_, copy_from, copy_len);
            copy_len = 0;
        };
        const auto put = [&](std::string_view bytes) {
            copy_pending();
            written += bytes.size();
            if (bytes.size() >= CHUNK) {
                pass_on();
                file.append(bytes);
                return;
            }
            out += bytes;
            if (out.size() >= CHUNK) pass_on();
        };

        // (one writer for the rows of this report: it keeps the places it quoted last)
        detail::JsonRowWriter writer;
        TextBuffer made;  // the row being made, after its separator
        // The rows, in place of the report's empty ip_stats.
        const auto put_rows = [&] {
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::string_view sep = k == 0 ? FIRST : BETWEEN;
                // (each row's place in the last file is read, then replaced by its place in this one:
                // a failure forgets them all)
                Row& now = rows_[ids[k]];
                const Row last = now;
                now.count = rows[k].second.count;
                if (copied[k]) {
                    // A run of the last file goes on when this row followed the one before there too.
                    if (k > 0 && copy_len > 0 && copy_from + copy_len + BETWEEN.size() == last.at) {
                        copy_len += BETWEEN.size() + last.len;  // (its separator copied with it)
                        written += BETWEEN.size();
                    } else {
                        put(sep);
                        copy_from = last.at;
                        copy_len = last.len;
                    }
                    now.at = written;
                    now.len = last.len;
                    written += last.len;
                    ++copied_;
                    continue;
                }
                made.clear();
                writer.row(made, rows[k].first, rows[k].second);
                const std::string_view row = made.view();
                if (row.size() > UINT32_MAX) throw std::length_error("a JSON row of 4 GiB or more");
                put(sep);
                now.at = written;
                now.len = static_cast<std::uint32_t>(row.size());
                put(row);
                ++made_;
            }
            if (!rows.empty()) put(CLOSE);
        };

        // The rest of the report, its text passed on as it is made (not held whole), the rows
        // put in where its empty ip_stats stands.
        std::string carry;  // text not passed on yet: it may hold the start of the empty ip_stats
        bool rows_put = false;
        const TextSink sink = [&](std::string_view piece) {
            if (rows_put) return put(piece);
            carry.append(piece);
            const std::size_t member = carry.find(EMPTY_MEMBER);
            if (member == std::string::npos) {
                const std::size_t keep = std::min(carry.size(), EMPTY_MEMBER.size() - 1);
                put(std::string_view(carry).substr(0, carry.size() - keep));
                carry.erase(0, carry.size() - keep);
                return;
            }
            const std::size_t open_end = member + MEMBER.size();  // just after its '{'
            if (rows.empty()) {
                put(std::string_view(carry).substr(0, open_end + 1));
            } else {
                put(std::string_view(carry).substr(0, open_end));
                put_rows();
            }
            rows_put = true;
            put(std::string_view(carry).substr(open_end + 1));
            std::string().swap(carry);
        };
        write_json_text(report, sink, with_errors);
        if (!rows_put) throw std::logic_error("no empty ip_stats in the JSON text");
        copy_pending();
        pass_on();
        const int fd = file.commit_keeping_open();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            throw std::system_error(errno, std::generic_category(), "cannot read back " + path.string());
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        path_ = path;
        size_ = static_cast<std::uint64_t>(st.st_size);
        mtime_ns_ = mtime_ns(st);
    } catch (...) {
        report.ip_stats = std::move(rows);
        forget();
        throw;
    }
    report.ip_stats = std::move(rows);
}

}  // namespace orvenlix
