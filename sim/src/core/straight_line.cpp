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

} // namespace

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
