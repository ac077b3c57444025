#include "core/poll_skip.hpp"

namespace k60sim::core {

namespace {

bool in(std::uint16_t value, std::uint16_t first, std::uint16_t last) {
    return value >= first && value <= last;
}

bool is_pure_narrow(std::uint16_t op) {
    if (op < 0x4400) {
        return true; // shifts, add/subtract, move/compare/add/subtract immediate, data processing
    }
    if (op < 0x4700) {
        // ADD, CMP, MOV of high registers; not with the PC as destination (a branch).
        const bool writes_pc = (op & 0x0087) == 0x0087 && (op & 0x0300) != 0x0100;
        return !writes_pc;
    }
    if (op < 0x4800) {
        return false; // BX, BLX
    }
    if (op < 0x5000) {
        return true; // LDR literal
    }
    if (op < 0x6000) {
        return op >= 0x5600; // register-offset loads (LDRSB, LDR, LDRH, LDRB, LDRSH), no stores
    }
    if (op < 0xA000) {
        return (op & 0x0800) != 0; // LDR, LDRB, LDRH, LDR SP-relative immediate (L bit), no stores
    }
    if (op < 0xB000) {
        return true; // ADR, ADD SP-relative
    }
    if (op < 0xC000) {
        // Of the miscellaneous: extends, CBZ/CBNZ and ADD/SUB SP immediate; IT
        // and NOP. Not PUSH/POP, CPS, BKPT, WFI/WFE/SEV, REV (kept out for brevity).
        return in(op, 0xB000, 0xB0FF) || in(op, 0xB200, 0xB2FF) || in(op, 0xB100, 0xB1FF) ||
               in(op, 0xB900, 0xB9FF) || in(op, 0xB300, 0xB3FF) || in(op, 0xBB00, 0xBBFF) ||
               op == 0xBF00 || (in(op, 0xBF01, 0xBFFF) && (op & 0x000F) != 0);
    }
    if (op < 0xD000) {
        return false; // STM, LDM (LDM may load the PC or write back: left out)
    }
    if (op < 0xDE00) {
        return true; // B<cond>
    }
    if (op < 0xE000) {
        return false; // UDF, SVC
    }
    return op < 0xE800; // B
}

bool is_pure_wide(std::uint16_t first, std::uint16_t second) {
    if ((first & 0xFE00) == 0xEA00) {
        return true; // data processing, shifted register
    }
    if ((first & 0xF800) == 0xF000) {
        if ((second & 0x8000) == 0) {
            return true; // data processing, modified or plain immediate
        }
        // B.W and B<cond>.W; not BL, BLX or the system instructions (MSR, CPS, hints).
        const bool branch = (second & 0x5000) == 0x1000;
        const bool conditional = (second & 0x5000) == 0x0000 && (first & 0x0380) != 0x0380;
        return branch || conditional;
    }
    if ((first & 0xFE10) == 0xF810) {
        // LDRB, LDRH, LDR (immediate, register, literal) and their signed forms;
        // not with the PC as destination, not the preload hints (Rt = 15).
        return (second & 0xF000) != 0xF000;
    }
    if ((first & 0xFF80) == 0xFB00 || (first & 0xFFF0) == 0xFA00 || (first & 0xFF80) == 0xFA80) {
        return true; // multiplies, register shifts, extends
    }
    return false;
}

} // namespace

bool is_pure_instruction(std::uint16_t first, std::uint16_t second) {
    return is_wide_instruction(first) ? is_pure_wide(first, second) : is_pure_narrow(first);
}

std::optional<std::uint64_t> PollPasses::read(std::uint64_t instructions,
                                              const Registers& registers) {
    const std::uint64_t length = instructions - instructions_;
    const bool repeated =
        watching_ && registers == registers_ && length > 0 && length <= longest_pass;
    pass_lowest_ = lowest_;
    pass_highest_ = highest_;
    watching_ = true;
    instructions_ = instructions;
    registers_ = registers;
    lowest_ = ~0u;
    highest_ = 0;
    return repeated ? std::optional<std::uint64_t>(length) : std::nullopt;
}

} // namespace k60sim::core
