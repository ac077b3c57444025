// LLWU, the low-leakage wake-up unit.
//   base, size  0x4007C000, a 4 KB slot (registers 0x0-0x8, 8-bit)
//   interrupts  none (its wake-up interrupt is never raised)
//   clocks      none; gate SIM_SCGC4 bit 28
//   pins        none (the wake-up pins are not modelled)
//
// Modelled: CS with ACKISO (bit 7) write-1-to-clear, and the wake-up flags
// F1-F3 write-1-to-clear. Not modelled: low-leakage modes and wake-up sources
// (the chip never enters them, so ACKISO and the flags stay 0 after a reset).
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Llwu final : public Block {
  public:
    static constexpr std::uint32_t pe1 = 0, pe2 = 1, pe3 = 2, pe4 = 3, me = 4, f1 = 5, f2 = 6,
                                   f3 = 7, cs = 8;
    static constexpr Field ackiso = bit(7);

    explicit Llwu(ModelHost& host);
};

} // namespace k60sim::models
