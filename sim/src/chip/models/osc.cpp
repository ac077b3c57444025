/*
 * Keeps the oscillator's control bits in storage; a write changes nothing but the defined fields,
 * and the clock gate is read back from there.
 */
#include "chip/models/osc.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{Register{Osc::cr, 1, "CR", 0x00}};

// Bits 6 and 4 have no field, so writing 0xFF stores 0xAF.
constexpr std::uint32_t cr_writable = Osc::erclken.mask() | Osc::erefsten.mask() |
                                      Osc::sc2p.mask() | Osc::sc4p.mask() | Osc::sc8p.mask() |
                                      Osc::sc16p.mask();

} // namespace

Osc::Osc(ModelHost& host) : Block(host, "OSC", registers) {}

void Osc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    store(offset, value, lanes, cr_writable);
}

} // namespace k60sim::models
