/*
 * Keeps a port's output and direction words as storage, turns writes to the set, clear and toggle
 * registers into changes of the output word, and fetches input levels from the shared pin state at
 * each read.
 */
#include "chip/models/gpio.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{Gpio::pdor, 4, "PDOR", 0},
    // PSOR, PCOR and PTOR act on PDOR and read 0; PDIR shows the pins.
    Register{Gpio::psor, 4, "PSOR", 0, read_only},
    Register{Gpio::pcor, 4, "PCOR", 0, read_only},
    Register{Gpio::ptor, 4, "PTOR", 0, read_only},
    Register{Gpio::pdir, 4, "PDIR", 0, read_only},
    Register{Gpio::pddr, 4, "PDDR", 0},
};

} // namespace

Gpio::Gpio(ModelHost& host, char letter, const PortPins& pins)
    : Block(host, std::string("GPIO") + letter, registers),
      port_(static_cast<unsigned>(letter - 'A')), pins_(pins) {}

std::uint32_t Gpio::read(std::uint32_t offset) {
    switch (offset) {
    case psor:
    case pcor:
    case ptor:
        return 0; // write-only
    case pdir:
        return pins_.inputs(port_);
    default:
        return stored(offset);
    }
}

void Gpio::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    std::uint32_t& output = stored(pdor);
    switch (offset) {
    case psor:
        // Only bits in the written lanes act: a byte write of 0x81 to the lowest byte sets bits 7
        // and 0.
        output |= value & lanes;
        break;
    case pcor:
        output &= ~(value & lanes);
        break;
    case ptor:
        output ^= value & lanes;
        break;
    default:
        write_by_rules(offset, value, lanes);
        break;
    }
}

std::string Gpio::never_changes(std::uint32_t offset, std::uint32_t value) const {
    // A reason is given only if PDIR still reads the polled value and no outside change is
    // pending.
    if (offset != pdir || value != pins_.inputs(port_) || pins_.outside_change_ahead(port_)) {
        return {};
    }
    return "PDIR never changes: no pin of port " + std::string(1, static_cast<char>('A' + port_)) +
           " is changed from outside any more (no button press is to come)";
}

} // namespace k60sim::models
