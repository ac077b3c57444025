/*
 * Turns the input levels of a port's pins into ISF flags and one interrupt line. inputs_changed
 * records the levels in raw_; they reach filtered_ through filter_output, at once or, for a pin
 * with its filter on, when update finds that the time in pass_at_ has come. Edges and levels of
 * filtered_ set ISF, which is kept only in the stored PCRs. The level flags are refreshed before
 * the line, because the line is worked out from ISF.
 */
#include "chip/models/port.hpp"

#include "chip/interrupt_lines.hpp"
#include "chip/timing.hpp"

#include <algorithm>
#include <array>

namespace k60sim::models {

namespace {

// PCR bits that exist: PS, PE, SRE, PFE, ODE, DSE, MUX, LK, IRQC; ISF is
// write-1-to-clear.
constexpr AccessRules pcr_rules{.writable = 0x000F8777, .w1c = Port::isf.mask()};

// GPCLR and GPCHR write PCRs and read 0; ISFR shows and clears the PCRs' ISF.
constexpr std::array<Register, 38> registers{{
    {0x00, 4, "PCR0", 0, pcr_rules},
    {0x04, 4, "PCR1", 0, pcr_rules},
    {0x08, 4, "PCR2", 0, pcr_rules},
    {0x0C, 4, "PCR3", 0, pcr_rules},
    {0x10, 4, "PCR4", 0, pcr_rules},
    {0x14, 4, "PCR5", 0, pcr_rules},
    {0x18, 4, "PCR6", 0, pcr_rules},
    {0x1C, 4, "PCR7", 0, pcr_rules},
    {0x20, 4, "PCR8", 0, pcr_rules},
    {0x24, 4, "PCR9", 0, pcr_rules},
    {0x28, 4, "PCR10", 0, pcr_rules},
    {0x2C, 4, "PCR11", 0, pcr_rules},
    {0x30, 4, "PCR12", 0, pcr_rules},
    {0x34, 4, "PCR13", 0, pcr_rules},
    {0x38, 4, "PCR14", 0, pcr_rules},
    {0x3C, 4, "PCR15", 0, pcr_rules},
    {0x40, 4, "PCR16", 0, pcr_rules},
    {0x44, 4, "PCR17", 0, pcr_rules},
    {0x48, 4, "PCR18", 0, pcr_rules},
    {0x4C, 4, "PCR19", 0, pcr_rules},
    {0x50, 4, "PCR20", 0, pcr_rules},
    {0x54, 4, "PCR21", 0, pcr_rules},
    {0x58, 4, "PCR22", 0, pcr_rules},
    {0x5C, 4, "PCR23", 0, pcr_rules},
    {0x60, 4, "PCR24", 0, pcr_rules},
    {0x64, 4, "PCR25", 0, pcr_rules},
    {0x68, 4, "PCR26", 0, pcr_rules},
    {0x6C, 4, "PCR27", 0, pcr_rules},
    {0x70, 4, "PCR28", 0, pcr_rules},
    {0x74, 4, "PCR29", 0, pcr_rules},
    {0x78, 4, "PCR30", 0, pcr_rules},
    {0x7C, 4, "PCR31", 0, pcr_rules},
    {Port::gpclr, 4, "GPCLR", 0, read_only},
    {Port::gpchr, 4, "GPCHR", 0, read_only},
    {Port::isfr, 4, "ISFR", 0, read_only},
    {Port::dfer, 4, "DFER", 0},
    {Port::dfcr, 4, "DFCR", 0, {.writable = Port::cs.mask()}},
    {Port::dfwr, 4, "DFWR", 0, {.writable = Port::filt.mask()}},
}};

// PTA0-PTA5 leave reset on their debug function (MUX 7): JTAG_TCLK with its
// pull-down, JTAG_TDI, JTAG_TDO, JTAG_TMS, NMI and JTAG_TRST with pull-ups.
constexpr std::array<std::uint32_t, 6> port_a_debug_pcrs{0x0702, 0x0703, 0x0700,
                                                         0x0703, 0x0703, 0x0703};

// IRQC values (PCR bits 19-16).
enum Irqc : std::uint32_t {
    irqc_off = 0,
    dma_rising = 1,
    dma_falling = 2,
    dma_either = 3,
    when_low = 8,
    on_rising = 9,
    on_falling = 10,
    on_either = 11,
    when_high = 12,
};

bool takes_rising(std::uint32_t mode) {
    return mode == dma_rising || mode == dma_either || mode == on_rising || mode == on_either;
}
bool takes_falling(std::uint32_t mode) {
    return mode == dma_falling || mode == dma_either || mode == on_falling || mode == on_either;
}
// Relies on the values 8-12 being contiguous. Modes 1-3 set ISF too but do not raise the line.
bool interrupts(std::uint32_t mode) {
    return mode >= when_low && mode <= when_high;
}

} // namespace

Port::Port(ModelHost& host, char letter, const Clocks& clocks, const PortPins& port_pins)
    : Block(host, std::string("PORT") + letter, registers), letter_(letter), clocks_(clocks),
      pins_(port_pins) {}

void Port::reset() {
    Block::reset();
    // These values must follow Block::reset, which would overwrite them. Their IRQC bits are 0, so
    // the debug pins raise no flag until software sets a mode.
    if (letter_ == 'A') {
        for (unsigned pin = 0; pin < port_a_debug_pcrs.size(); ++pin) {
            stored(pcr(pin)) = port_a_debug_pcrs[pin];
        }
    }
    // Cleared directly and not through filter_output, so that the reset makes no edge. The levels
    // count as low until inputs_changed reports otherwise.
    raw_ = 0;
    filtered_ = 0;
    pass_at_.fill(std::nullopt);
    refresh_line();
}

std::uint32_t Port::read(std::uint32_t offset) {
    switch (offset) {
    case gpclr:
    case gpchr:
        return 0; // write-only
    case isfr: {
        // ISFR has no copy of its own to keep in step: flags on pins 3 and 5 read 0x28.
        std::uint32_t flags = 0;
        for (unsigned pin = 0; pin < pins; ++pin) {
            if (isf.in(stored(pcr(pin)))) {
                flags |= 1u << pin;
            }
        }
        return flags;
    }
    default:
        return stored(offset);
    }
}

void Port::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    switch (offset) {
    case gpclr:
    case gpchr: {
        // Bits 31-16 select the pins (0-15 or 16-31), bits 15-0 are their new PCR[15:0].
        const unsigned first = offset == gpclr ? 0 : 16;
        // 0x00050100 written to GPCHR gives pins 16 and 18 the low half 0x0100. The lanes passed
        // on stop at bit 15, so IRQC keeps its value.
        const std::uint32_t enables = value & lanes & 0xFFFF0000u;
        for (unsigned i = 0; i < 16; ++i) {
            if (enables & (1u << (16 + i))) {
                write_pcr(first + i, value & 0xFFFF, 0xFFFF & lanes);
            }
        }
        break;
    }
    case isfr:
        for (unsigned pin = 0; pin < pins; ++pin) {
            if (value & lanes & (1u << pin)) {
                stored(pcr(pin)) &= ~isf.mask();
            }
        }
        break;
    case dfer: {
        const std::uint32_t before = stored(dfer);
        write_by_rules(offset, value, lanes);
        filters_written(before);
        break;
    }
    case dfcr:
    case dfwr:
        // A new filter setting serves later input changes; a time already in pass_at_ stands.
        write_by_rules(offset, value, lanes);
        break;
    default:
        // The other registers have cases above, so this is a PCR: offset 0x14 is pin 5.
        write_pcr(offset / 4, value, lanes);
        break;
    }
    // Done after each write, so that a flag cleared while its level still holds is set again
    // before the line is worked out, and a new level mode takes effect at once.
    refresh_level_flags();
    refresh_line();
}

void Port::write_pcr(unsigned pin, std::uint32_t value, std::uint32_t lanes) {
    // LK holds PCR[15:0] until the next reset.
    const bool locked = lk.in(stored(pcr(pin)));
    // The lock was read before the write, so the write that sets LK lands whole. Later ones keep
    // only the lanes of bits 31-16, which leaves IRQC changeable.
    write_by_rules(pcr(pin), value, locked ? lanes & ~0xFFFFu : lanes);
    const std::uint32_t mode = irqc.get(stored(pcr(pin)));
    if (mode >= dma_rising && mode <= dma_either) {
        host_.unimplemented(register_name(pcr(pin)) + " IRQC = " + std::to_string(mode) +
                            ": DMA requests are not modelled (ISF still sets)");
    } else if (mode != irqc_off && !interrupts(mode)) {
        host_.guest_error(register_name(pcr(pin)) + " IRQC = " + std::to_string(mode) +
                          " is reserved");
    }
}

// The delay is FILT + 1 cycles of the chosen clock: FILT 4 at a 50 MHz bus clock is 5 cycles, 100
// ns. With that clock stopped there is no delay to give, and inputs_changed sets no time.
std::optional<Picoseconds> Port::filter_delay() const {
    const std::uint64_t hz = cs.in(stored(dfcr)) ? lpo_hz : clocks_.bus_hz;
    if (hz == 0) {
        return std::nullopt;
    }
    return timing::cycles_to_time(filt.get(stored(dfwr)) + 1, hz);
}

void Port::inputs_changed(std::uint32_t changed, std::uint32_t levels, Picoseconds at) {
    raw_ = (raw_ & ~changed) | (levels & changed);
    const std::optional<Picoseconds> delay = filter_delay();
    for (unsigned pin = 0; pin < pins; ++pin) {
        const std::uint32_t mask = 1u << pin;
        if (!(changed & mask)) {
            continue;
        }
        const bool level = (raw_ & mask) != 0;
        if (!(stored(dfer) & mask)) {
            filter_output(pin, level);
        } else if (level == ((filtered_ & mask) != 0)) {
            // The update already asked for is not withdrawn; it finds no time here and passes
            // nothing for this pin.
            pass_at_[pin].reset(); // a glitch shorter than the filter: absorbed
        } else if (delay) {
            pass_at_[pin] = at + *delay;
            host_.request_update_at(at + *delay);
        }
    }
    refresh_level_flags();
    refresh_line();
}

void Port::update(Picoseconds now) {
    bool passed = false;
    for (unsigned pin = 0; pin < pins; ++pin) {
        // An update may come for another pin or for a change since absorbed, so each time is
        // checked. raw_ is still the level that was waiting, since a return to the old one would
        // have cleared the time.
        if (pass_at_[pin] && *pass_at_[pin] <= now) {
            pass_at_[pin].reset();
            filter_output(pin, (raw_ & (1u << pin)) != 0);
            passed = true;
        }
    }
    if (passed) {
        refresh_level_flags();
        refresh_line();
    }
}

// The filter's output: edges set ISF where IRQC asks for them.
void Port::filter_output(unsigned pin, bool level) {
    const std::uint32_t mask = 1u << pin;
    const bool before = (filtered_ & mask) != 0;
    // filters_written also calls this for pins whose level is unchanged; those must not make an
    // edge.
    if (before == level) {
        return;
    }
    filtered_ = level ? filtered_ | mask : filtered_ & ~mask;
    std::uint32_t& reg = stored(pcr(pin));
    const std::uint32_t mode = irqc.get(reg);
    if ((level && takes_rising(mode)) || (!level && takes_falling(mode))) {
        reg |= isf.mask();
    }
}

// The level modes hold ISF set while the input has the level: clearing it then
// does not last.
void Port::refresh_level_flags() {
    for (unsigned pin = 0; pin < pins; ++pin) {
        std::uint32_t& reg = stored(pcr(pin));
        const bool level = (filtered_ & (1u << pin)) != 0;
        const std::uint32_t mode = irqc.get(reg);
        // This only sets ISF: once the level is gone, the flag stays until it is cleared.
        if ((mode == when_low && !level) || (mode == when_high && level)) {
            reg |= isf.mask();
        }
    }
}

void Port::refresh_line() {
    bool high = false;
    for (unsigned pin = 0; pin < pins; ++pin) {
        const std::uint32_t reg = stored(pcr(pin));
        // The pins share one line, so it stays high while at least one flagged pin has an
        // interrupt mode.
        high = high || (isf.in(reg) && interrupts(irqc.get(reg)));
    }
    if (high != line_) {
        line_ = high;
        host_.set_interrupt_line(irq::port(letter_), high);
    }
}

// Pins whose filter was switched off take their input at once; pins whose
// filter was switched on start from the level they have.
void Port::filters_written(std::uint32_t enabled_before) {
    // With DFER going from 6 to 3 this is 4. Pins switched on need no step, as filtered_ already
    // follows raw_ without a filter.
    const std::uint32_t switched_off = enabled_before & ~stored(dfer);
    for (unsigned pin = 0; pin < pins; ++pin) {
        if (switched_off & (1u << pin)) {
            pass_at_[pin].reset();
            filter_output(pin, (raw_ & (1u << pin)) != 0);
        }
    }
}

// ISF changes at a write, at a filter's time (an update) or when a pin's input
// changes, which happens only at a write or at one of the board's times.
bool Port::read_is_steady(std::uint32_t offset) const {
    return offset < pcr(pins) || offset == isfr;
}

std::string Port::never_changes(std::uint32_t offset, std::uint32_t) const {
    if (!read_is_steady(offset)) {
        return {};
    }
    // A change still waiting in a filter can set ISF without anything more from outside.
    const bool passing = std::any_of(pass_at_.begin(), pass_at_.end(),
                                     [](const std::optional<Picoseconds>& at) { return at; });
    if (passing || pins_.outside_change_ahead(static_cast<unsigned>(letter_ - 'A'))) {
        return {};
    }
    return "ISF never changes: no pin of port " + std::string(1, letter_) +
           " is changed from outside any more (no button press is to come)";
}

unsigned Port::pin_function(unsigned pin) const {
    // A pin number past the end gives 0 instead of reaching beyond the PCRs.
    return pin < pins ? mux.get(stored(pcr(pin))) : 0;
}

} // namespace k60sim::models
