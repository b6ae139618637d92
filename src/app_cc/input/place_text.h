// The text of one field of a source's place as every output writes it: "未知" for a place
// that is not known or a field it leaves empty, nothing at all before places were looked
// up. Pure; any thread; throws nothing.
#pragma once

#include <string>
#include <string_view>

#include "app_geo/geo_types.h"

namespace orvenlix {

inline constexpr std::string_view UNKNOWN_PLACE = "未知";

// `located`: places were looked up (or the run settled that it has none); `g`: the place
// found, or null.
inline std::string_view place_text(bool located, const GeoInfo* g, const std::string GeoInfo::*field) noexcept {
    if (!located) return {};
    if (!g) return UNKNOWN_PLACE;
    const std::string& v = g->*field;
    return v.empty() ? UNKNOWN_PLACE : std::string_view(v);
}

}  // namespace orvenlix
