// GPIOA-GPIOE, the general-purpose input/output registers.
//   base, size  0x400FF000 + 0x40 * port, 0x40 bytes each (registers
//               0x00-0x17, 32-bit)
//   interrupts  none (pin interrupts are the PORT's)
//   clocks      none; no gate
//   pins        the port's 32 pins: output levels and directions, input levels
//
// Modelled: PDOR, with PSOR, PCOR and PTOR setting, clearing and toggling its
// bits (those three read 0), PDDR, and PDIR reading the level of each pin whose
// input buffer is on (PORT MUX other than 0; pins configured as analog read 0).
// A pin is driven from PDOR where PDDR makes it an output and its PORT MUX
// selects GPIO (ALT1). GPIO has no clock gate.
#pragma once

#include "chip/models/block.hpp"
#include "chip/port_pins.hpp"

namespace k60sim::models {

class Gpio final : public Block {
  public:
    static constexpr std::uint32_t pdor = 0x00, psor = 0x04, pcor = 0x08, ptor = 0x0C, pdir = 0x10,
                                   pddr = 0x14;

    // `letter`: 'A' to 'E'; PDIR reads that port's pins from `pins`.
    Gpio(ModelHost& host, char letter, const PortPins& pins);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    // Every register: PDIR changes only at a write or at one of the board's times.
    bool read_is_steady(std::uint32_t) const override { return true; }
    // A poll of PDIR can never end when no change of the port's pins from
    // outside (a button) is still to come.
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    std::uint32_t output_data() const { return stored(pdor); }
    std::uint32_t directions() const { return stored(pddr); }

  private:
    unsigned port_;
    const PortPins& pins_;
};

} // namespace k60sim::models
