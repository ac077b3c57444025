// Exact arithmetic between picoseconds and clock ticks. A clock of `hz` that
// starts at time `origin` has its tick k (k >= 1) at origin + floor(k * 1e12 / hz).
#pragma once

#include "k60sim/types.hpp"

#include <cstdint>

namespace k60sim {

// Products of ticks and picoseconds per second overflow 64 bits.
__extension__ using Wide = unsigned __int128;

} // namespace k60sim

namespace k60sim::timing {

// Time of tick `k` of a clock of `hz` started at `origin`.
inline Picoseconds tick_time(Picoseconds origin, std::uint64_t hz, std::uint64_t k) {
    return origin + static_cast<Picoseconds>(static_cast<Wide>(k) * picoseconds_per_second / hz);
}

// Number of ticks of a clock of `hz` started at `origin` that happened at or before `t`.
inline std::uint64_t ticks_until(Picoseconds origin, std::uint64_t hz, Picoseconds t) {
    if (hz == 0 || t < origin) {
        return 0;
    }
    // tick k is at or before t  <=>  k * 1e12 < (t - origin + 1) * hz
    const Wide limit = static_cast<Wide>(t - origin + 1) * hz;
    return static_cast<std::uint64_t>((limit - 1) / picoseconds_per_second);
}

// First tick index >= 1 whose time is at or after `t`.
inline std::uint64_t first_tick_from(Picoseconds origin, std::uint64_t hz, Picoseconds t) {
    if (t <= origin) {
        return 1;
    }
    return ticks_until(origin, hz, t - 1) + 1;
}

// Duration of `cycles` cycles of a clock of `hz`, rounded up to whole picoseconds.
inline Picoseconds cycles_to_time(std::uint64_t cycles, std::uint64_t hz) {
    const Wide total = static_cast<Wide>(cycles) * picoseconds_per_second;
    return static_cast<Picoseconds>((total + hz - 1) / hz);
}

} // namespace k60sim::timing
