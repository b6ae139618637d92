// How far an analysis has come, as numbers: the phase it is in and done of total within
// that phase. The front ends word it (the console's reading line, the window's progress
// texts); the core never makes a progress text of it.
// Plain data; any thread. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvenlix {

// The phases of a run, in the order they come. Locating is skipped by a run without
// locations.
enum class RunPhase : std::uint8_t { reading, locating, aggregating };
inline constexpr int RUN_PHASES = 3;

struct RunProgress {
    RunPhase phase = RunPhase::reading;
    // reading: bytes of the inputs as stored; locating: distinct source addresses;
    // aggregating: records.
    std::int64_t done = 0;
    std::int64_t total = 0;  // 0: not known (standard input)
    std::size_t input = 0;   // reading: the index of the input being read
};

// Called on the thread that runs the analysis; what it throws (Canceled) stops the run.
using RunProgressCallback = std::function<void(const RunProgress&)>;

}  // namespace orvenlix
