// The instructions the instruction hook looks at before they run, because
// Unicorn does not give them the chip's meaning: the hints (WFI, WFE, SEV,
// YIELD), an MSR of BASEPRI (the chip implements its top four bits), SDIV and
// UDIV while CCR.DIV_0_TRP is set, and the branch to itself of an idle loop.
// This unit decodes them and says what each asks of the run; the run loop
// does it.
#pragma once

#include "core/cpu.hpp"
#include "core/exception_state.hpp"
#include "core/it_block.hpp"

#include <array>
#include <cstdint>

namespace k60sim::core {

// The high bytes of the first halfwords the hook looks at more closely: hints
// and IT (0xBF), MSR and the 32-bit hints (0xF3), SDIV and UDIV (0xFB). One
// table lookup per instruction keeps everything else on the fast path.
inline constexpr std::array<bool, 256> closer_look = [] {
    std::array<bool, 256> table{};
    table[0xBF] = table[0xF3] = table[0xFB] = true;
    return table;
}();

inline bool needs_closer_look(std::uint16_t first_halfword) {
    return closer_look[first_halfword >> 8];
}

// What an instruction with a closer look asks of the run.
struct Hint {
    enum class Action {
        run,             // nothing: it runs as Unicorn runs it (a NOP, other)
        if_then,         // IT: a block of conditional instructions follows
        basepri_written, // MSR BASEPRI or BASEPRI_MAX of a value with unimplemented bits: mask it
                         // after
        divide_by_zero,  // SDIV/UDIV by zero with the trap set: a usage fault
        signal_event,    // SEV: sets the event register, then runs as a NOP
        wait_for_interrupt, // WFI: sleep until woken, then it runs as a NOP
        wait_for_event,     // WFE: sleep until woken, then skipped over
        yield,              // YIELD: skipped over (Unicorn stops at it)
    } action;
    unsigned size = 2; // bytes
};

// Their opcodes.
namespace opcodes {

// The hint instructions by their first halfword: 16-bit YIELD, WFE, WFI, SEV
// (0xBFx0 with x 1-4), or the first half of a 32-bit hint (0xF3AF 0x800x).
constexpr std::uint16_t hint_yield = 0xBF10;
constexpr std::uint16_t hint_wfe = 0xBF20;
constexpr std::uint16_t hint_wfi = 0xBF30;
constexpr std::uint16_t hint_sev = 0xBF40;
constexpr std::uint16_t hint32_first = 0xF3AF;
constexpr std::uint16_t hint32_second = 0x8000; // | 1 YIELD, 2 WFE, 3 WFI, 4 SEV
// SDIV (0xFB9n) and UDIV (0xFBBn), n = Rn; the second halfword 0xF0dm.
constexpr std::uint16_t divide_mask = 0xFFD0;
constexpr std::uint16_t divide_first = 0xFB90;

// MSR BASEPRI / BASEPRI_MAX, Rn: 0xF38n 0x8811 / 0x8812.
constexpr std::uint16_t msr_first = 0xF380;
constexpr std::uint16_t msr_basepri = 0x8811;
constexpr std::uint16_t msr_basepri_max = 0x8812;
} // namespace opcodes

// The instruction at `address` whose first halfword is `opcode` (with
// needs_closer_look); `divide_trap`: CCR.DIV_0_TRP. Inline: IT-heavy code
// comes here at every IT instruction.
inline Hint decode_hint(const Cpu& cpu, std::uint32_t address, std::uint16_t opcode,
                        bool divide_trap) {
    using Action = Hint::Action;
    using namespace opcodes;
    std::uint16_t hint = opcode;
    unsigned size = 2;
    if ((opcode & 0xFF00) != 0xBF00) {
        const std::uint16_t second = cpu.halfword(address + 2);
        if ((opcode & divide_mask) == divide_first) {
            const auto rm = static_cast<CoreRegister>(second & 0xF);
            const bool by_zero = divide_trap && (second & 0xF0F0) == 0xF0F0 && cpu.reg(rm) == 0;
            return {by_zero ? Action::divide_by_zero : Action::run, 4};
        }
        if ((opcode & 0xFFF0) == msr_first &&
            (second == msr_basepri || second == msr_basepri_max)) {
            // Outside an MSR, BASEPRI's unimplemented bits are clear (every
            // other write leaves only the implemented ones): an MSR can set
            // them only from a value that has some of them set.
            const auto rn = static_cast<CoreRegister>(opcode & 0xF);
            const bool unimplemented_bits =
                (cpu.reg(rn) & 0xFFu & ~std::uint32_t{implemented_priority_bits}) != 0;
            return {unimplemented_bits ? Action::basepri_written : Action::run, 4};
        }
        if (opcode != hint32_first || (second & 0xFFF0) != hint32_second) {
            return {Action::run, 4};
        }
        hint = static_cast<std::uint16_t>(0xBF00 | (second & 0xF) << 4);
        size = 4;
    }
    switch (hint) {
    case hint_sev:
        return {Action::signal_event, size};
    case hint_wfi:
        return {Action::wait_for_interrupt, size};
    case hint_wfe:
        return {Action::wait_for_event, size};
    case hint_yield:
        return {Action::yield, size};
    default:
        return {is_it_instruction(opcode) ? Action::if_then : Action::run, size};
    }
}

// Whether the hook must see the instruction of first halfword `opcode` on its
// own boundary (no IT block around it may run freely): the hints and IT, MSR
// and the system instructions, a division under DIV_0_TRP.
inline bool must_be_seen_alone(std::uint16_t opcode, bool divide_trap) {
    using namespace opcodes;
    const unsigned high = opcode >> 8;
    return high == 0xBF || high == 0xF3 || (divide_trap && (opcode & divide_mask) == divide_first);
}

// B . or B.W . at `address`: an idle loop.
bool branches_to_itself(const Cpu& cpu, std::uint32_t address);

// After an MSR of BASEPRI: QEMU keeps all 8 bits, the chip implements the top
// 4 (and BASEPRI_MAX compared whole values, which gives the same order).
void mask_basepri(Cpu& cpu);

} // namespace k60sim::core
