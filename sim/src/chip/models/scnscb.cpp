/*
 * Hands the generic block a two-entry register table, so accesses follow those rules with no
 * behaviour added here.
 */
#include "chip/models/scnscb.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{ScnScb::ictr, 4, "ICTR", 0x00000002, read_only},
    Register{ScnScb::actlr, 4, "ACTLR", 0, {.writable = 0x00000007}},
};

} // namespace

ScnScb::ScnScb(ModelHost& host) : Block(host, "SCnSCB", registers) {}

} // namespace k60sim::models
