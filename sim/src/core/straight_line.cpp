#include "core/straight_line.hpp"

#include "core/poll_skip.hpp"

namespace k60sim::core {

namespace {

bool is_load(std::uint16_t first) {
    if (is_wide_instruction(first)) {
        return (first & 0xFE10) == 0xF810;
    }
    return (first >= 0x5000 && first < 0x6000) || (first >= 0x6000 && first < 0xA000);
}

// LDR (literal): a read of the code's own literal pool.
bool is_literal_load(std::uint16_t first) {
    if (is_wide_instruction(first)) {
        return (first & 0xFE1F) == 0xF81F;
    }
    return first >= 0x4800 && first < 0x5000;
}

bool is_narrow_access(std::uint16_t op) {
    if (op >= 0x5000 && op < 0xA000) {
        return true; // LDR/STR register offset, immediate and SP-relative
    }
    if ((op & 0xFE00) == 0xB400 || (op & 0xFF00) == 0xBC00) {
        return true; // PUSH, POP without the PC
    }
    return op >= 0xC000 && op < 0xD000; // STM, LDM
}

bool is_wide_access(std::uint16_t first, std::uint16_t second) {
    const unsigned rn = first & 0xF;
    const unsigned rt = second >> 12;
    if ((first & 0xFE10) == 0xF810) {
        // LDRB, LDRH, LDR and their signed forms (immediate, register): not the
        // literal form, not with the PC as destination, not the preload hints.
        return rn != 0xF && rt != 0xF;
    }
    if ((first & 0xFF10) == 0xF800) {
        // STRB, STRH, STR (immediate, register).
        const unsigned size = (first >> 5) & 0x7;
        return size != 3 && size != 7 && rn != 0xF && rt != 0xF;
    }
    const unsigned multiple = first & 0xFFD0;
    if (multiple == 0xE880 || multiple == 0xE900) {
        return rn != 0xF; // STM, STMDB (PUSH.W)
    }
    if (multiple == 0xE890 || multiple == 0xE910) {
        return rn != 0xF && (second & 0x8000) == 0; // LDM, LDMDB (POP.W), without the PC
    }
    return false;
}

} // namespace

bool is_restartable_access(std::uint16_t first, std::uint16_t second) {
    if (is_wide_instruction(first)) {
        return is_wide_access(first, second);
    }
    return is_narrow_access(first);
}

bool runs_without_code_hook(std::uint16_t first, std::uint16_t second) {
    // Hints and IT (0xBF), and in the 32-bit branch and miscellaneous control
    // space (second halfword's bit 15 set) MSR, MRS, the hints and barriers
    // (0xF3xx): the exception model looks at them one by one. 0xF3xx with bit
    // 15 clear is plain data processing (SSAT, USAT, SBFX, BFI, BFC, UBFX).
    // Divisions, which CCR.DIV_0_TRP watches, are not pure instructions.
    const unsigned high = first >> 8;
    if (high == 0xBF || (high == 0xF3 && (second & 0x8000) != 0)) {
        return false;
    }
    if (!is_pure_instruction(first, second)) {
        return false;
    }
    return !is_load(first) || is_literal_load(first);
}

} // namespace k60sim::core
