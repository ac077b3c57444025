// Values in hexadecimal as the simulator's messages show them.
#pragma once

#include <cstdint>
#include <string>

namespace k60sim {

// "0x" and `digits` upper-case digits at least: hex(0x41A, 4) is "0x041A".
std::string hex(std::uint64_t value, unsigned digits);
// An address or a word: "0x0000041A".
std::string hex32(std::uint32_t value);
// A register value in as many digits as its width: "0x04", "0xC520", "0x01130000".
std::string hex_value(std::uint32_t value, unsigned width_bytes);

} // namespace k60sim
