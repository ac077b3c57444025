// OSC, the system oscillator's control.
//   base, size  0x40065000, a 4 KB slot (one 8-bit register, 0x0)
//   interrupts  none
//   clocks      the board's reference on EXTAL, given on as OSCERCLK; no gate
//   pins        none (EXTAL is the board's)
//
// Modelled: OSC_CR with its reset value 0; ERCLKEN gates OSCERCLK, the board's
// reference on EXTAL (the tower board feeds a 50 MHz clock there, so the
// oscillator passes it on). Stored only: EREFSTEN (OSCERCLK in stop mode: the
// core never enters stop here) and the load capacitors SC2P-SC16P (no crystal
// is driven).
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Osc final : public Block {
  public:
    static constexpr std::uint32_t cr = 0x0;
    static constexpr Field erclken = bit(7), erefsten = bit(5), sc2p = bit(3), sc4p = bit(2),
                           sc8p = bit(1), sc16p = bit(0);

    explicit Osc(ModelHost& host);

    bool external_clock_enabled() const { return erclken.in(stored(cr)); }
};

} // namespace k60sim::models
