#include "core/hint_instructions.hpp"

#include "core/exception_state.hpp"
#include "core/it_block.hpp"

#include <span>

namespace k60sim::core {

namespace {

constexpr std::uint16_t thumb_branch_to_itself = 0xE7FE;         // b .
constexpr std::uint16_t thumb2_branch_to_itself_first = 0xF7FF;  // b.w . (first halfword)
constexpr std::uint16_t thumb2_branch_to_itself_second = 0xBFFE; // b.w . (second halfword)

} // namespace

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
