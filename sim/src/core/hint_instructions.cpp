#include "core/hint_instructions.hpp"

#include "core/exception_state.hpp"
#include "core/it_block.hpp"

#include <span>

namespace k60sim::core {

namespace {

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

constexpr std::uint16_t thumb_branch_to_itself = 0xE7FE;         // b .
constexpr std::uint16_t thumb2_branch_to_itself_first = 0xF7FF;  // b.w . (first halfword)
constexpr std::uint16_t thumb2_branch_to_itself_second = 0xBFFE; // b.w . (second halfword)

} // namespace

Hint decode_hint(const Cpu& cpu, std::uint32_t address, std::uint16_t opcode, bool divide_trap) {
    using Action = Hint::Action;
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

bool must_be_seen_alone(std::uint16_t opcode, bool divide_trap) {
    const unsigned high = opcode >> 8;
    return high == 0xBF || high == 0xF3 || (divide_trap && (opcode & divide_mask) == divide_first);
}

bool branches_to_itself(const Cpu& cpu, std::uint32_t address) {
    std::uint8_t bytes[4] = {};
    if (!cpu.read(address, std::span<std::uint8_t>(bytes, 2))) {
        return false;
    }
    const auto first = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    if (first == thumb_branch_to_itself) {
        return true;
    }
    if (first != thumb2_branch_to_itself_first ||
        !cpu.read(address + 2, std::span<std::uint8_t>(bytes + 2, 2))) {
        return false;
    }
    return static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)) == thumb2_branch_to_itself_second;
}

// A value of the implemented bits alone (the usual case) stays as it is: no
// write into the engine.
void mask_basepri(Cpu& cpu) {
    std::uint32_t basepri = 0;
    cpu.regs(std::array{CoreRegister::basepri}, std::span(&basepri, 1));
    if ((basepri & ~std::uint32_t{implemented_priority_bits}) != 0) {
        cpu.set_reg(CoreRegister::basepri, basepri & implemented_priority_bits);
    }
}

} // namespace k60sim::core
