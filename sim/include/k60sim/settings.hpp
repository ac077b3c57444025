// What a user or a test may set about the simulated chip before it boots.
#pragma once

#include "k60sim/types.hpp"

#include <cstddef>
#include <cstdint>

namespace k60sim {

struct ChipSettings {
    // Reset status registers of the first boot (a power-on reset by default).
    std::uint8_t srsh = 0x00;
    std::uint8_t srsl = 0x80;

    // Identification registers: K60, 144-pin package, silicon revision 1.
    std::uint32_t sdid = 0x0000104A;
    // SIM_FCFG1: program-flash size code 0x0C (512 KB) in the top byte.
    std::uint32_t fcfg1 = 0x0C000000;
    // SIM_SOPT1: RAM size code 9 (128 KB) in bits 15:12.
    std::uint32_t sopt1 = 0x00009000;

    // The board's external reference clock on EXTAL.
    bool reference_present = true;
    std::uint64_t reference_hz = 50'000'000;

    // PLL model: time from a valid configuration to LOCK, and a fault setting
    // under which the PLL never locks.
    Picoseconds pll_lock_time = microseconds(100);
    bool pll_never_locks = false;

    // The time-stamped histories (each pin's changes, each UART's characters
    // either way, the FlexTimers' segments, the clock outputs' changes) keep
    // every entry until one holds twice this many, then forget their oldest
    // (but none that Machine::keep_history_from still needs): a long run's
    // memory stays bounded, and the last `history_limit` entries of each are
    // always there (pin_edges and uart_chars reach back that far). 2^19: about
    // a million edges of a pin, 16-25 MB, before the first is forgotten.
    // 0 keeps the whole run. Whole-run figures (the summary, console()) do not
    // depend on it.
    std::size_t history_limit = std::size_t{1} << 19;
};

} // namespace k60sim
