#include "chip/models/llwu.hpp"

#include <array>

namespace k60sim::models {

namespace {

// The wake-up flags clear when written 1.
constexpr AccessRules flag_rules{.writable = 0, .w1c = 0xFF};

constexpr std::array registers{
    Register{Llwu::pe1, 1, "PE1", 0},
    Register{Llwu::pe2, 1, "PE2", 0},
    Register{Llwu::pe3, 1, "PE3", 0},
    Register{Llwu::pe4, 1, "PE4", 0},
    Register{Llwu::me, 1, "ME", 0},
    Register{Llwu::f1, 1, "F1", 0, flag_rules},
    Register{Llwu::f2, 1, "F2", 0, flag_rules},
    Register{Llwu::f3, 1, "F3", 0, flag_rules},
    // FLTEP (bit 1) and FLTR (bit 0) are plain control bits.
    Register{Llwu::cs, 1, "CS", 0, {.writable = 0x03, .w1c = Llwu::ackiso.mask()}},
};

} // namespace

Llwu::Llwu(ModelHost& host) : Block(host, "LLWU", registers) {}

} // namespace k60sim::models
