// SCnSCB, the system control registers outside the SCB.
//   base, size  0xE000E000, 0x10 bytes (registers 0x4-0xB, 32-bit)
//   interrupts  none
//   clocks      none
//   pins        none
//
// ICTR, read only, INTLINESNUM 2 (up to 96 interrupt lines: the K60 wires 95);
// ACTLR, stored only (DISFOLD, DISDEFWBUF, DISMCYCINT change nothing in this
// model).
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class ScnScb final : public Block {
  public:
    static constexpr std::uint32_t ictr = 0x04, actlr = 0x08;

    explicit ScnScb(ModelHost& host);
};

} // namespace k60sim::models
