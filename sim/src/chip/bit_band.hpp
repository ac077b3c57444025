// ARMv7-M's bit-banding, which the K60 implements for the SRAM and the
// peripheral space: word 4 * n of an alias region is bit n % 8 of byte n / 8 of
// the region it aliases. Bits [1:0] of an alias address are ignored.
#pragma once

#include <cstdint>

namespace k60sim {

struct BitBandRegion {
    std::uint32_t alias_base;
    std::uint32_t alias_size;
    std::uint32_t target_base;

    struct Bit {
        std::uint32_t byte; // the address of the byte that holds it
        unsigned bit;       // within that byte
    };

    constexpr bool contains(std::uint32_t alias) const { return alias - alias_base < alias_size; }
    constexpr Bit bit_of(std::uint32_t alias) const {
        const std::uint32_t offset = alias - alias_base;
        return {target_base + offset / 32, (offset / 4) % 8};
    }
    // The alias word of bit `bit` (0-7) of the byte at `byte`.
    constexpr std::uint32_t alias_of(std::uint32_t byte, unsigned bit) const {
        return alias_base + 32 * (byte - target_base) + 4 * bit;
    }
};

// Bit 0 of an alias write's value sets or clears the bit; the others are ignored.
constexpr std::uint32_t with_bit(std::uint32_t word, unsigned bit, std::uint32_t alias_value) {
    const std::uint32_t mask = 1u << bit;
    return (alias_value & 1) != 0 ? word | mask : word & ~mask;
}

// 0x42000000-0x43FFFFFF: the whole peripheral space 0x40000000-0x400FFFFF.
constexpr BitBandRegion peripheral_bit_band{0x42000000, 0x02000000, 0x40000000};
// 0x22000000-0x23FFFFFF: 0x20000000-0x200FFFFF, of which the chip has SRAM_U
// (0x20000000-0x2000FFFF, aliased by 0x22000000-0x221FFFFF) only.
constexpr BitBandRegion sram_bit_band{0x22000000, 0x02000000, 0x20000000};

} // namespace k60sim
