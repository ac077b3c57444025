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
    // Hints and IT (0xBF), MSR, MRS and the 32-bit hints (0xF3), divisions and
    // multiplies (0xFB): the exception model looks at them one by one.
    const unsigned high = first >> 8;
    if (high == 0xBF || high == 0xF3 || high == 0xFB) {
        return false;
    }
    if (!is_pure_instruction(first, second)) {
        return false;
    }
    return !is_load(first) || is_literal_load(first);
}

} // namespace k60sim::core
