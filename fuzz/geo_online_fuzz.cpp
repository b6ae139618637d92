// Fuzz harness of the online answer parser: arbitrary bytes as the body of an answer to a
// batch of three addresses. The parser may only return records or throw GeoError; every
// record is filed under a non-empty address and carries "online" or "online-fail".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app_geo/online_geo.h"
#include "app_geo/online_geo_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> asked = {"1.1.1.1", "2001:db8::1", "8.8.8.8"};
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const orvenlix::GeoMap got = orvenlix::detail::parse_batch_answer(body, asked);
        for (const auto& [ip, info] : got) {
            if (ip.empty()) std::abort();
            if (info.source != "online" && info.source != "online-fail") std::abort();
            if (info.source == "online-fail" && !info.country.empty()) std::abort();
        }
    } catch (const orvenlix::GeoError&) {
        // a failed attempt
    }
    return 0;
}
