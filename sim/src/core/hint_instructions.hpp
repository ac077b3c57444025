// The instructions the instruction hook looks at before they run, because
// Unicorn does not give them the chip's meaning: the hints (WFI, WFE, SEV,
// YIELD), an MSR of BASEPRI (the chip implements its top four bits), SDIV and
// UDIV while CCR.DIV_0_TRP is set, and the branch to itself of an idle loop.
// This unit decodes them and says what each asks of the run; the run loop
// does it.
#pragma once

#include "core/cpu.hpp"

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
        run,                // nothing: it runs as Unicorn runs it (a NOP, other)
        if_then,            // IT: a block of conditional instructions follows
        basepri_written,    // MSR BASEPRI or BASEPRI_MAX: mask the value after it
        divide_by_zero,     // SDIV/UDIV by zero with the trap set: a usage fault
        signal_event,       // SEV: sets the event register, then runs as a NOP
        wait_for_interrupt, // WFI: sleep until woken, then Unicorn runs it
        wait_for_event,     // WFE: sleep until woken, then skipped over
        yield,              // YIELD: skipped over (Unicorn stops at it)
    } action;
    unsigned size = 2; // bytes
};

// The instruction at `address` whose first halfword is `opcode` (with
// needs_closer_look); `divide_trap`: CCR.DIV_0_TRP.
Hint decode_hint(const Cpu& cpu, std::uint32_t address, std::uint16_t opcode, bool divide_trap);

// Whether the hook must see the instruction of first halfword `opcode` on its
// own boundary (no IT block around it may run freely): the hints and IT, MSR
// and the system instructions, a division under DIV_0_TRP.
bool must_be_seen_alone(std::uint16_t opcode, bool divide_trap);

// B . or B.W . at `address`: an idle loop.
bool branches_to_itself(const Cpu& cpu, std::uint32_t address);

// After an MSR of BASEPRI: QEMU keeps all 8 bits, the chip implements the top
// 4 (and BASEPRI_MAX compared whole values, which gives the same order).
void mask_basepri(Cpu& cpu);

} // namespace k60sim::core
