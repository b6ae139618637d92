// Seams of the database download for its tests and the fuzz harness: the JSON document
// behind XdbMeta, the small-JSON reader and the check of a downloaded file. Not part of the
// download's interface. Any thread; nothing here throws (std::bad_alloc aside).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_geo/xdb_download.h"

namespace orvenlix {

struct XdbMeta::Document {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();  // always an object
};

// The document of `meta`, for reading members this program does not know.
const XdbMeta::Document& meta_document(const XdbMeta& meta) noexcept;
inline const nlohmann::ordered_json& meta_json(const XdbMeta& meta) noexcept { return meta_document(meta).json; }

namespace detail {
// The metadata / settings text as a JSON object; empty when larger than 1 MiB, nested
// deeper than JSON_MAX_DEPTH, not JSON or not an object.
nlohmann::ordered_json parse_small_json(std::string_view text) noexcept;
// Why the file at `path` is not a usable database of `family`: header, index bounds, and a
// few lookups that must find clean region texts. Empty when it is usable.
std::string check_xdb(const std::filesystem::path& path, XdbFamily family);
// Where a database whose first 256 bytes are `header` ends (the end of its segment index),
// or -1 when the header gives no usable end.
std::int64_t xdb_end(std::string_view header) noexcept;
}  // namespace detail

}  // namespace orvenlix
