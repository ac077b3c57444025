// PORTA-PORTE, the pin control and interrupt blocks.
//   base, size  0x40049000 + 0x1000 * port, a 4 KB slot each (registers
//               0x00-0xCB, 32-bit)
//   interrupts  IRQ 87 + port (87 PORTA ... 91 PORTE): an ISF with an interrupt IRQC
//   clocks      the bus clock or the 1 kHz LPO (the digital filter, DFCR CS);
//               gates SIM_SCGC5 bits 9-13
//   pins        the port's 32 pins: their function (MUX), pull and input edges
//
// Modelled: PCR0-PCR31 with their reset values (the JTAG pins of port A come
// out of reset on their debug function), MUX (the function on each pin), PE and
// PS (the pull, which PortPins applies to an undriven pin), LK (locks bits 15-0
// until reset) and ISF write-1-to-clear; GPCLR/GPCHR writing the low half of
// many PCRs at once; ISFR write-1-to-clear; IRQC on the pin's input: ISF sets
// on a rising, falling or either edge, or while the input is low or high, and
// the port's interrupt line is high while a pin with an interrupt IRQC (8-12)
// has ISF set; the digital filter: DFER enables it per pin, DFCR CS picks the
// bus clock or the 1 kHz LPO, and an input change passes only once it has held
// for DFWR FILT + 1 filter clocks (shorter pulses are absorbed). Not modelled:
// DMA requests (IRQC 1-3 set ISF, no request is made; reported), and the
// electrical settings SRE, PFE, ODE and DSE (stored only).
#pragma once

#include "chip/models/block.hpp"
#include "chip/port_pins.hpp"

#include <array>
#include <optional>

namespace k60sim::models {

class Port final : public Block {
  public:
    static constexpr std::uint32_t gpclr = 0x80, gpchr = 0x84, isfr = 0xA0, dfer = 0xC0,
                                   dfcr = 0xC4, dfwr = 0xC8;
    static constexpr std::uint32_t pcr(unsigned pin) { return 4 * pin; }
    static constexpr unsigned pins = 32;

    static constexpr Field ps = bit(0), pe = bit(1);
    static constexpr Field mux{8, 3};
    static constexpr Field lk = bit(15);
    static constexpr Field irqc{16, 4};
    static constexpr Field isf = bit(24);
    static constexpr Field cs = bit(0); // DFCR
    static constexpr Field filt{0, 5};  // DFWR
    static constexpr unsigned gpio = 1; // MUX of the GPIO function
    static constexpr std::uint64_t lpo_hz = 1000;

    // `letter`: 'A' to 'E'. The digital filter may run from the bus clock;
    // `port_pins` says whether the board will still change a pin of the port.
    Port(ModelHost& host, char letter, const Clocks& clocks, const PortPins& port_pins);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override; // PCRn, ISFR
    // A poll of ISFR or a PCR can never end when no filtered change is on its
    // way and the board will change none of the port's pins any more.
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // The pins in `changed` took the input levels `levels` (a bit per pin) at
    // `at`; the port was brought up to `at` first.
    void inputs_changed(std::uint32_t changed, std::uint32_t levels, Picoseconds at);

    unsigned pin_function(unsigned pin) const;
    std::uint32_t control(unsigned pin) const { return stored(pcr(pin)); }
    char letter() const { return letter_; }

  private:
    void write_pcr(unsigned pin, std::uint32_t value, std::uint32_t lanes);
    void filter_output(unsigned pin, bool level);
    void refresh_level_flags();
    void refresh_line();
    std::optional<Picoseconds> filter_delay() const;
    void filters_written(std::uint32_t enabled_before);

    char letter_;
    const Clocks& clocks_;
    const PortPins& pins_;
    std::uint32_t raw_ = 0;      // the inputs as the pins give them
    std::uint32_t filtered_ = 0; // after the digital filter: what IRQC sees
    std::array<std::optional<Picoseconds>, pins> pass_at_{}; // a change held long enough
    bool line_ = false;
};

} // namespace k60sim::models
