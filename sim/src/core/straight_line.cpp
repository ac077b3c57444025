#include "core/straight_line.hpp"

#include "core/poll_skip.hpp"

#include <bit>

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

BlockAccess bytes_from(bool write, unsigned element, unsigned base, std::int32_t low,
                       std::int32_t high) {
    BlockAccess bytes;
    bytes.write = write;
    bytes.element = static_cast<std::uint8_t>(element);
    bytes.base = static_cast<std::uint8_t>(base);
    bytes.low = low;
    bytes.high = high;
    return bytes;
}

BlockAccess register_offset(bool write, unsigned element, unsigned base, unsigned offset,
                            unsigned shift) {
    BlockAccess element_at =
        bytes_from(write, element, base, 0, static_cast<std::int32_t>(element));
    element_at.offset_register = static_cast<std::uint8_t>(offset);
    element_at.shift = static_cast<std::uint8_t>(shift);
    return element_at;
}

// A word for each of `registers` (a bit each), from the base up (increment
// after) or down (decrement before).
std::optional<BlockAccess> multiple(bool write, unsigned base, unsigned registers, bool down) {
    const auto count = static_cast<unsigned>(std::popcount(registers));
    if (count == 0) {
        return std::nullopt;
    }
    const auto bytes = static_cast<std::int32_t>(4 * count);
    BlockAccess words =
        down ? bytes_from(write, 4, base, -bytes, 0) : bytes_from(write, 4, base, 0, bytes);
    words.multiple = true;
    return words;
}

constexpr unsigned sp = 13;

std::optional<BlockAccess> narrow_access(std::uint16_t op) {
    const unsigned low3 = (op >> 3) & 7;
    const auto imm5 = static_cast<std::int32_t>((op >> 6) & 0x1F);
    const bool load = (op & 0x0800) != 0;
    if (op >= 0x5000 && op < 0x6000) {
        // STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH (register offset).
        static constexpr std::uint8_t widths[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned kind = (op >> 9) & 7;
        return register_offset(kind < 3, widths[kind], low3, (op >> 6) & 7, 0);
    }
    if (op >= 0x6000 && op < 0x7000) {
        return bytes_from(!load, 4, low3, 4 * imm5, 4 * imm5 + 4);
    }
    if (op >= 0x7000 && op < 0x8000) {
        return bytes_from(!load, 1, low3, imm5, imm5 + 1);
    }
    if (op >= 0x8000 && op < 0x9000) {
        return bytes_from(!load, 2, low3, 2 * imm5, 2 * imm5 + 2);
    }
    if (op >= 0x9000 && op < 0xA000) {
        const auto imm8 = static_cast<std::int32_t>(op & 0xFF);
        return bytes_from(!load, 4, sp, 4 * imm8, 4 * imm8 + 4);
    }
    if ((op & 0xFE00) == 0xB400) {
        return multiple(true, sp, op & 0x1FFu, true); // PUSH
    }
    if ((op & 0xFF00) == 0xBC00) {
        return multiple(false, sp, op & 0xFFu, false); // POP without the PC
    }
    if (op >= 0xC000 && op < 0xD000) {
        return multiple(!load, (op >> 8) & 7, op & 0xFFu, false); // STM, LDM
    }
    return std::nullopt;
}

// LDR, LDRB, LDRH and their signed forms, STR, STRB, STRH: immediate (12-bit,
// or 8-bit pre- or post-indexed) and register offset.
std::optional<BlockAccess> wide_single(bool write, std::uint16_t first, std::uint16_t second) {
    const unsigned size = (first >> 5) & 3;
    const unsigned rn = first & 0xF;
    if (size == 3 || (size == 2 && (first & 0x0100) != 0) || rn == 0xF || (second >> 12) == 0xF) {
        return std::nullopt; // undefined, the literal form, or a load of the PC
    }
    const unsigned element = 1u << size;
    const auto width = static_cast<std::int32_t>(element);
    if ((first & 0x0080) != 0) {
        const auto imm12 = static_cast<std::int32_t>(second & 0xFFF);
        return bytes_from(write, element, rn, imm12, imm12 + width);
    }
    if ((second & 0x0800) != 0) {
        const bool index = (second & 0x0400) != 0;
        const bool add = (second & 0x0200) != 0;
        const bool write_back = (second & 0x0100) != 0;
        if (!index && !write_back) {
            return std::nullopt;
        }
        const std::int32_t offset =
            index ? (add ? 1 : -1) * static_cast<std::int32_t>(second & 0xFF) : 0;
        return bytes_from(write, element, rn, offset, offset + width);
    }
    if ((second & 0x0FC0) == 0) {
        return register_offset(write, element, rn, second & 0xF, (second >> 4) & 3);
    }
    return std::nullopt;
}

std::optional<BlockAccess> wide_access(std::uint16_t first, std::uint16_t second) {
    if ((first & 0xFE10) == 0xF810) {
        return wide_single(false, first, second); // not the preload hints (Rt = PC)
    }
    if ((first & 0xFF10) == 0xF800) {
        return wide_single(true, first, second);
    }
    const unsigned rn = first & 0xF;
    const unsigned registers = second;
    switch (first & 0xFFD0) {
    case 0xE880:
        return rn != 0xF ? multiple(true, rn, registers, false) : std::nullopt; // STM
    case 0xE900:
        return rn != 0xF ? multiple(true, rn, registers, true) : std::nullopt; // STMDB, PUSH.W
    case 0xE890:
    case 0xE910:
        if (rn == 0xF || (second & 0x8000) != 0) {
            return std::nullopt; // LDM, LDMDB and POP.W only without the PC
        }
        return multiple(false, rn, registers, (first & 0xFFD0) == 0xE910);
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<BlockAccess> decode_access(std::uint16_t first, std::uint16_t second) {
    return is_wide_instruction(first) ? wide_access(first, second) : narrow_access(first);
}

bool told_apart(const BlockAccess& a, const BlockAccess& b) {
    if (a.write != b.write || (!a.write && a.element != b.element)) {
        return true; // the refusal says which (a store that crosses says width 1)
    }
    const bool immediate = a.offset_register == no_register && b.offset_register == no_register;
    return immediate && a.base == b.base && (a.high <= b.low || b.high <= a.low);
}

bool may_be_refused(const BlockAccess& access, const Refusal& refusal,
                    const CoreRegisters& registers) {
    const std::uint32_t base = registers[access.base];
    if (refusal.kind == Refusal::Kind::misaligned) {
        return access.multiple && ((base + static_cast<std::uint32_t>(access.low)) & 3) != 0;
    }
    if (access.write != (refusal.kind == Refusal::Kind::write) ||
        (refusal.width != access.element && !(access.write && refusal.width == 1))) {
        return false;
    }
    const bool by_register = access.offset_register != no_register;
    const std::uint32_t start =
        base + (by_register ? registers[access.offset_register] << access.shift
                            : static_cast<std::uint32_t>(access.low));
    const std::uint32_t length =
        by_register ? access.element : static_cast<std::uint32_t>(access.high - access.low);
    return refusal.address - start < length;
}

bool BlockShape::accesses_told_apart() const {
    unsigned multiples = 0;
    for (std::uint32_t i = 0; i < access_count; ++i) {
        multiples += accesses[i].multiple ? 1u : 0u;
        for (std::uint32_t j = i + 1; j < access_count; ++j) {
            if (!told_apart(accesses[i], accesses[j])) {
                return false;
            }
        }
    }
    return access_count < 2 || multiples < 2;
}

const BlockAccess* BlockShape::refused(const Refusal& refusal,
                                       const CoreRegisters& registers) const {
    if (access_count == 1) {
        return &accesses[0]; // the only one there is
    }
    const BlockAccess* found = nullptr;
    for (std::uint32_t i = 0; i < access_count; ++i) {
        if (may_be_refused(accesses[i], refusal, registers)) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &accesses[i];
        }
    }
    return found;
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
