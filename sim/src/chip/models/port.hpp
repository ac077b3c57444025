// PORTA-PORTE, the pin control and interrupt blocks (32-bit registers).
// Modelled: PCR0-PCR31 with their reset values (the JTAG pins of port A come
// out of reset on their debug function), MUX (the function on each pin), LK
// (locks bits 15-0 until reset) and ISF write-1-to-clear; GPCLR/GPCHR writing
// the low half of many PCRs at once; ISFR write-1-to-clear. Not modelled: pin
// inputs, so no interrupt flag ever sets; pull, drive and filter settings are
// stored only, and IRQC other than 0 is reported as unimplemented.
#pragma once

#include "chip/models/block.hpp"

namespace k60sim::models {

class Port final : public Block {
  public:
    static constexpr std::uint32_t gpclr = 0x80, gpchr = 0x84, isfr = 0xA0;
    static constexpr std::uint32_t pcr(unsigned pin) { return 4 * pin; }
    static constexpr unsigned pins = 32;

    static constexpr Field mux{8, 3};
    static constexpr Field lk = bit(15);
    static constexpr Field irqc{16, 4};
    static constexpr Field isf = bit(24);

    // `letter`: 'A' to 'E'.
    Port(ModelHost& host, char letter);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

    unsigned pin_function(unsigned pin) const;
    char letter() const { return letter_; }

  private:
    void write_pcr(unsigned pin, std::uint32_t value, std::uint32_t lanes);

    char letter_;
};

} // namespace k60sim::models
