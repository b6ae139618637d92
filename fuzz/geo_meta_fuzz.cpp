// Fuzz harness of the metadata / settings reader: arbitrary bytes read as the text of
// ip2region_meta.json. The reader must give a JSON object (empty for anything it refuses)
// and never crash or exhaust the stack; the object must write back as the download does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_geo/xdb_download_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::ordered_json meta = orvenlix::detail::parse_small_json(text);
    if (!meta.is_object()) std::abort();
    try {
        const std::string written = meta.dump(2, ' ', false);
        if (orvenlix::detail::parse_small_json(written) != meta) std::abort();
    } catch (const nlohmann::json::type_error&) {
        // text that is not UTF-8 cannot be written back; the writer ignores that failure
    }
    return 0;
}
