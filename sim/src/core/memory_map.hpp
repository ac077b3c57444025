// The K60N512's memories as the core sees them, and the addresses the machine
// reserves for itself.
#pragma once

#include <cstdint>

namespace k60sim::core {

struct Range {
    std::uint32_t base;
    std::uint32_t size;

    constexpr std::uint32_t end() const { return base + size; } // one past the last byte
    constexpr bool contains(std::uint32_t address) const { return address - base < size; }
    // [address, address + length) lies inside.
    constexpr bool holds(std::uint32_t address, std::uint64_t length) const {
        return contains(address) && length <= std::uint64_t{end()} - address;
    }
};

// 512 KB of program flash: read and execute; a store by the core is a bus fault.
constexpr Range program_flash{0x00000000, 512 * 1024};
// 128 KB of SRAM (SRAM_L below 0x20000000, SRAM_U from it), one contiguous range.
constexpr Range sram{0x1FFF0000, 128 * 1024};
// Its upper half, the part that the SRAM's bit-band alias reaches.
constexpr Range sram_upper{0x20000000, 64 * 1024};

// Erased flash reads as ones.
constexpr std::uint8_t erased_flash_byte = 0xFF;

// A branch to an address at or above this one is an exception return (EXC_RETURN)
// in handler mode; Unicorn stops at it without fetching.
constexpr std::uint32_t magic_return_base = 0xFF000000;
// The return address that Machine::call() gives a called function (its bit 0
// set in LR); the function's return lands here and ends the call.
constexpr std::uint32_t call_return_address = 0xFF000000;

} // namespace k60sim::core
