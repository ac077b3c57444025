#include "chip/models/fpb.hpp"

#include <array>

namespace k60sim::models {

namespace {

// Six instruction address comparators, two literal ones (NUM_CODE[6:4] 0), REV 0.
constexpr std::uint32_t ctrl_reset = Fpb::num_code.put(6) | Fpb::num_lit.put(2);
// RMPSPT (bit 29): flash patch remapping is supported.
constexpr std::uint32_t remap_reset = 0x20000000;
// FP_COMPn: REPLACE (31-30), COMP (28-2), ENABLE.
constexpr AccessRules comp_rules{.writable = 0xDFFFFFFD};

// CTRL: ENABLE (KEY must be written with it); REMAP: bits 28-5 of the remap
// table's address in SRAM.
constexpr std::array own_registers{
    Register{Fpb::ctrl, 4, "CTRL", ctrl_reset, {.writable = Fpb::enable.mask()}},
    Register{Fpb::remap, 4, "REMAP", remap_reset, {.writable = 0x1FFFFFE0}},
    Register{Fpb::comp(0), 4, "COMP0", 0, comp_rules},
    Register{Fpb::comp(1), 4, "COMP1", 0, comp_rules},
    Register{Fpb::comp(2), 4, "COMP2", 0, comp_rules},
    Register{Fpb::comp(3), 4, "COMP3", 0, comp_rules},
    Register{Fpb::comp(4), 4, "COMP4", 0, comp_rules},
    Register{Fpb::comp(5), 4, "COMP5", 0, comp_rules},
    Register{Fpb::comp(6), 4, "COMP6", 0, comp_rules},
    Register{Fpb::comp(7), 4, "COMP7", 0, comp_rules},
};

// FPB part number 0x003, ARM's designer code; LSR 0: no lock access control.
constexpr auto registers = debug_component::with_id_registers(own_registers, {0x03, 0xB0, 0x2B}, 0);

} // namespace

// "FP": the architecture names the registers FP_CTRL, FP_REMAP, FP_COMPn.
Fpb::Fpb(ModelHost& host) : Block(host, "FP", registers) {}

std::uint32_t Fpb::read(std::uint32_t offset) {
    return offset == debug_component::lar ? 0 : stored(offset); // LAR is write-only
}

void Fpb::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    if (offset == ctrl && !key.in(value & lanes)) {
        host_.guest_error(register_name(ctrl) + " = " + hex(value, 8) +
                          " without KEY (bit 1): ignored");
        return;
    }
    write_by_rules(offset, value, lanes);
    // LAR has nothing to unlock; LSR and the identification registers are read-only.
    if (offset >= comp(comparators) || !enable.in(stored(ctrl))) {
        return;
    }
    for (unsigned n = 0; n < comparators; ++n) {
        if (enable.in(stored(comp(n)))) {
            reports_.report(host_, "COMP",
                            register_name(comp(n)) + " = " + hex(stored(comp(n)), 8) +
                                " with FP_CTRL ENABLE: flash patch breakpoints and remaps "
                                "are not taken");
            return;
        }
    }
}

} // namespace k60sim::models
