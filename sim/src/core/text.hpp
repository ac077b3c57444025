// Formatting of the machine's messages: addresses, register values, times.
#pragma once

#include "k60sim/types.hpp"

#include <cstdint>
#include <string>

namespace k60sim::core {

// "0x0000041A"
std::string hex32(std::uint32_t value);
// A register value in as many digits as its width: "0x04", "0xC520", "0x01130000".
std::string hex_value(std::uint32_t value, unsigned width_bytes);
// "812.345 us", "10.843 ms", "1.000 s": three decimals in the largest unit that
// keeps the number at 1 or above (ps, ns, us, ms, s).
std::string format_time(Picoseconds time);
// Exact, in microseconds with six decimals: "10843.210123 us".
std::string format_time_exact(Picoseconds time);

} // namespace k60sim::core
