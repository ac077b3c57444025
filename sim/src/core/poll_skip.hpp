// Poll skip-ahead: a loop that re-reads one chip register and finds the same
// value, pass after pass, while nothing else it does can differ between passes,
// keeps finding that value until the chip's next update, the next scheduled
// exception or the end of the run. The machine then lets whole passes go by at
// once: time and the instruction count advance by them, and each skipped
// pass's read still goes into the access log and the trace, so that nothing
// observable differs from running them.
//
// A pass is the code between two reads of the poll. It repeats the previous one
// exactly when it ran as many instructions, from the same range of code, and the
// core registers at its read equal those at the previous read. Its code must be
// pure (is_pure_instruction): no store, no call, no exception, no change of the
// masks, no sleep, so that memory, masks and the stack are the same after each
// pass. The chip's part (a read without side effects whose value only an update
// or a write of its block changes) and the machine's (no single step, no
// breakpoint, nothing pending) are checked where they are known.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace k60sim::core {

// Whether a Thumb instruction only reads memory, computes in core registers and
// flags, and falls through or branches (B, B<cond>, CBZ/CBNZ): what a polling
// loop is made of. `second` is the second halfword of a 32-bit instruction.
bool is_pure_instruction(std::uint16_t first, std::uint16_t second);

// True for the first halfword of a 32-bit Thumb instruction.
constexpr bool is_wide_instruction(std::uint16_t first) {
    return (first & 0xF800) == 0xE800 || (first & 0xF000) == 0xF000;
}

class PollPasses {
  public:
    // r0-r12, sp, lr, the flags and the exception being handled: what the next
    // pass starts from.
    using Registers = std::array<std::uint32_t, 17>;

    // Passes longer than this are not watched: polls are a handful of instructions.
    static constexpr std::uint64_t longest_pass = 64;

    // Each instruction the core starts.
    void executed(std::uint32_t address) {
        lowest_ = address < lowest_ ? address : lowest_;
        highest_ = address > highest_ ? address : highest_;
    }

    // The read of the poll at instruction count `instructions` (the reading
    // instruction counted) with `registers`. When the pass that ended here began
    // with the same read and the same registers, returns its length in
    // instructions: the next pass will be the same. Otherwise watching starts here.
    std::optional<std::uint64_t> read(std::uint64_t instructions, const Registers& registers);

    // The code of the last pass: its lowest and highest instruction address.
    std::uint32_t lowest() const { return pass_lowest_; }
    std::uint32_t highest() const { return pass_highest_; }

    // Anything between two reads that breaks the pattern (another access).
    void forget() { watching_ = false; }

  private:
    bool watching_ = false;
    std::uint64_t instructions_ = 0;
    Registers registers_{};
    std::uint32_t lowest_ = ~0u, highest_ = 0;
    std::uint32_t pass_lowest_ = 0, pass_highest_ = 0;
};

} // namespace k60sim::core
