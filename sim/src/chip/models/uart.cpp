/*
 * Models a serial port at the level of whole characters, each with a start and an end time.
 * Written bytes go through transmit_ to a shift register, represented by the time it becomes free;
 * incoming bytes go from waiting_ to arriving_ and then into buffer_, unless they are lost.
 * update() advances both directions to the present in event order, and each step asks the host for
 * an update at the next event. After a change, update_status() rebuilds S1, the FIFO counts and
 * both interrupt lines, so other code changes flags_ and the queues rather than S1 itself.
 */
#include "chip/models/uart.hpp"

#include "chip/interrupt_lines.hpp"
#include "chip/pin_levels.hpp"
#include "chip/timing.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace k60sim::models {

namespace {

// UART0 and UART1 have 8-word FIFOs (TXFIFOSIZE = RXFIFOSIZE = 2), the others one word.
constexpr std::uint32_t pfifo_deep = 0x22;
// CFIFO: the flush bits act when written and read 0.
constexpr std::uint32_t cfifo_writable = Uart::txofe.mask() | Uart::rxufe.mask();

constexpr std::array bdh_unmodelled{
    UnmodelledField{Uart::lbkdie.mask(), "LIN break detection is not modelled"},
};
constexpr std::array c1_unmodelled{
    UnmodelledField{Uart::loops.mask() | Uart::rsrc.mask(),
                    "loop and single-wire modes are not modelled"},
    UnmodelledField{Uart::m9.mask(), "9-bit frames are not modelled"},
    UnmodelledField{Uart::wake.mask(), "receiver wake-up is not modelled"},
};
constexpr std::array c2_unmodelled{
    UnmodelledField{Uart::sbk.mask(), "break characters are not modelled"},
    UnmodelledField{Uart::rwu.mask(), "receiver wake-up is not modelled"},
};
constexpr std::array s2_unmodelled{
    UnmodelledField{Uart::msbf.mask() | Uart::rxinv.mask() | Uart::lbkde.mask(),
                    "MSB-first data, receive inversion and LIN break detection are not modelled"},
};
constexpr std::array c3_unmodelled{
    UnmodelledField{Uart::txinv.mask(), "transmit inversion is not modelled"},
};
constexpr std::array c4_unmodelled{
    UnmodelledField{Uart::m10.mask(), "10-bit frames are not modelled"},
    UnmodelledField{0xC0, "match address mode is not modelled"}, // MAEN1, MAEN2
};
// The two DMA selects still have an effect: update_status lets TDMAS and RDMAS keep TDRE and RDRF
// off the status interrupt.
constexpr std::array c5_unmodelled{UnmodelledField{0xFF, "DMA requests are not modelled"}};
constexpr std::array modem_unmodelled{
    UnmodelledField{0xFF, "modem and infrared functions are not modelled"},
};
constexpr std::array c7816_unmodelled{
    UnmodelledField{Uart::iso_7816e.mask(), "ISO 7816 mode is not modelled"},
};

// S1, TCFIFO and RCFIFO show the model's state; D's bytes go to the transmitter
// and come from the receiver, not from storage.
constexpr std::array registers{
    Register{Uart::bdh, 1, "BDH", 0x00, {.unmodelled = bdh_unmodelled}},
    Register{Uart::bdl, 1, "BDL", 0x04},
    Register{Uart::c1, 1, "C1", 0x00, {.unmodelled = c1_unmodelled}},
    Register{Uart::c2, 1, "C2", 0x00, {.unmodelled = c2_unmodelled}},
    Register{Uart::s1, 1, "S1", 0xC0, read_only},
    // MSBF, RXINV, RWUID, BRK13 and LBKDE are controls; LBKDIF and RXEDGIF flags.
    Register{Uart::s2,
             1,
             "S2",
             0x00,
             {.writable = 0x3E,
              .w1c = Uart::lbkdif.mask() | Uart::rxedgif.mask(),
              .unmodelled = s2_unmodelled}},
    Register{Uart::c3, 1, "C3", 0x00, {.unmodelled = c3_unmodelled}},
    Register{Uart::d, 1, "D", 0x00, read_only},
    Register{Uart::ma1, 1, "MA1", 0x00},
    Register{Uart::ma2, 1, "MA2", 0x00},
    Register{Uart::c4, 1, "C4", 0x00, {.unmodelled = c4_unmodelled}},
    Register{Uart::c5, 1, "C5", 0x00, {.unmodelled = c5_unmodelled}},
    Register{Uart::ed, 1, "ED", 0x00},
    Register{Uart::modem, 1, "MODEM", 0x00, {.unmodelled = modem_unmodelled}},
    Register{Uart::ir, 1, "IR", 0x00, {.unmodelled = modem_unmodelled}},
    // Only the FIFO enables are writable, the sizes are read-only.
    Register{Uart::pfifo, 1, "PFIFO", 0x00, {.writable = Uart::txfe.mask() | Uart::rxfe.mask()}},
    Register{Uart::cfifo, 1, "CFIFO", 0x00, {.writable = cfifo_writable}},
    Register{Uart::sfifo,
             1,
             "SFIFO",
             0xC0,
             {.writable = 0, .w1c = Uart::txof.mask() | Uart::rxuf.mask()}},
    Register{Uart::twfifo, 1, "TWFIFO", 0x00},
    Register{Uart::tcfifo, 1, "TCFIFO", 0x00, read_only},
    Register{Uart::rwfifo, 1, "RWFIFO", 0x01},
    Register{Uart::rcfifo, 1, "RCFIFO", 0x00, read_only},
    Register{Uart::c7816, 1, "C7816", 0x00, {.unmodelled = c7816_unmodelled}},
    Register{Uart::ie7816, 1, "IE7816", 0x00},
    Register{Uart::is7816, 1, "IS7816", 0x00},
    Register{Uart::wp7816, 1, "WP7816T0", 0x0A},
    Register{Uart::wn7816, 1, "WN7816", 0x00},
    Register{Uart::wf7816, 1, "WF7816", 0x01},
    Register{Uart::et7816, 1, "ET7816", 0x00},
    Register{Uart::tl7816, 1, "TL7816", 0x00},
};

// The S1 flags the receiver latches; all but RDRF clear by S1-then-D.
constexpr std::uint32_t receive_flags = 0x3F;
// RDRF is left out because read_data also weighs the buffer level against the watermark before
// dropping it.
constexpr std::uint32_t read_cleared =
    Uart::idle.mask() | Uart::overrun.mask() | Uart::nf.mask() | Uart::fe.mask() | Uart::pf.mask();

// Byte 0x41 gives low, then 1 0 0 0 0 0 1 0, then high.
bool frame_bit(std::uint8_t byte, unsigned k) {
    // Bit 0 is the start bit (low), 1-8 the data LSB first, 9 the stop bit (high).
    return k == 0 ? false : k == 9 ? true : ((byte >> (k - 1)) & 1) != 0;
}

// The level of a line carrying `chars` over [from, to): idle high.
std::vector<PinEdge> frame_edges(const std::vector<UartChar>& chars, Picoseconds from,
                                 Picoseconds to) {
    PinLevels line(from, to, true);
    // Finds the first character ending after the window opens, so one already in progress there
    // still sets the level. The binary search relies on the characters being in time order.
    auto first = std::upper_bound(chars.begin(), chars.end(), from,
                                  [](Picoseconds t, const UartChar& c) { return t < c.end; });
    for (auto it = first; it != chars.end() && !line.past_window(it->start); ++it) {
        const Picoseconds length = it->end - it->start;
        for (unsigned k = 0; k < Uart::bits_per_character; ++k) {
            // Multiplying before dividing keeps rounding from building up over the frame: with a
            // length of 1005, bit 3 starts at 301, where three truncated bit times would give 300.
            line.set(it->start + length * k / Uart::bits_per_character, frame_bit(it->byte, k));
        }
    }
    return line.take();
}

} // namespace

Uart::Uart(ModelHost& host, unsigned number, const Clocks& clocks)
    : Block(host, "UART" + std::to_string(number), registers), number_(number), clocks_(clocks) {}

// Clears the transmitter and receiver state but not the outside line: waiting_, arriving_ and the
// loss counts survive, as does the record of characters sent and received. The next line event is
// therefore asked for again below.
void Uart::reset() {
    Block::reset();
    if (number_ <= 1) {
        stored(pfifo) = pfifo_deep;
    }
    // Has to follow Block::reset, which restores the divisor registers this copy is made from.
    sbr_ = (sbr_high.get(stored(bdh)) << 8) | stored(bdl);
    transmit_.clear();
    shift_free_at_.reset();
    // A character on the line goes on arriving; the reset receiver does not hear it.
    arriving_heard_ = false;
    buffer_.clear();
    flags_ = 0;
    flags_read_ = 0;
    idle_at_.reset();
    last_data_ = 0;
    if (arriving_) {
        host_.request_update_at(arriving_->end);
    } else if (!waiting_.empty()) {
        host_.request_update_at(std::max(waiting_.front().earliest, line_free_at_));
    }
    update_status();
}

std::uint64_t Uart::module_hz() const {
    return number_ <= 1 ? clocks_.core_hz : clocks_.bus_hz;
}

// Working in 32nds keeps the fractional divisor an integer: SBR 26 with BRFA 1 gives 833, meaning
// 26 1/32.
std::uint32_t Uart::divisor_32nds() const {
    return 32 * sbr_ + brfa.get(stored(c4));
}

// 10 bit times of 16 * (SBR + BRFA/32) module clocks: 10 * divisor_32nds / (2 * f).
std::optional<Picoseconds> Uart::character_time() const {
    const std::uint64_t hz = module_hz();
    if (sbr_ == 0 || hz == 0) {
        return std::nullopt;
    }
    // Adding hz, half of the divisor 2 * hz, rounds to the nearest picosecond. At 48 MHz with a
    // divisor of 833 a character takes 86,770,833 ps.
    const Wide total =
        static_cast<Wide>(bits_per_character) * divisor_32nds() * picoseconds_per_second;
    return static_cast<Picoseconds>((total + hz) / (2 * hz));
}

// Reports 0 with the transmitter off, whereas character_time ignores TE because the receiver uses
// it too. At 48 MHz with a divisor of 833 the result is about 115,246.
double Uart::baud() const {
    const std::uint64_t hz = module_hz();
    if (sbr_ == 0 || hz == 0 || !te.in(stored(c2))) {
        return 0;
    }
    return 2.0 * static_cast<double>(hz) / divisor_32nds();
}

std::size_t Uart::transmit_depth() const {
    return number_ <= 1 && txfe.in(stored(pfifo)) ? fifo_depth : 1;
}

bool Uart::receive_fifo() const {
    return number_ <= 1 && rxfe.in(stored(pfifo));
}

std::size_t Uart::receive_depth() const {
    return receive_fifo() ? fifo_depth : 1;
}

// RXWATER 0 is taken as 1: RDRF needs a byte, as it does without the FIFO.
std::size_t Uart::receive_watermark() const {
    return receive_fifo() ? std::max<std::size_t>(1, stored(rwfifo)) : 1;
}

// ---- Transmitter ------------------------------------------------------------

// The shift register is free at `at`: take the buffer's first byte if the
// transmitter may send.
void Uart::start_next(Picoseconds at) {
    if (shift_free_at_ || transmit_.empty() || !te.in(stored(c2))) {
        return;
    }
    // Without a baud rate the byte stays in the buffer and nothing is scheduled.
    const std::optional<Picoseconds> duration = character_time();
    if (!duration) {
        return;
    }
    characters_.push_back({transmit_.front(), at, at + *duration}, at);
    if (keeps_sent_bytes_) {
        sent_bytes_.push_back(transmit_.front());
    }
    if (!first_sent_) {
        first_sent_ = at;
    }
    // Marks the shift register busy until this time. The next character starts from it, not from
    // the moment the update runs, so consecutive characters leave no gap.
    shift_free_at_ = at + *duration;
    transmit_.pop_front();
    host_.request_update_at(at + *duration);
}

// Sends the buffered bytes without waiting for simulated time to pass, each starting where the one
// before ends, so their times may lie in the future. The loop repeats the conditions of
// start_next, which ensures that each pass removes a byte and the loop ends. The result leaves out
// a character already in the shift register, and TC stays clear until an update reaches the last
// end time.
std::size_t Uart::finish_transmission() {
    std::size_t sent = 0;
    while (!transmit_.empty() && te.in(stored(c2)) && character_time()) {
        const Picoseconds free_at = shift_free_at_.value_or(host_.now());
        shift_free_at_.reset();
        start_next(free_at);
        ++sent;
    }
    update_status();
    return sent;
}

void Uart::write_data(std::uint8_t byte, Picoseconds now) {
    // The two modes lose different bytes: a full FIFO drops the new one and sets TXOF, while the
    // single data register keeps the new one and loses the old.
    if (transmit_depth() > 1) {
        if (transmit_.size() >= transmit_depth()) {
            stored(sfifo) |= txof.mask(); // the byte is lost
            return;
        }
        transmit_.push_back(byte);
    } else {
        if (!transmit_.empty()) {
            host_.guest_error(register_name(d) + " written while TDRE = 0: byte " +
                              hex(transmit_.front(), 2) + " in the data register is overwritten");
            transmit_.clear();
        }
        transmit_.push_back(byte);
    }
    // An idle shift register takes the byte at once, so a full buffer can wait behind a character
    // being sent.
    start_next(now);
}

// ---- Receiver ---------------------------------------------------------------

void Uart::receive(const std::vector<std::uint8_t>& bytes, Picoseconds at) {
    // The time is the earliest start for every byte in the call; they still follow one another,
    // because each also waits for line_free_at_.
    for (std::uint8_t byte : bytes) {
        waiting_.push_back({byte, at});
    }
    // While a character is arriving no request is needed here, since end_character asks for the
    // next start.
    if (!arriving_ && !waiting_.empty()) {
        host_.request_update_at(std::max(waiting_.front().earliest, line_free_at_));
    }
}

// The arrived count includes the characters that were then lost, so the losses are a part of it
// and not an addition.
UartInputFate Uart::input_fate() const {
    return {arrived_, lost_receiver_off_, lost_overrun_,
            waiting_.size() + (arriving_ ? std::uint64_t{1} : 0)};
}

// Needs a non-empty waiting_ and no character in progress, which update_receiver checks.
void Uart::begin_character(Picoseconds at) {
    const std::uint8_t byte = waiting_.front().byte;
    waiting_.pop_front();
    // The sender does not depend on this module's clock, so with the baud generator off the
    // character still occupies the line, timed by idle_line_baud.
    const std::optional<Picoseconds> own = character_time();
    const Picoseconds duration =
        own ? *own
            : static_cast<Picoseconds>(bits_per_character * picoseconds_per_second /
                                       idle_line_baud);
    arriving_ = UartChar{byte, at, at + duration};
    // Remembered from the start bit: enabling the receiver halfway through a character does not
    // rescue it, and end_character also requires RE at the end.
    arriving_heard_ = re.in(stored(c2));
    idle_at_.reset();
    stored(s2) |= rxedgif.mask(); // the start bit's falling edge
    host_.request_update_at(at + duration);
}

void Uart::end_character() {
    const UartChar c = *arriving_;
    arriving_.reset();
    // Recorded before the check for a listening receiver, so the line history includes characters
    // nobody heard.
    received_.push_back(c, c.end);
    line_free_at_ = c.end;
    ++arrived_;
    if (!waiting_.empty()) {
        host_.request_update_at(std::max(waiting_.front().earliest, line_free_at_));
    }
    if (!arriving_heard_ || !re.in(stored(c2))) {
        ++lost_receiver_off_; // nobody listened
        return;
    }
    take_into_buffer(c.byte);
    // The idle count starts after the stop bit (ILT = 1) or after the start bit,
    // so that the stop bit and the data's trailing ones count (ILT = 0).
    const Picoseconds bit_time = (c.end - c.start) / bits_per_character;
    // Data goes out LSB first, so the byte's leading ones are the last bits on the line. With ILT
    // = 0, 0xF0 counts 1 + 4 bits and idle comes 5 bit times after the end; 0xFF leaves only 1,
    // and ILT = 1 waits the full 10.
    unsigned counted = 0;
    if (!ilt.in(stored(c1))) {
        counted = 1 + static_cast<unsigned>(std::countl_one(c.byte));
    }
    idle_at_ = c.end + (bits_per_character - counted) * bit_time;
    host_.request_update_at(*idle_at_);
}

void Uart::take_into_buffer(std::uint8_t byte) {
    std::uint8_t data = byte;
    bool parity_error = false;
    if (pe.in(stored(c1)) && !m9.in(stored(c1))) {
        // 7 data bits and the parity bit: even parity has an even count of ones.
        data = byte & 0x7F;
        const unsigned ones = static_cast<unsigned>(std::popcount(byte));
        // With PT = 0, 0x41 has two ones and passes, while 0xC1 has three and is an error. Both
        // store 0x41, as the parity bit is stripped, and a byte with an error is still buffered.
        parity_error = (ones % 2 == 1) != pt.in(stored(c1));
    }
    // Without the FIFO an empty buffer is not enough: if D was read without reading S1 first, RDRF
    // is still set and the next character overruns.
    const bool full = buffer_.size() >= receive_depth() ||
                      (!receive_fifo() && rdrf.in(flags_)); // RDRF not yet cleared
    if (full) {
        flags_ |= overrun.mask(); // the new character is lost
        ++lost_overrun_;
        return;
    }
    buffer_.push_back(data);
    if (parity_error) {
        flags_ |= pf.mask();
    }
    // With the FIFO on and RWFIFO at 3, the first two bytes wait silently and the third sets RDRF.
    if (buffer_.size() >= receive_watermark()) {
        flags_ |= rdrf.mask();
    }
}

// Completes the S1-then-D sequence. Only flags that the last S1 read showed are cleared, so one
// raised between the two reads survives. An empty buffer returns the previous byte again, and sets
// RXUF if the FIFO is on.
std::uint32_t Uart::read_data() {
    if (buffer_.empty()) {
        if (receive_fifo()) {
            stored(sfifo) |= rxuf.mask();
        }
    } else {
        last_data_ = buffer_.front();
        buffer_.pop_front();
    }
    flags_ &= ~(flags_read_ & read_cleared);
    const bool below = buffer_.size() < receive_watermark();
    // In FIFO mode falling below the watermark is enough to drop RDRF; without the FIFO the S1
    // read must have shown it.
    if (below && (receive_fifo() || rdrf.in(flags_read_))) {
        flags_ &= ~rdrf.mask();
    }
    // One S1 read serves one D read; clearing further flags takes a new S1 read.
    flags_read_ = 0;
    return last_data_;
}

// Handles line events one at a time in time order up to now, since each may create the next.
// Returns whether any occurred, so that the caller knows to refresh the status.
bool Uart::update_receiver(Picoseconds now) {
    bool changed = false;
    for (;;) {
        const bool starts = !arriving_ && !waiting_.empty();
        const Picoseconds never = UINT64_MAX;
        const Picoseconds end = arriving_ ? arriving_->end : never;
        const Picoseconds begin =
            starts ? std::max(waiting_.front().earliest, line_free_at_) : never;
        const Picoseconds idle_time = idle_at_.value_or(never);
        const Picoseconds next = std::min({end, begin, idle_time});
        if (next > now) {
            return changed;
        }
        changed = true;
        // Idle is tested first because begin_character cancels a pending idle: when both fall at
        // the same instant, the flag is still set.
        if (next == idle_time) {
            flags_ |= idle.mask();
            idle_at_.reset();
        } else if (next == end) {
            end_character();
        } else {
            begin_character(begin);
        }
    }
}

// ---- Both -------------------------------------------------------------------

void Uart::update(Picoseconds now) {
    bool changed = false;
    // One update may cover several characters, so this repeats until the shift register is busy
    // beyond now or has nothing to send.
    while (shift_free_at_ && *shift_free_at_ <= now) {
        const Picoseconds free_at = *shift_free_at_;
        shift_free_at_.reset();
        start_next(free_at);
        changed = true;
    }
    // The receiver call stands first so that short-circuit evaluation cannot skip it when the
    // transmitter has changed.
    if (update_receiver(now) || changed) {
        update_status();
    }
}

void Uart::update_status() {
    const bool fifo_out = transmit_depth() > 1;
    // With the FIFO on and TWFIFO at 2, TDRE is clear at three bytes and set at two; without it
    // the data register must be empty.
    const bool empty_enough = fifo_out ? transmit_.size() <= stored(twfifo) : transmit_.empty();
    std::uint32_t status = flags_ & receive_flags;
    if (empty_enough) {
        status |= tdre.mask();
    }
    // TC also needs a free shift register, so the last character, or the idle character sent when
    // TE is set, holds it clear.
    if (transmit_.empty() && !shift_free_at_) {
        status |= tc.mask();
    }
    stored(s1) = status;
    // A reference into storage: the updated empty bits are kept, and the error test below reads
    // TXOF and RXUF through it.
    std::uint32_t& fifo_status = stored(sfifo);
    fifo_status = txempt.set(fifo_status, transmit_.empty() ? 1 : 0);
    fifo_status = rxempt.set(fifo_status, buffer_.empty() ? 1 : 0);
    stored(tcfifo) = static_cast<std::uint32_t>(transmit_.size());
    stored(rcfifo) = static_cast<std::uint32_t>(buffer_.size());
    stored(s2) = raf.set(stored(s2), arriving_ && arriving_heard_ ? 1 : 0);

    const std::uint32_t control = stored(c2);
    const std::uint32_t dma = stored(c5);
    const bool status_high = (tie.in(control) && tdre.in(status) && !tdmas.in(dma)) ||
                             (tcie.in(control) && tc.in(status)) ||
                             (rie.in(control) && rdrf.in(status) && !rdmas.in(dma)) ||
                             (ilie.in(control) && idle.in(status)) ||
                             (rxedgie.in(stored(bdh)) && rxedgif.in(stored(s2))) ||
                             (lbkdie.in(stored(bdh)) && lbkdif.in(stored(s2)));
    const std::uint32_t errors = stored(c3);
    const std::uint32_t fifo_errors = stored(cfifo);
    const bool error_high =
        (orie.in(errors) && overrun.in(status)) || (neie.in(errors) && nf.in(status)) ||
        (feie.in(errors) && fe.in(status)) || (peie.in(errors) && pf.in(status)) ||
        (txofe.in(fifo_errors) && txof.in(fifo_status)) ||
        (rxufe.in(fifo_errors) && rxuf.in(fifo_status));
    // The host hears only of level changes; status_line_ and error_line_ hold the levels last
    // reported.
    if (status_high != status_line_) {
        status_line_ = status_high;
        host_.set_interrupt_line(irq::uart_status(number_), status_high);
    }
    if (error_high != error_line_) {
        error_line_ = error_high;
        host_.set_interrupt_line(irq::uart_error(number_), error_high);
    }
}

std::uint32_t Uart::read(std::uint32_t offset) {
    switch (offset) {
    case s1:
        // Replaces the earlier snapshot, so the next read of D clears what this read showed.
        flags_read_ = flags_ & receive_flags;
        return stored(s1);
    case d: {
        const std::uint32_t value = read_data();
        update_status();
        return value;
    }
    case cfifo:
        return stored(cfifo) & cfifo_writable; // the flush bits read 0
    default:
        return stored(offset);
    }
}

void Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    // Kept to detect changes of TE and of the FIFO enables after the new value is stored.
    const std::uint32_t before = stored(offset);
    write_by_rules(offset, value, lanes);
    switch (offset) {
    case cfifo:
        // Masking with the lanes ignores flush bits in bytes the access did not write. A transmit
        // flush drops waiting bytes but lets the character in the shift register finish.
        if (txflush.in(value & lanes)) {
            transmit_.clear();
        }
        if (rxflush.in(value & lanes)) {
            buffer_.clear();
            if (receive_fifo()) {
                flags_ &= ~rdrf.mask();
            }
        }
        break;
    // A write of BDH alone does not alter the rate; its high bits take effect with the next BDL
    // write. High bits of 1 and a BDL of 4 give 260.
    case bdl:
        sbr_ = (sbr_high.get(stored(bdh)) << 8) | stored(bdl);
        break;
    case d:
        write_data(static_cast<std::uint8_t>(value & lanes & 0xFF), now);
        break;
    case c2:
        if (!te.in(before) && te.in(stored(c2)) && !shift_free_at_) {
            // Setting TE sends an idle character before any data.
            if (const std::optional<Picoseconds> duration = character_time()) {
                // The idle character occupies the shift register like data, so start_next below
                // returns and buffered bytes follow once it ends. It is not added to characters_,
                // as the line simply stays high.
                shift_free_at_ = now + *duration;
                host_.request_update_at(now + *duration);
            }
        }
        start_next(now);
        break;
    case pfifo:
        // Switching a FIFO on or off empties it, as the manual asks a flush then.
        if (txfe.in(before) != txfe.in(stored(pfifo))) {
            transmit_.clear();
        }
        if (rxfe.in(before) != rxfe.in(stored(pfifo))) {
            buffer_.clear();
            flags_ &= ~rdrf.mask();
        }
        break;
    default:
        break;
    }
    // Runs after every write, because enables, watermarks and cleared flags can all move an
    // interrupt line.
    update_status();
}

// S1 changes when the data or shift register does: by a write of D or C2, or at
// the end of a character (an update).
bool Uart::read_is_steady(std::uint32_t offset) const {
    return offset == s1;
}

// Explains why polling S1 would go on forever, or returns an empty string when the value is out of
// date or may still change.
std::string Uart::never_changes(std::uint32_t offset, std::uint32_t value) const {
    if (offset != s1 || value != stored(s1) || shift_free_at_) {
        return {};
    }
    // The shift register is free here, so a byte still waiting means start_next refused it: either
    // TE is off or there is no character time.
    if (!transmit_.empty()) {
        if (!te.in(stored(c2))) {
            return "TDRE (bit 7) never sets: the transmitter is off (" + register_name(c2) +
                   " TE = 0)";
        }
        return "TDRE (bit 7) never sets: the baud rate generator is off (SBR = 0 or no module "
               "clock)";
    }
    // A pending idle also counts, since it will set a flag in S1.
    if (line_open_ || arriving_ || !waiting_.empty() || idle_at_) {
        return {}; // something may still arrive
    }
    return "RDRF (bit 5) never sets: nothing is received";
}

void Uart::follow(const HistoryPolicy* policy) {
    characters_.follow(policy);
    received_.follow(policy);
}

std::vector<PinEdge> Uart::line_edges(Picoseconds from, Picoseconds to) const {
    return frame_edges(characters_.entries(), from, to);
}

std::vector<PinEdge> Uart::receive_line_edges(Picoseconds from, Picoseconds to) const {
    // A character joins received_ when it ends, so one still arriving does not appear in these
    // edges.
    return frame_edges(received_.entries(), from, to);
}

} // namespace k60sim::models
