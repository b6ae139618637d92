#include "xdb_download.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "offline_geo.h"

namespace orvenlix {

namespace {

std::int64_t _now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string _fill(std::string_view pattern, std::string_view value) {
    const auto at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out;
    out.reserve(pattern.size() + value.size());
    out.append(pattern.substr(0, at)).append(value).append(pattern.substr(at + 2));
    return out;
}

std::string _mirror_url(const std::string& tmpl, const std::string& name) {
    std::string url = tmpl;
    for (std::size_t at; (at = url.find("{name}")) != std::string::npos;) url.replace(at, 6, name);
    return url;
}

// The temporary file, closed on every way out.
class _PartFile {
public:
    explicit _PartFile(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    ~_PartFile() { close(); }
    _PartFile(const _PartFile&) = delete;
    _PartFile& operator=(const _PartFile&) = delete;

    void write(const char* data, std::size_t n) {
        if (std::fwrite(data, 1, n, f_) != n) throw std::system_error(errno, std::generic_category(), "write");
    }
    void close_checked() {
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

}  // namespace

std::filesystem::path download_xdb(const std::filesystem::path& data_dir, const std::string& which,
                                   const ProgressCallback& progress, const CancelCheck& canceled,
                                   const DownloadOptions& options) {
    const auto report = [&](std::int64_t done, std::int64_t total, const std::string& text) {
        if (progress) progress(done, total, text);
    };
    const auto check_cancel = [&] {
        if (canceled && canceled()) throw Canceled();
    };
    const std::vector<XdbMirror>& mirrors = options.mirrors.empty() ? XDB_MIRRORS : options.mirrors;
    const std::shared_ptr<HttpClient> http = options.http ? options.http : make_curl_client();
    const auto clock = options.clock ? options.clock : std::function<std::int64_t()>(_now_seconds);

    const std::string name = which == "v4" ? XDB_V4_NAME : XDB_V6_NAME;
    std::filesystem::create_directories(data_dir);
    const std::filesystem::path target = data_dir / name;
    std::filesystem::path part = target;
    part += ".part";
    std::string last_error;

    for (const XdbMirror& mirror : mirrors) {
        const std::string url = _mirror_url(mirror.url_template, name);
        try {
            report(0, 0, _fill("正在连接 %s …", mirror.label));
            std::int64_t expected = 0;
            std::int64_t received = 0;
            std::unique_ptr<_PartFile> file;
            std::string block;
            block.reserve(DOWNLOAD_BLOCK);
            const std::string downloading = _fill("从 %s 下载中…", mirror.label);
            const auto flush = [&] {
                file->write(block.data(), block.size());
                received += static_cast<std::int64_t>(block.size());
                block.clear();
                report(received, expected, downloading);
                check_cancel();  // before the next block is read
            };
            http->get(
                url, {{"User-Agent", DOWNLOAD_USER_AGENT}}, std::chrono::seconds(DOWNLOAD_TIMEOUT_S),
                [&](int status, const HttpHeaders& headers) {
                    if (status < 200 || status >= 300) throw HttpError("HTTP " + std::to_string(status));
                    const std::string length = find_header(headers, "Content-Length").value_or("");
                    if (!length.empty()) {
                        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), expected);
                        if (ec != std::errc() || end != length.data() + length.size() || expected < 0)
                            throw HttpError("Content-Length 不是整数：" + length);
                    }
                    file = std::make_unique<_PartFile>(part);
                    check_cancel();  // before the first block is read
                },
                [&](std::string_view bytes) {
                    while (!bytes.empty()) {
                        const std::size_t take = std::min(bytes.size(), DOWNLOAD_BLOCK - block.size());
                        block.append(bytes.substr(0, take));
                        bytes.remove_prefix(take);
                        if (block.size() == DOWNLOAD_BLOCK) flush();
                    }
                });
            if (!file) throw HttpError("no response");
            if (!block.empty()) flush();
            file->close_checked();

            if (received < XDB_MIN_BYTES)
                throw GeoError("文件过小（" + std::to_string(received) + " 字节），可能不是有效的 xdb");
            std::filesystem::rename(part, target);

            nlohmann::ordered_json meta = _load_meta(data_dir);
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["downloaded_at"] = clock();
            entry["source"] = mirror.label;
            entry["size"] = received;
            meta[which] = std::move(entry);
            _save_meta(data_dir, meta);

            report(received, received, "下载完成（" + mirror.label + "）");
            return target;
        } catch (const Canceled&) {
            throw;
        } catch (const std::exception& e) {
            last_error = mirror.label + ": " + e.what();
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
        }
    }
    throw GeoError("所有镜像均下载失败，最后一个错误：" + last_error);
}

nlohmann::ordered_json _load_meta(const std::filesystem::path& data_dir) {
    try {
        const std::filesystem::path path = data_dir / META_NAME;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return nlohmann::ordered_json::object();
        std::ifstream in(path, std::ios::binary);
        if (!in) return nlohmann::ordered_json::object();
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return nlohmann::ordered_json::object();
        return doc;
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

void _save_meta(const std::filesystem::path& data_dir, const nlohmann::ordered_json& meta) {
    try {
        const std::string text = meta.dump(2, ' ', false);
        std::ofstream out(data_dir / META_NAME, std::ios::binary | std::ios::trunc);
        out << text;
    } catch (...) {
        // a metadata file that cannot be written never fails the download
    }
}

}  // namespace orvenlix
