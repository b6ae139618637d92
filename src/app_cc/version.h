// The version both programs print (--version, the window's title and about box): the
// project's version as CMake knows it, the one the package carries too.
// Constant data; any thread; nothing throws.
#pragma once

namespace orvenlix {

inline constexpr const char* ORVENLIX_VERSION = ORVENLIX_VERSION_TEXT;

}  // namespace orvenlix
