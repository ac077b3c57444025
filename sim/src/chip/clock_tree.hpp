// The system clocks that SIM_CLKDIV1 divides out of the clock generator's
// output, and the chip's limits on them.
#pragma once

#include "k60sim/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace k60sim {

Clocks divide_clocks(std::uint64_t mcgout_hz, std::uint32_t clkdiv1);

// One line for each clock above its limit (core 100 MHz, bus 50 MHz, FlexBus
// 50 MHz, flash 25 MHz), naming the clock, its rate and the divider behind it.
std::vector<std::string> clock_limit_breaches(const Clocks& clocks, std::uint32_t clkdiv1);

// "20.971520 MHz": a rate in MHz for messages.
std::string megahertz(std::uint64_t hz);

} // namespace k60sim
