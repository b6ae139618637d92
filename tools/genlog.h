// A deterministic generator of realistic block logs for benchmarks, load tests and the
// orvenlix-genlog tool. Pure function of its arguments; any thread; nothing throws but
// what the sink throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace orvenlix::tools {

// Calls sink once per line (ending in LF), `lines` times.
void generate_log(std::uint64_t lines, std::uint64_t seed, const std::function<void(std::string_view)>& sink);

}  // namespace orvenlix::tools
