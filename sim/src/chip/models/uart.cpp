#include "chip/models/uart.hpp"

#include "chip/pin_levels.hpp"
#include "chip/timing.hpp"

#include <algorithm>
#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{Uart::bdh, 1, "BDH", 0x00},       Register{Uart::bdl, 1, "BDL", 0x04},
    Register{Uart::c1, 1, "C1", 0x00},         Register{Uart::c2, 1, "C2", 0x00},
    Register{Uart::s1, 1, "S1", 0xC0},         Register{Uart::s2, 1, "S2", 0x00},
    Register{Uart::c3, 1, "C3", 0x00},         Register{Uart::d, 1, "D", 0x00},
    Register{Uart::ma1, 1, "MA1", 0x00},       Register{Uart::ma2, 1, "MA2", 0x00},
    Register{Uart::c4, 1, "C4", 0x00},         Register{Uart::c5, 1, "C5", 0x00},
    Register{Uart::ed, 1, "ED", 0x00},         Register{Uart::modem, 1, "MODEM", 0x00},
    Register{Uart::ir, 1, "IR", 0x00},         Register{Uart::pfifo, 1, "PFIFO", 0x00},
    Register{Uart::cfifo, 1, "CFIFO", 0x00},   Register{Uart::sfifo, 1, "SFIFO", 0xC0},
    Register{Uart::twfifo, 1, "TWFIFO", 0x00}, Register{Uart::tcfifo, 1, "TCFIFO", 0x00},
    Register{Uart::rwfifo, 1, "RWFIFO", 0x01}, Register{Uart::rcfifo, 1, "RCFIFO", 0x00},
    Register{Uart::c7816, 1, "C7816", 0x00},   Register{Uart::ie7816, 1, "IE7816", 0x00},
    Register{Uart::is7816, 1, "IS7816", 0x00}, Register{Uart::wp7816, 1, "WP7816T0", 0x0A},
    Register{Uart::wn7816, 1, "WN7816", 0x00}, Register{Uart::wf7816, 1, "WF7816", 0x01},
    Register{Uart::et7816, 1, "ET7816", 0x00}, Register{Uart::tl7816, 1, "TL7816", 0x00},
};

// UART0 and UART1 have 8-word FIFOs (TXFIFOSIZE = RXFIFOSIZE = 2), the others one word.
constexpr std::uint32_t pfifo_deep = 0x22;
// PFIFO: only the FIFO enables are writable, the sizes are read-only.
constexpr std::uint32_t pfifo_writable = Uart::txfe.mask() | Uart::rxfe.mask();
// S2: MSBF, RXINV, RWUID, BRK13 and LBKDE are controls; the receive flags never set.
constexpr std::uint32_t s2_writable = 0x3E;
constexpr std::uint32_t interrupt_enables =
    Uart::tie.mask() | Uart::tcie.mask() | Uart::rie.mask() | Uart::ilie.mask();

} // namespace

Uart::Uart(ModelHost& host, unsigned number, const Clocks& clocks)
    : Block(host, "UART" + std::to_string(number), registers), number_(number), clocks_(clocks) {}

void Uart::reset() {
    Block::reset();
    if (number_ <= 1) {
        stored(pfifo) = pfifo_deep;
    }
    sbr_ = (sbr_high.get(stored(bdh)) << 8) | stored(bdl);
    data_.reset();
    shift_free_at_.reset();
    update_status();
}

std::uint64_t Uart::module_hz() const {
    return number_ <= 1 ? clocks_.core_hz : clocks_.bus_hz;
}

std::uint32_t Uart::divisor_32nds() const {
    return 32 * sbr_ + brfa.get(stored(c4));
}

// 10 bit times of 16 * (SBR + BRFA/32) module clocks: 10 * divisor_32nds / (2 * f).
std::optional<Picoseconds> Uart::character_time() const {
    const std::uint64_t hz = module_hz();
    if (sbr_ == 0 || hz == 0) {
        return std::nullopt;
    }
    const timing::Wide total =
        static_cast<timing::Wide>(bits_per_character) * divisor_32nds() * picoseconds_per_second;
    return static_cast<Picoseconds>((total + hz) / (2 * hz));
}

double Uart::baud() const {
    const std::uint64_t hz = module_hz();
    if (sbr_ == 0 || hz == 0 || !te.in(stored(c2))) {
        return 0;
    }
    return 2.0 * static_cast<double>(hz) / divisor_32nds();
}

// The shift register is free at `at`: take the data register's byte if the
// transmitter may send.
void Uart::start_next(Picoseconds at) {
    if (shift_free_at_ || !data_ || !te.in(stored(c2))) {
        return;
    }
    const std::optional<Picoseconds> duration = character_time();
    if (!duration) {
        return;
    }
    characters_.push_back({*data_, at, at + *duration});
    shift_free_at_ = at + *duration;
    data_.reset();
    host_.request_update_at(at + *duration);
}

void Uart::update(Picoseconds now) {
    if (!shift_free_at_ || *shift_free_at_ > now) {
        return; // nothing due
    }
    while (shift_free_at_ && *shift_free_at_ <= now) {
        const Picoseconds free_at = *shift_free_at_;
        shift_free_at_.reset();
        start_next(free_at);
    }
    update_status();
}

void Uart::update_status() {
    std::uint32_t status = 0;
    if (!data_) {
        status |= tdre.mask();
        if (!shift_free_at_) {
            status |= tc.mask();
        }
    }
    stored(s1) = status;
    stored(sfifo) = data_ ? stored(sfifo) & ~txempt.mask() : stored(sfifo) | txempt.mask();
    stored(tcfifo) = data_ ? 1 : 0;
}

std::uint32_t Uart::read(std::uint32_t offset) {
    switch (offset) {
    case d:
        return 0; // nothing is received
    default:
        return stored(offset);
    }
}

void Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    switch (offset) {
    case s1:
    case sfifo:
    case tcfifo:
    case rcfifo:
        break; // status: read-only (no receive flag to clear)
    case s2:
        store(offset, value, lanes, s2_writable);
        break;
    case bdl:
        store(offset, value, lanes);
        sbr_ = (sbr_high.get(stored(bdh)) << 8) | stored(bdl);
        break;
    case d:
        if (data_) {
            host_.guest_error(register_name(d) + " written while TDRE = 0: byte " + hex(*data_, 2) +
                              " in the data register is overwritten");
        }
        data_ = static_cast<std::uint8_t>(value & lanes & 0xFF);
        start_next(now);
        break;
    case c2: {
        const bool was_enabled = te.in(stored(c2));
        store(offset, value, lanes);
        if (!was_enabled && te.in(stored(c2)) && !shift_free_at_) {
            // Setting TE sends an idle character before any data.
            if (const std::optional<Picoseconds> duration = character_time()) {
                shift_free_at_ = now + *duration;
                host_.request_update_at(now + *duration);
            }
        }
        start_next(now);
        break;
    }
    case pfifo:
        store(offset, value, lanes, pfifo_writable);
        break;
    default:
        store(offset, value, lanes);
        break;
    }
    report_unmodelled(offset);
    update_status();
}

void Uart::report_unmodelled(std::uint32_t offset) {
    const std::uint32_t reg = stored(offset);
    std::string what;
    switch (offset) {
    case c1:
        if (reg != 0) {
            what = "only 8 data bits, no parity, normal operation is modelled";
        }
        break;
    case c2:
        if (reg & interrupt_enables) {
            what = "interrupts are not modelled";
        } else if (sbk.in(reg)) {
            what = "break characters are not modelled";
        }
        break;
    case c3:
        if (txinv.in(reg)) {
            what = "transmit inversion is not modelled";
        }
        break;
    case c4:
        if (m10.in(reg)) {
            what = "10-bit frames are not modelled";
        }
        break;
    case c5:
        if (reg != 0) {
            what = "DMA requests are not modelled";
        }
        break;
    case pfifo:
        if (reg & pfifo_writable) {
            what = "the FIFOs are not modelled";
        }
        break;
    case modem:
    case ir:
        if (reg != 0) {
            what = "modem and infrared functions are not modelled";
        }
        break;
    case c7816:
        if (iso_7816e.in(reg)) {
            what = "ISO 7816 mode is not modelled";
        }
        break;
    default:
        break;
    }
    if (!what.empty()) {
        host_.unimplemented(register_name(offset) + " = " + hex(reg, 2) + ": " + what);
    }
}

// S1 changes when the data or shift register does: by a write of D or C2, or at
// the end of a character (an update).
bool Uart::read_is_steady(std::uint32_t offset) const {
    return offset == s1;
}

std::string Uart::never_changes(std::uint32_t offset, std::uint32_t value) const {
    if (offset != s1 || value != stored(s1) || shift_free_at_) {
        return {};
    }
    if (data_) {
        if (!te.in(stored(c2))) {
            return "TDRE (bit 7) never sets: the transmitter is off (" + register_name(c2) +
                   " TE = 0)";
        }
        return "TDRE (bit 7) never sets: the baud rate generator is off (SBR = 0 or no module "
               "clock)";
    }
    return "RDRF (bit 5) never sets: nothing is received";
}

std::vector<PinEdge> Uart::line_edges(Picoseconds from, Picoseconds to) const {
    PinLevels line(from, to, true);
    auto first = std::upper_bound(characters_.begin(), characters_.end(), from,
                                  [](Picoseconds t, const UartChar& c) { return t < c.end; });
    for (auto it = first; it != characters_.end() && !line.past_window(it->start); ++it) {
        const Picoseconds length = it->end - it->start;
        for (unsigned k = 0; k < bits_per_character; ++k) {
            // Bit 0 is the start bit (low), 1-8 the data LSB first, 9 the stop bit (high).
            const bool level = k == 0 ? false : k == 9 ? true : ((it->byte >> (k - 1)) & 1) != 0;
            line.set(it->start + length * k / bits_per_character, level);
        }
    }
    return line.take();
}

} // namespace k60sim::models
