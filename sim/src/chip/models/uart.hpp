// UART0-UART5, the serial ports.
//   base, size  0x4006A000, 0x4006B000, 0x4006C000, 0x4006D000, 0x400EA000,
//               0x400EB000, a 4 KB slot each (registers 0x00-0x1F, 8-bit)
//   interrupts  IRQ 45 + 2n (status) and 46 + 2n (error) for UARTn
//   clocks      the core clock (UART0, UART1), the bus clock (UART2-UART5);
//               gates SIM_SCGC4 bits 10-13, SIM_SCGC1 bits 10-11
//   pins        UART3's transmit line on PTC17 and receive line on PTC16 (MUX
//               3); the others' lines are kept but not drawn on pins
//
// Transmitter: a buffer in front of a shift register. The buffer holds one
// byte, or 8 in UART0/UART1 with PFIFO TXFE; a write of D puts a byte in it;
// the byte moves into the shift register as soon as that is free and TE is
// set; each character then holds the line for 10 bit times (start, 8 data
// bits, stop) at the rate in force when it entered: bit time = 16 * (SBR +
// BRFA/32) / module clock, the module clock being the core clock for
// UART0/UART1 and the bus clock for the others. TDRE is set while the buffer
// holds no more than TWFIFO TXWATER bytes (none without the FIFO), TC while
// buffer and shift register are empty. Setting TE queues an idle character
// first, as the chip does. SBR takes BDH's buffered half when BDL is written.
// Every character is captured with its start and end, in a bounded history
// (BoundedHistory); the console's UART also keeps every byte it sent. When a
// run ends for good, the buffer's bytes go out as the line would send them.
//
// Receiver: characters arrive on the receive line (Uart::receive) one after
// another, each taking 10 bit times at the UART's rate when it starts (115200
// baud while the UART has no rate). At its stop bit a character enters the
// receive buffer if RE was set when it began (reception starts with the first
// start bit after RE is set): one byte, or 8 in UART0/UART1 with PFIFO RXFE. A
// character that finds the buffer full is lost and sets OR (the characters lost
// so, and those heard by no receiver, are counted). RDRF: set when the
// buffer reaches RWFIFO RXWATER bytes (0 taken as 1; one without the FIFO);
// without the FIFO it clears by reading S1 with RDRF set and then D, with the
// FIFO when fewer than RXWATER bytes remain. IDLE sets once after a character
// when the line has been idle for a character time (C1 ILT: counted from the
// stop bit, or from the start bit so that the frame's trailing ones count).
// IDLE, OR, NF, FE and PF clear by reading S1 with the flag set and then D.
// With C1 PE the eighth bit is the parity bit (PT odd or even) and a mismatch
// sets PF. S2 RXEDGIF sets at each start bit, RAF while a character arrives.
// The line carries only whole noiseless frames, so NF and FE never set.
//
// Interrupts: the status line is high while TIE and TDRE, TCIE and TC, RIE and
// RDRF, ILIE and IDLE or BDH RXEDGIE and RXEDGIF are set (TIE and RIE not when
// C5 TDMAS or RDMAS turns them into DMA requests); the error line while ORIE
// and OR, NEIE and NF, FEIE and FE, PEIE and PF, or CFIFO TXOFE and SFIFO TXOF
// or RXUFE and RXUF are set. FIFOs: TXOF sets on a write of D into a full
// FIFO, RXUF on a read of D from an empty one; CFIFO TXFLUSH and RXFLUSH empty
// them.
//
// Not modelled (stored; reported when used): DMA requests, 9-bit frames, loop
// and single-wire modes, receiver wake-up, break characters and LIN break
// detection, inverted or MSB-first data, match addresses, modem, infrared and
// ISO 7816.
#pragma once

#include "chip/bounded_history.hpp"
#include "chip/models/block.hpp"

#include <deque>
#include <optional>
#include <vector>

namespace k60sim::models {

inline Picoseconds character_end(const UartChar& c) {
    return c.end;
}

class Uart final : public Block {
  public:
    static constexpr std::uint32_t bdh = 0, bdl = 1, c1 = 2, c2 = 3, s1 = 4, s2 = 5, c3 = 6, d = 7,
                                   ma1 = 8, ma2 = 9, c4 = 10, c5 = 11, ed = 12, modem = 13, ir = 14,
                                   pfifo = 16, cfifo = 17, sfifo = 18, twfifo = 19, tcfifo = 20,
                                   rwfifo = 21, rcfifo = 22, c7816 = 24, ie7816 = 25, is7816 = 26,
                                   wp7816 = 27, wn7816 = 28, wf7816 = 29, et7816 = 30, tl7816 = 31;

    static constexpr Field lbkdie = bit(7), rxedgie = bit(6), sbr_high{0, 5}; // BDH
    static constexpr Field loops = bit(7), rsrc = bit(5), m9 = bit(4), wake = bit(3), ilt = bit(2),
                           pe = bit(1), pt = bit(0); // C1
    static constexpr Field tie = bit(7), tcie = bit(6), rie = bit(5), ilie = bit(4), te = bit(3),
                           re = bit(2), rwu = bit(1), sbk = bit(0); // C2
    static constexpr Field tdre = bit(7), tc = bit(6), rdrf = bit(5), idle = bit(4),
                           overrun = bit(3), nf = bit(2), fe = bit(1), pf = bit(0); // S1
    static constexpr Field lbkdif = bit(7), rxedgif = bit(6), msbf = bit(5), rxinv = bit(4),
                           lbkde = bit(1), raf = bit(0); // S2
    static constexpr Field txinv = bit(4), orie = bit(3), neie = bit(2), feie = bit(1),
                           peie = bit(0);                  // C3
    static constexpr Field m10 = bit(5), brfa{0, 5};       // C4
    static constexpr Field tdmas = bit(7), rdmas = bit(5); // C5
    static constexpr Field txfe = bit(7), rxfe = bit(3);   // PFIFO
    static constexpr Field txflush = bit(7), rxflush = bit(6), txofe = bit(1),
                           rxufe = bit(0);                                                 // CFIFO
    static constexpr Field txempt = bit(7), rxempt = bit(6), txof = bit(1), rxuf = bit(0); // SFIFO
    static constexpr Field iso_7816e = bit(0);                                             // C7816

    static constexpr unsigned bits_per_character = 10;
    static constexpr unsigned fifo_depth = 8;        // UART0 and UART1
    static constexpr double idle_line_baud = 115200; // the sender's rate while the UART has none

    // `number`: 0-5. UART0 and UART1 run from the core clock, the rest from the bus clock.
    Uart(ModelHost& host, unsigned number, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override;
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // Bytes that a sender puts on the receive line, one after another from `at`
    // on (after the bytes given before, if they are still coming).
    void receive(const std::vector<std::uint8_t>& bytes, Picoseconds at);
    // While open, more bytes may come at any time (a terminal is attached).
    void set_line_open(bool open) { line_open_ = open; }
    // A character is on the receive line or waits to be sent on it.
    bool input_ahead() const { return arriving_.has_value() || !waiting_.empty(); }
    // What became of the characters given to the receive line.
    UartInputFate input_fate() const;
    // The end of the run for good (the firmware exited or locked up): the
    // bytes still in the transmit buffer go out one after another, as the line
    // would send them. Returns how many did; those that cannot (TE clear, no
    // rate) stay, and transmit_backlog() counts them.
    std::size_t finish_transmission();
    std::size_t transmit_backlog() const { return transmit_.size(); }

    // The characters sent and received, as far back as their histories go
    // (BoundedHistory, following the chip's policy).
    const std::vector<UartChar>& characters() const { return characters_.entries(); }
    const std::vector<UartChar>& received() const { return received_.entries(); }
    // Every byte sent since keep_sent_bytes() (the console's UART: the others
    // need no whole-run record), in order; the start of the first character.
    void keep_sent_bytes() { keeps_sent_bytes_ = true; }
    const std::vector<std::uint8_t>& sent_bytes() const { return sent_bytes_; }
    std::optional<Picoseconds> first_sent() const { return first_sent_; }
    void follow(const HistoryPolicy* policy);
    std::size_t history_entries() const { return characters_.size() + received_.size(); }
    // The rate now: module clock / (16 * (SBR + BRFA/32)); 0 with TE or SBR 0.
    double baud() const;
    // The level of the transmit line over [from, to): idle high, characters as sent.
    std::vector<PinEdge> line_edges(Picoseconds from, Picoseconds to) const;
    // The level of the receive line over [from, to).
    std::vector<PinEdge> receive_line_edges(Picoseconds from, Picoseconds to) const;

  private:
    std::uint64_t module_hz() const;
    std::uint32_t divisor_32nds() const; // 32 * SBR + BRFA
    std::optional<Picoseconds> character_time() const;
    std::size_t transmit_depth() const;
    std::size_t receive_depth() const;
    std::size_t receive_watermark() const;
    bool receive_fifo() const;
    void start_next(Picoseconds at);
    void write_data(std::uint8_t byte, Picoseconds now);
    std::uint32_t read_data();
    bool update_receiver(Picoseconds now); // true if anything happened
    void begin_character(Picoseconds at);
    void end_character();
    void take_into_buffer(std::uint8_t byte);
    void update_status();

    unsigned number_;
    const Clocks& clocks_;
    std::uint32_t sbr_ = 0;

    // Transmitter: the buffer (data register or FIFO) and, while it is busy (a
    // character, or the idle character that setting TE sends), when the shift
    // register is free again.
    std::deque<std::uint8_t> transmit_;
    std::optional<Picoseconds> shift_free_at_;
    BoundedHistory<UartChar, &character_end> characters_;
    bool keeps_sent_bytes_ = false;
    std::vector<std::uint8_t> sent_bytes_;
    std::optional<Picoseconds> first_sent_;

    // Receiver: bytes waiting to be sent to it, the character on the line, the
    // buffer, the latched S1 flags and those the last S1 read showed.
    struct Waiting {
        std::uint8_t byte;
        Picoseconds earliest;
    };
    std::deque<Waiting> waiting_;
    std::optional<UartChar> arriving_;
    bool arriving_heard_ = false; // RE was set at its start bit
    Picoseconds line_free_at_ = 0;
    BoundedHistory<UartChar, &character_end> received_;
    std::deque<std::uint8_t> buffer_;
    std::uint32_t flags_ = 0; // S1 bits 5-0
    std::uint32_t flags_read_ = 0;
    std::optional<Picoseconds> idle_at_;
    std::uint8_t last_data_ = 0;
    bool line_open_ = false;
    std::uint64_t arrived_ = 0;
    std::uint64_t lost_receiver_off_ = 0;
    std::uint64_t lost_overrun_ = 0;
    bool status_line_ = false;
    bool error_line_ = false;
};

} // namespace k60sim::models
