// UART0-UART5 (8-bit registers, the 32-byte UART_MemMap layout).
// Modelled: the transmitter as the chip builds it, a data register in front of
// a shift register. A write of D fills the data register (TDRE and TC clear);
// the byte moves into the shift register as soon as that is free and TE is
// set, which empties the data register (TDRE sets); each character then holds
// the line for 10 bit times (start, 8 data bits, stop) at the rate in force
// when it entered: bit time = 16 * (SBR + BRFA/32) / module clock, the module
// clock being the core clock for UART0/UART1 and the bus clock for the others.
// TC sets when the shift register empties with the data register empty.
// Setting TE queues an idle character first, as the chip does. SBR takes
// BDH's buffered half when BDL is written. Every character is captured with
// its start and end. Not modelled: the receiver (RDRF never sets; D reads 0),
// FIFOs, parity and 9-bit frames, break, interrupts and DMA, modem, infrared
// and ISO 7816 (stored only; enabling them is reported as unimplemented).
#pragma once

#include "chip/models/block.hpp"

#include <optional>
#include <vector>

namespace k60sim::models {

class Uart final : public Block {
  public:
    static constexpr std::uint32_t bdh = 0, bdl = 1, c1 = 2, c2 = 3, s1 = 4, s2 = 5, c3 = 6, d = 7,
                                   ma1 = 8, ma2 = 9, c4 = 10, c5 = 11, ed = 12, modem = 13, ir = 14,
                                   pfifo = 16, cfifo = 17, sfifo = 18, twfifo = 19, tcfifo = 20,
                                   rwfifo = 21, rcfifo = 22, c7816 = 24, ie7816 = 25, is7816 = 26,
                                   wp7816 = 27, wn7816 = 28, wf7816 = 29, et7816 = 30, tl7816 = 31;

    static constexpr Field sbr_high{0, 5}; // BDH
    static constexpr Field tie = bit(7), tcie = bit(6), rie = bit(5), ilie = bit(4), te = bit(3),
                           re = bit(2), sbk = bit(0);    // C2
    static constexpr Field tdre = bit(7), tc = bit(6);   // S1
    static constexpr Field txinv = bit(4);               // C3
    static constexpr Field m10 = bit(5), brfa{0, 5};     // C4
    static constexpr Field txfe = bit(7), rxfe = bit(3); // PFIFO
    static constexpr Field txempt = bit(7);              // SFIFO
    static constexpr Field iso_7816e = bit(0);           // C7816

    static constexpr unsigned bits_per_character = 10;

    // `number`: 0-5. UART0 and UART1 run from the core clock, the rest from the bus clock.
    Uart(ModelHost& host, unsigned number, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override;
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    const std::vector<UartChar>& characters() const { return characters_; }
    // The rate now: module clock / (16 * (SBR + BRFA/32)); 0 with TE or SBR 0.
    double baud() const;
    // The level of the transmit line over [from, to): idle high, characters as sent.
    std::vector<PinEdge> line_edges(Picoseconds from, Picoseconds to) const;

  private:
    std::uint64_t module_hz() const;
    std::uint32_t divisor_32nds() const; // 32 * SBR + BRFA
    std::optional<Picoseconds> character_time() const;
    void start_next(Picoseconds at);
    void update_status();
    void report_unmodelled(std::uint32_t offset);

    unsigned number_;
    const Clocks& clocks_;
    std::uint32_t sbr_ = 0;
    std::optional<std::uint8_t> data_; // the data register, while full
    // While the shift register is busy (a character, or the idle character that
    // setting TE sends): when it is free again.
    std::optional<Picoseconds> shift_free_at_;
    std::vector<UartChar> characters_;
};

} // namespace k60sim::models
