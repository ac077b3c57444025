// Core clock cycles counted from simulated time, for the models whose counters
// run on the core clock (SysTick, the DWT's cycle counter).
#pragma once

#include "chip/timing.hpp"
#include "k60sim/types.hpp"

#include <cstdint>

namespace k60sim {

// The core's cycles last 10^12 / f picoseconds rounded to whole picoseconds
// (core/cycle_clock.hpp): an instruction boundary k cycles after another lies
// within a picosecond of the exact k / f. Counting with this slack makes a
// counter agree with the instructions executed.
constexpr Picoseconds core_cycle_slack = 2;

// Whole cycles of `hz` from `from` to `to` (0 if `to` is not later).
constexpr std::uint64_t core_cycles_between(Picoseconds from, Picoseconds to, std::uint64_t hz) {
    if (to <= from) {
        return 0;
    }
    return static_cast<std::uint64_t>(static_cast<Wide>(to - from + core_cycle_slack) * hz /
                                      picoseconds_per_second);
}

} // namespace k60sim
