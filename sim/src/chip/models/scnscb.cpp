/*
 * Keeps ICTR and ACTLR in Block's storage; a write reaches only bits 2-0 of ACTLR, and one to ICTR
 * is dropped without a report.
 */
#include "chip/models/scnscb.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{ScnScb::ictr, 4, "ICTR", 0x00000002},
    Register{ScnScb::actlr, 4, "ACTLR", 0},
};

constexpr std::uint32_t actlr_writable = 0x00000007;

} // namespace

ScnScb::ScnScb(ModelHost& host) : Block(host, "SCnSCB", registers) {}

void ScnScb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    if (offset == actlr) {
        store(offset, value, lanes, actlr_writable);
    }
}

} // namespace k60sim::models
