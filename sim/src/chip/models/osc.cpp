#include "chip/models/osc.hpp"

#include <array>

namespace k60sim::models {

namespace {

// ERCLKEN, EREFSTEN and the load capacitors; bits 6 and 4 are reserved.
constexpr AccessRules cr_rules{.writable = Osc::erclken.mask() | Osc::erefsten.mask() |
                                           Osc::sc2p.mask() | Osc::sc4p.mask() | Osc::sc8p.mask() |
                                           Osc::sc16p.mask()};

constexpr std::array registers{Register{Osc::cr, 1, "CR", 0x00, cr_rules}};

} // namespace

Osc::Osc(ModelHost& host) : Block(host, "OSC", registers) {}

} // namespace k60sim::models
