/*
 * Downloads an xdb database from a list of mirrors into the data directory and keeps the small
 * JSON metadata and settings files beside it. download_xdb() holds an exclusive flock on the
 * directory for the whole run. It streams each mirror's answer through fetch_to_part() into a
 * ".part" file, refusing any body past the size limit or past the end the database's own header
 * gives. check_xdb() then opens and samples the file before it is renamed over the target and the
 * install is recorded. load_small_json() turns any missing, oversized or malformed JSON file into
 * an empty object, and _save_meta() writes a temporary file and renames it into place.
 */
#include "xdb_download.h"
#include "utf8.h"
#include "xdb_download_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>
#include <sstream>

#include "ip_address.h"
#include "json_guard.h"
#include "offline_geo.h"
#include "xdb_searcher.h"

namespace orvenlix {

namespace {

constexpr std::size_t META_MAX_BYTES = 1 << 20;

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string fill(std::string_view pattern, std::string_view value) {
    // Only the first "%s" is replaced; a pattern without one comes back unchanged and the value is
    // dropped.
    const auto at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out;
    out.reserve(pattern.size() + value.size());
    out.append(pattern.substr(0, at)).append(value).append(pattern.substr(at + 2));
    return out;
}

std::string mirror_url(const std::string& tmpl, const std::string& name) {
    std::string url = tmpl;
    // Every "{name}" is replaced: the template "a/{name}" with the name "x.xdb" gives "a/x.xdb".
    for (std::size_t at; (at = url.find("{name}")) != std::string::npos;) url.replace(at, 6, name);
    return url;
}

// The temporary file, closed on every way out.
class PartFile {
public:
    // Mode "wb" truncates any ".part" file left by an earlier attempt.
    explicit PartFile(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    ~PartFile() { close(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write(const char* data, std::size_t n) {
        if (std::fwrite(data, 1, n, f_) != n) throw std::system_error(errno, std::generic_category(), "write");
    }
    void close_checked() {
        // f_ is cleared before fclose, so the destructor never closes the stream again, even when
        // fclose fails and this throws. fclose also flushes the buffer, so a late write failure
        // shows up here.
        std::FILE* f = f_;
        f_ = nullptr;
        if (f && std::fclose(f) != 0) throw std::system_error(errno, std::generic_category(), "close");
    }
    void close() noexcept {
        if (f_) std::fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE* f_;
};

// Addresses a usable database answers with a region: well-spread public blocks.
const char* const V4_PROBES[] = {"1.0.1.1",        "8.8.8.8",      "36.110.1.1",    "114.114.114.114",
                                 "120.239.15.135", "183.199.17.8", "202.96.128.86", "223.5.5.5"};
const char* const V6_PROBES[] = {"2001:4860:4860::8888", "240e:1::1",    "2400:3200::1",
                                 "2408:8000::1",         "2409:8000::1", "2a00:1450::1"};

// How many buckets, spread over the address space, a downloaded file must answer cleanly.
constexpr std::size_t CHECK_SAMPLE_BUCKETS = 8;

// A region text fit to show and cache: well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF) without control characters.
bool clean_text(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = p[i];
        // Each lead byte is tested before its sequence is decoded, so a C0 control character or
        // DEL fails at once; "a\tb" fails at the tab.
        if (c < 0x20 || c == 0x7F) return false;
        const std::size_t len = utf8::sequence(p + i, s.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace

const char* family_key(XdbFamily family) noexcept { return family == XdbFamily::v4 ? "v4" : "v6"; }

const char* family_file_name(XdbFamily family) noexcept { return family == XdbFamily::v4 ? XDB_V4_NAME : XDB_V6_NAME; }

// ---- metadata -------------------------------------------------------------------------

const XdbMeta::Document& meta_document(const XdbMeta& meta) noexcept {
    // A moved-from XdbMeta has a null doc_. It then reads as this empty static document instead of
    // dereferencing null.
    static const XdbMeta::Document moved_from;
    return meta.doc_ ? *meta.doc_ : moved_from;
}

XdbMeta::XdbMeta() : doc_(std::make_unique<Document>()) {}
XdbMeta::~XdbMeta() = default;
// The copy gets its own Document, so changing the copy never touches other.
XdbMeta::XdbMeta(const XdbMeta& other) : doc_(std::make_unique<Document>(meta_document(other))) {}
XdbMeta::XdbMeta(XdbMeta&& other) noexcept = default;
// Taking the argument by value lets one operator serve both copy and move assignment. The swap
// hands the old document to the parameter, which frees it.
XdbMeta& XdbMeta::operator=(XdbMeta other) noexcept {
    doc_.swap(other.doc_);
    return *this;
}

bool XdbMeta::empty() const noexcept { return meta_json(*this).empty(); }

std::optional<XdbMeta::Install> XdbMeta::install(XdbFamily family) const {
    const nlohmann::ordered_json& json = meta_json(*this);
    const auto it = json.find(family_key(family));
    // A missing family, or an entry that is not an object, gives nothing. Inside an entry, a
    // missing or non-integer number reads as 0, and a source that is not text stays at its
    // default.
    if (it == json.end() || !it->is_object()) return std::nullopt;
    Install out;
    const auto number = [&](const char* key) -> std::int64_t {
        const auto m = it->find(key);
        return m != it->end() && m->is_number_integer() ? m->get<std::int64_t>() : 0;
    };
    out.downloaded_at = number("downloaded_at");
    out.size = number("size");
    if (const auto m = it->find("source"); m != it->end() && m->is_string()) out.source = m->get<std::string>();
    return out;
}

void XdbMeta::set_install(XdbFamily family, const Install& install) {
    // Recreates the document after a move. The family's entry is replaced whole, so only these
    // three members remain under that key.
    if (!doc_) doc_ = std::make_unique<Document>();
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["downloaded_at"] = install.downloaded_at;
    entry["source"] = install.source;
    entry["size"] = install.size;
    doc_->json[family_key(family)] = std::move(entry);
    assert(doc_->json.is_object());
}

// The text is indented by two spaces, and with ensure_ascii false non-ASCII text is written as raw
// UTF-8, not escaped.
std::string XdbMeta::text() const { return meta_json(*this).dump(2, ' ', false); }

bool XdbMeta::operator==(const XdbMeta& other) const noexcept { return meta_json(*this) == meta_json(other); }

// ---- mirrors ------------------------------------------------------------------------------

std::vector<XdbMirror> user_mirrors(const std::vector<std::string>& urls) {
    std::vector<XdbMirror> out;
    for (const std::string& url : urls) {
        // The label stays the URL as typed. A template without "{name}" gets it appended after a
        // slash: "base" and "base/" both become "base/{name}".
        if (!download_protocols(url)) throw GeoError("镜像地址必须以 https:// 或 http:// 开头：" + url);
        std::string tmpl = url;
        if (tmpl.find("{name}") == std::string::npos) tmpl += tmpl.ends_with('/') ? "{name}" : "/{name}";
        out.push_back({url, std::move(tmpl)});
    }
    return out;
}

namespace detail {

nlohmann::ordered_json parse_small_json(std::string_view text) noexcept {
    try {
        // Size and depth are checked before parsing, and every exception is swallowed. Any
        // failure, and any document that is not an object, therefore yields an empty object that
        // callers can find() in without type checks.
        if (text.size() > META_MAX_BYTES || !json_depth_within(text)) return nlohmann::ordered_json::object();
        auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return nlohmann::ordered_json::object();
        return doc;
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

std::string check_xdb(const std::filesystem::path& path, XdbFamily family) {
    // Returns why the file is not a usable database of family, or empty text when it passes.
    // Exceptions from the searcher, the filesystem or the stream are turned into their message.
    try {
        const xdb::XdbSearcher searcher(path.string());
        const bool want_v4 = family == XdbFamily::v4;
        if (searcher.ip_version() != (want_v4 ? xdb::XDB_IPV4_ID : xdb::XDB_IPV6_ID))
            return want_v4 ? "这是 IPv6 库，需要 IPv4 库" : "这是 IPv4 库，需要 IPv6 库";
        const xdb::XdbHeader& h = searcher.header();
        const std::uintmax_t size = std::filesystem::file_size(path);
        const std::size_t first = xdb::HEADER_INFO_LENGTH + xdb::VECTOR_INDEX_LENGTH;
        // The index must start after the header and vector index, end within the file and hold
        // whole entries. With 10-byte entries, start 1000 and end 1030 pass, while end 1035 fails.
        if (h.start_index_ptr < first || h.end_index_ptr < h.start_index_ptr ||
            h.end_index_ptr > size ||  // the last entry's start, or the end of the index
            (h.end_index_ptr - h.start_index_ptr) % searcher.index_size() != 0)
            return "索引位置超出文件范围（" + h.to_string() + "，" + std::to_string(size) + " 字节）";

        // The buckets (first two address bytes) that the vector index says hold ranges.
        std::ifstream in(path, std::ios::binary);
        // The vector index is read straight from the file, right after the header; u32 below
        // decodes its fields little-endian.
        std::string vec(xdb::VECTOR_INDEX_LENGTH, '\0');
        in.seekg(static_cast<std::streamoff>(xdb::HEADER_INFO_LENGTH));
        in.read(vec.data(), static_cast<std::streamsize>(vec.size()));
        if (!in) return "无法读取向量索引";
        const auto u32 = [&](std::size_t at) {
            const auto b = [&](std::size_t k) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(vec[at + k]));
            };
            return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
        };
        std::vector<unsigned> buckets;
        for (unsigned bucket = 0; bucket < xdb::VECTOR_INDEX_ROWS * xdb::VECTOR_INDEX_COLS; ++bucket) {
            // Each bucket holds a start and an end pointer into the index, 4 bytes each, and both
            // zero means empty. ep may exceed end_index_ptr by up to one entry. A bucket whose two
            // pointers are equal holds nothing and is not sampled.
            const std::uint32_t sp = u32(bucket * xdb::VECTOR_INDEX_SIZE),
                                ep = u32(bucket * xdb::VECTOR_INDEX_SIZE + 4);
            if (sp == 0 && ep == 0) continue;
            if (sp < h.start_index_ptr || ep > h.end_index_ptr + searcher.index_size() || ep < sp)
                return "向量索引指向索引区之外";
            if (ep > sp) buckets.push_back(bucket);
        }
        if (buckets.empty()) return "索引为空";

        // A few of them, spread over the address space, must give clean regions.
        const auto bucket_range = [&](unsigned bucket) -> std::pair<std::string, std::string> {
            const unsigned b0 = bucket >> 8, b1 = bucket & 0xFF;
            if (want_v4) {
                const std::string head = std::to_string(b0) + "." + std::to_string(b1) + ".";
                return {head + "0.0", head + "255.255"};
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "%x", bucket);
            return {std::string(hex) + "::", std::string(hex) + ":ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
        };
        std::size_t found = 0;
        const std::size_t samples = std::min<std::size_t>(CHECK_SAMPLE_BUCKETS, buckets.size());
        for (std::size_t i = 0; i < samples; ++i) {
            // Samples are spread evenly from the first to the last non-empty bucket. With 100
            // buckets and 8 samples the picks are indexes 0, 14, 28, 42, 56, 70, 84 and 99; with
            // one bucket, samples is 1 and the divisor is held at 1.
            const unsigned bucket = buckets[i * (buckets.size() - 1) / std::max<std::size_t>(1, samples - 1)];
            const auto [from, to] = bucket_range(bucket);
            for (const xdb::XdbSegment& seg : searcher.iter_segments(from, to)) {
                const xdb::XdbFields& f = seg.fields;
                for (const std::string* text : {&f.country, &f.province, &f.city, &f.isp, &f.country_code})
                    if (!clean_text(*text)) return "地址 " + from + " 一带的地区文本无效";
                // Every segment's texts must be clean, but one segment with a country anywhere in
                // the sample is enough.
                found += !f.country.empty();
            }
        }
        if (found == 0) return "抽查的地址均查不到地区";
        // Well-known addresses: whatever they find must be clean too.
        const auto probe = [&](const char* ip) -> std::string {
            // A probe need not be found: an empty answer passes clean_text, and only a region that
            // is found must be clean.
            const std::string region = searcher.search(ip);
            if (!clean_text(region)) return std::string("查询 ") + ip + " 得到无效的地区文本";
            return {};
        };
        if (want_v4) {
            for (const char* ip : V4_PROBES)
                if (std::string bad = probe(ip); !bad.empty()) return bad;
        } else {
            for (const char* ip : V6_PROBES)
                if (std::string bad = probe(ip); !bad.empty()) return bad;
        }
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::int64_t xdb_end(std::string_view header) noexcept {
    // Works out from the header alone the offset just past the database. The last index entry
    // starts at end_index_ptr, so the end is that plus one entry of the size the structure and IP
    // version call for. Structure 20 always uses the IPv4 size. A short header, an unknown
    // structure, or an index pointer inside the header or vector index gives -1, meaning unknown.
    if (header.size() < xdb::HEADER_INFO_LENGTH) return -1;
    const xdb::XdbHeader h(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    std::size_t entry = 0;
    if (h.version == static_cast<std::uint32_t>(xdb::XDB_STRUCTURE_20))
        entry = xdb::IPV4_INDEX_SIZE;
    else if (h.version == static_cast<std::uint32_t>(xdb::XDB_STRUCTURE_30) && h.ip_version == xdb::XDB_IPV4_ID)
        entry = xdb::IPV4_INDEX_SIZE;
    else if (h.version == static_cast<std::uint32_t>(xdb::XDB_STRUCTURE_30) && h.ip_version == xdb::XDB_IPV6_ID)
        entry = xdb::IPV6_INDEX_SIZE;
    if (entry == 0 || h.end_index_ptr < xdb::HEADER_INFO_LENGTH + xdb::VECTOR_INDEX_LENGTH) return -1;
    return static_cast<std::int64_t>(h.end_index_ptr) + static_cast<std::int64_t>(entry);
}

}  // namespace detail

namespace {

// Streams one mirror's answer for `url` into the ".part" file and returns the bytes
// received. Throws HttpError / std::system_error for a failed transfer, Canceled.
std::int64_t fetch_to_part(HttpClient& http, const std::string& url, const std::filesystem::path& part,
                           const std::string& label, const DownloadOptions& options, const ProgressCallback& progress,
                           const CancelCheck& canceled) {
    const auto check_cancel = [&] {
        if (canceled && canceled()) throw Canceled();
    };
    // Stays 0 when no Content-Length is sent, and is passed to progress as the expected total.
    std::int64_t expected = 0;
    std::int64_t received = 0;
    // Made before the request, so that a cancel at any moment leaves it behind.
    PartFile file(part);
    bool answered = false;
    std::string block;
    block.reserve(DOWNLOAD_BLOCK);
    const std::string downloading = fill("从 %s 下载中…", label);
    // The first bytes, until the header is whole: its index tells where the database ends.
    std::string head;
    std::int64_t seen = 0;
    std::int64_t end = -1;  // unknown until the header is read
    const auto refuse_past = [&](std::int64_t bytes) {
        // Refuses a byte count past max_bytes or, once the header has given the database's end,
        // past that end. It is applied to Content-Length as soon as that is known, and to the
        // running total after every chunk.
        if (bytes > options.max_bytes) throw HttpError("文件超过 " + std::to_string(options.max_bytes) + " 字节的上限");
        if (end >= 0 && bytes > end)
            throw HttpError("镜像发送的数据超出数据库末尾（第 " + std::to_string(end) + " 字节之后）");
    };
    const auto flush = [&] {
        file.write(block.data(), block.size());
        received += static_cast<std::int64_t>(block.size());
        block.clear();
        if (progress) progress(received, expected, downloading);
        // Progress is reported per written block, not per received chunk.
        check_cancel();  // before the next block is read
    };
    HttpLimits limits{std::chrono::seconds(DOWNLOAD_TIMEOUT_S)};
    limits.min_speed = options.min_speed;
    limits.stall_time = options.stall_time;
    limits.total_timeout = options.deadline;
    if (canceled) limits.poll = check_cancel;
    http.get(
        url, {{"User-Agent", DOWNLOAD_USER_AGENT}}, limits,
        [&](int status, const HttpHeaders& headers) {
            if (status < 200 || status >= 300) throw HttpError("HTTP " + std::to_string(status));
            const std::string length = find_header(headers, "Content-Length").value_or("");
            if (!length.empty()) {
                // This end is from_chars's stop pointer, not the database end above. Trailing text
                // or a negative value is refused.
                const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), expected);
                if (ec != std::errc() || end != length.data() + length.size() || expected < 0)
                    throw HttpError("Content-Length 不是整数：" + length);
                refuse_past(expected);
            }
            answered = true;
            check_cancel();  // before the first block is read
        },
        [&](std::string_view bytes) {
            seen += static_cast<std::int64_t>(bytes.size());
            // Header bytes are gathered across chunks until there are HEADER_INFO_LENGTH of them.
            // If the header gives no known end, end stays -1 but head is full, so this is not
            // tried again. Once the end is known, a Content-Length that promises more than it is
            // refused.
            if (end < 0 && head.size() < xdb::HEADER_INFO_LENGTH) {
                head.append(bytes.substr(0, xdb::HEADER_INFO_LENGTH - head.size()));
                if (head.size() == xdb::HEADER_INFO_LENGTH) end = detail::xdb_end(head);
                if (end >= 0 && expected > 0) refuse_past(expected);
            }
            // seen counts every byte received, including those still waiting in block, so the
            // limits hold before anything more is written.
            refuse_past(seen);
            while (!bytes.empty()) {
                // Chunks are regrouped into blocks of exactly DOWNLOAD_BLOCK bytes. A block three
                // quarters full takes only a quarter block from the chunk before it is flushed,
                // and the rest of the chunk starts the next block.
                const std::size_t take = std::min(bytes.size(), DOWNLOAD_BLOCK - block.size());
                block.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                assert(block.size() <= DOWNLOAD_BLOCK);
                if (block.size() == DOWNLOAD_BLOCK) flush();
            }
        });
    // A transfer that returns without the header callback having run counts as failed.
    if (!answered) throw HttpError("no response");
    if (!block.empty()) flush();
    file.close_checked();
    return received;
}

// "… 不是普通文件" when `path` exists and is not a regular file (a FIFO, a directory, …):
// opening it could block or write where it must not. Empty otherwise.
std::string not_regular(const std::filesystem::path& path) {
    struct stat st {};
    // An lstat failure counts as absent and passes. A symbolic link passes only when it leads to a
    // regular file.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {};
    return path.string() + " 不是普通文件，请移走后再试";
}

// One update at a time per data directory: an exclusive lock on UPDATE_LOCK_NAME, held
// while it lives. A second update is refused while the first runs.
class UpdateLock {
public:
    explicit UpdateLock(const std::filesystem::path& data_dir) {
        const std::filesystem::path path = data_dir / UPDATE_LOCK_NAME;
        // O_NOFOLLOW refuses a lock path that is a symbolic link, and O_NONBLOCK keeps open from
        // waiting on a FIFO; fstat then requires a regular file. With LOCK_NB, flock fails at once
        // instead of waiting when another process holds the lock.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd_ < 0) throw GeoError("无法打开更新锁 " + path.string() + "：" + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw GeoError(path.string() + " 不是普通文件，请移走后再试");
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd_);
            if (e == EWOULDBLOCK)
                throw GeoError("另一个离线库更新正在进行（" + data_dir.string() + "），请等它结束后再试");
            throw GeoError("无法锁定 " + path.string() + "：" + std::strerror(e));
        }
    }
    ~UpdateLock() { ::close(fd_); }  // closing lets the lock go
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

private:
    int fd_ = -1;
};

// Throws GeoError when the received file is too small or not a database of `family`.
void verify_download(const std::filesystem::path& part, std::int64_t received, XdbFamily family) {
    // Size is checked first, so check_xdb never opens a file too small to be a database.
    if (received < XDB_MIN_BYTES)
        throw GeoError("文件过小（" + std::to_string(received) + " 字节），可能不是有效的 xdb");
    if (const std::string bad = detail::check_xdb(part, family); !bad.empty())
        throw GeoError("下载的文件不是有效的 xdb（" + bad + "）");
}

void record_install(const std::filesystem::path& data_dir, XdbFamily family, XdbMeta::Install install) {
    // Loading, changing one family and saving keeps the other family's entry as it was.
    XdbMeta meta = _load_meta(data_dir);
    meta.set_install(family, install);
    _save_meta(data_dir, meta);
}

}  // namespace

std::filesystem::path download_xdb(const std::filesystem::path& data_dir, XdbFamily family,
                                   const ProgressCallback& progress, const CancelCheck& canceled,
                                   const DownloadOptions& options) {
    const std::vector<XdbMirror>& mirrors = options.mirrors.empty() ? XDB_MIRRORS : options.mirrors;
    const std::shared_ptr<HttpClient> http = options.http ? options.http : make_curl_client();
    const auto clock = options.clock ? options.clock : std::function<std::int64_t()>(now_seconds);

    const std::string name = family_file_name(family);
    // The directory must exist before the lock file can be opened in it. The lock is held until
    // this function returns, across every mirror.
    std::filesystem::create_directories(data_dir);
    const UpdateLock lock(data_dir);
    const std::filesystem::path target = data_dir / name;
    // The target and the metadata file are checked before anything is written, so neither a FIFO
    // nor a directory under those names is opened.
    for (const std::filesystem::path& file : {target, data_dir / META_NAME})
        if (const std::string bad = not_regular(file); !bad.empty()) throw GeoError(bad);
    std::filesystem::path part = target;
    part += ".part";
    std::string last_error;

    // Mirrors are tried in order, and the first whose file passes verification wins.
    for (const XdbMirror& mirror : mirrors) {
        // In messages a mirror named by its address template shows the address it asks.
        const std::string label = mirror_url(mirror.label, name);
        try {
            if (progress) progress(0, 0, fill("正在连接 %s …", label));
            const std::int64_t received =
                fetch_to_part(*http, mirror_url(mirror.url_template, name), part, label, options, progress, canceled);
            verify_download(part, received, family);
            // The file is verified before the rename, so the target is only ever replaced by a
            // file that passed. A failed rename is caught below like any other error, and the next
            // mirror is tried.
            std::filesystem::rename(part, target);
            record_install(data_dir, family, {clock(), mirror.label, received});
            if (progress) progress(received, received, "下载完成（" + label + "）");
            return target;
        } catch (const Canceled&) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            throw;
        } catch (const std::exception& e) {
            last_error = label + ": " + e.what();
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
        }
    }
    throw GeoError("所有镜像均下载失败，最后一个错误：" + last_error);
}

namespace {

// A small JSON file of the data directory, or an empty object.
nlohmann::ordered_json load_small_json(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return nlohmann::ordered_json::object();
        std::ifstream in(path, std::ios::binary);
        if (!in) return nlohmann::ordered_json::object();
        // At most one byte more than META_MAX_BYTES is read. A larger file therefore arrives one
        // byte too long, and parse_small_json refuses it without the rest being read.
        std::string text(META_MAX_BYTES + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        return detail::parse_small_json(text);
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

}  // namespace

XdbMeta _load_meta(const std::filesystem::path& data_dir) {
    XdbMeta meta;
    meta.doc_->json = load_small_json(data_dir / META_NAME);
    return meta;
}

std::vector<std::string> load_mirror_setting(const std::filesystem::path& data_dir) {
    const nlohmann::ordered_json doc = load_small_json(data_dir / SETTINGS_NAME);
    std::vector<std::string> out;
    const auto it = doc.find("mirrors");
    if (it == doc.end() || !it->is_array()) return out;
    // Only non-empty text items are kept. Any other item is skipped, and a missing or non-array
    // "mirrors" gives no mirrors.
    for (const auto& item : *it)
        if (item.is_string() && !item.get<std::string>().empty()) out.push_back(item.get<std::string>());
    return out;
}

bool load_flag_setting(const std::filesystem::path& data_dir, const std::string& key) {
    const nlohmann::ordered_json doc = load_small_json(data_dir / SETTINGS_NAME);
    const auto it = doc.find(key);
    // Only a JSON true counts; a missing key, a string "true" or a number all give false.
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

void _save_meta(const std::filesystem::path& data_dir, const XdbMeta& meta) {
    try {
        const std::filesystem::path path = data_dir / META_NAME;
        if (!not_regular(path).empty()) return;  // never opened: a FIFO would block
        // Written beside it and moved into place: a reader sees the old text or the new.
        std::filesystem::path temp = path;
        temp += ".tmp";
        // Removing a missing temporary file is not an error. Any other failure throws and ends the
        // save silently, as does everything in this block.
        std::filesystem::remove(temp);
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << meta.text();
            out.close();
            // close() flushes, so a failed write, such as a full disk, surfaces here, before the
            // rename could put a cut-short file in place.
            if (!out) throw std::runtime_error("write");
        }
        std::filesystem::rename(temp, path);
    } catch (...) {
        // a metadata file that cannot be written never fails the download
    }
}

}  // namespace orvenlix
