/*
 * Applies the write rules of the wake-up unit's registers: the flag bytes clear where ones are
 * written, CS mixes one such bit with plain ones, and the rest take the value.
 */
#include "chip/models/llwu.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::array registers{
    Register{Llwu::pe1, 1, "PE1", 0}, Register{Llwu::pe2, 1, "PE2", 0},
    Register{Llwu::pe3, 1, "PE3", 0}, Register{Llwu::pe4, 1, "PE4", 0},
    Register{Llwu::me, 1, "ME", 0},   Register{Llwu::f1, 1, "F1", 0},
    Register{Llwu::f2, 1, "F2", 0},   Register{Llwu::f3, 1, "F3", 0},
    Register{Llwu::cs, 1, "CS", 0},
};

// CS: FLTEP (bit 1) and FLTR (bit 0) are plain control bits.
constexpr std::uint32_t cs_control = 0x03;

} // namespace

Llwu::Llwu(ModelHost& host) : Block(host, "LLWU", registers) {}

void Llwu::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    switch (offset) {
    case f1:
    case f2:
    case f3:
        stored(offset) = clear_written_ones(stored(offset), value, lanes, 0xFF);
        break;
    case cs:
        // One byte takes two steps: a 1 in bit 7 clears ACKISO, then bits 1-0 take the written
        // value. Writing 0x82 over 0x81 leaves 0x02.
        stored(cs) = clear_written_ones(stored(cs), value, lanes, ackiso.mask());
        store(cs, value, lanes, cs_control);
        break;
    default:
        store(offset, value, lanes);
        break;
    }
}

} // namespace k60sim::models
