#include "chip/models/port.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array<Register, 35> registers{{
    {0x00, 4, "PCR0", 0},         {0x04, 4, "PCR1", 0},       {0x08, 4, "PCR2", 0},
    {0x0C, 4, "PCR3", 0},         {0x10, 4, "PCR4", 0},       {0x14, 4, "PCR5", 0},
    {0x18, 4, "PCR6", 0},         {0x1C, 4, "PCR7", 0},       {0x20, 4, "PCR8", 0},
    {0x24, 4, "PCR9", 0},         {0x28, 4, "PCR10", 0},      {0x2C, 4, "PCR11", 0},
    {0x30, 4, "PCR12", 0},        {0x34, 4, "PCR13", 0},      {0x38, 4, "PCR14", 0},
    {0x3C, 4, "PCR15", 0},        {0x40, 4, "PCR16", 0},      {0x44, 4, "PCR17", 0},
    {0x48, 4, "PCR18", 0},        {0x4C, 4, "PCR19", 0},      {0x50, 4, "PCR20", 0},
    {0x54, 4, "PCR21", 0},        {0x58, 4, "PCR22", 0},      {0x5C, 4, "PCR23", 0},
    {0x60, 4, "PCR24", 0},        {0x64, 4, "PCR25", 0},      {0x68, 4, "PCR26", 0},
    {0x6C, 4, "PCR27", 0},        {0x70, 4, "PCR28", 0},      {0x74, 4, "PCR29", 0},
    {0x78, 4, "PCR30", 0},        {0x7C, 4, "PCR31", 0},      {Port::gpclr, 4, "GPCLR", 0},
    {Port::gpchr, 4, "GPCHR", 0}, {Port::isfr, 4, "ISFR", 0},
}};

// PTA0-PTA5 leave reset on their debug function (MUX 7): JTAG_TCLK with its
// pull-down, JTAG_TDI, JTAG_TDO, JTAG_TMS, NMI and JTAG_TRST with pull-ups.
constexpr std::array<std::uint32_t, 6> port_a_debug_pcrs{0x0702, 0x0703, 0x0700,
                                                         0x0703, 0x0703, 0x0703};

// PCR bits that exist: PS, PE, SRE, PFE, ODE, DSE, MUX, LK, IRQC.
constexpr std::uint32_t pcr_control = 0x000F8777;

} // namespace

Port::Port(ModelHost& host, char letter)
    : Block(host, std::string("PORT") + letter, registers), letter_(letter) {}

void Port::reset() {
    Block::reset();
    if (letter_ == 'A') {
        for (unsigned pin = 0; pin < port_a_debug_pcrs.size(); ++pin) {
            stored(pcr(pin)) = port_a_debug_pcrs[pin];
        }
    }
}

std::uint32_t Port::read(std::uint32_t offset) {
    switch (offset) {
    case gpclr:
    case gpchr:
        return 0; // write-only
    case isfr: {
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
    default:
        write_pcr(offset / 4, value, lanes);
        break;
    }
}

void Port::write_pcr(unsigned pin, std::uint32_t value, std::uint32_t lanes) {
    std::uint32_t& reg = stored(pcr(pin));
    reg = clear_written_ones(reg, value, lanes, isf.mask());
    std::uint32_t writable = pcr_control;
    if (lk.in(reg)) {
        writable &= ~0xFFFFu; // locked until the next reset
    }
    const std::uint32_t mask = lanes & writable;
    reg = (reg & ~mask) | (value & mask);
    if (irqc.get(reg) != 0) {
        host_.unimplemented(register_name(pcr(pin)) + " IRQC = " + std::to_string(irqc.get(reg)) +
                            ": pin inputs, interrupts and DMA requests are not modelled");
    }
}

unsigned Port::pin_function(unsigned pin) const {
    return pin < pins ? mux.get(stored(pcr(pin))) : 0;
}

} // namespace k60sim::models
