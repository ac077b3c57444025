// The run loop's side of poll skip-ahead (core/poll_skip.hpp): at a read of
// the core, whole passes of a poll that cannot see a change go by at once.
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"

#include <algorithm>
#include <array>

namespace k60sim {

// The read at hand is the poll's; when the pass that ended with it repeated the
// one before exactly, every pass up to the first that could see a change is the
// same: they go by at once, their reads logged at their own times, and the read
// at hand becomes the last of them. Up to the next stuck check at most, so that
// the check comes at the same read as without skipping.
void Machine::Impl::skip_poll_passes(std::uint32_t address, unsigned width, std::uint32_t value) {
    if (!chip.read_is_steady(address, width)) {
        passes.forget();
        return;
    }
    if (!polls.continues(current_pc, address, value)) {
        passes.forget();
    }
    const std::optional<std::uint64_t> length = passes.read(executed, pass_registers());
    if (!length || !may_skip()) {
        return;
    }
    // Nothing can change before the next chip update, scheduled exception or the
    // end of the run: every instruction of a skipped pass starts before them.
    const Picoseconds bound = std::min({chip.next_update(), exceptions.next_scheduled(), limit});
    const std::uint64_t count =
        std::min(clock.cycles_before(bound) / *length, polls.reads_before_check());
    if (count == 0 || !is_pure_code(passes.lowest(), passes.highest())) {
        return;
    }
    if (recording_accesses || trace.is_open()) {
        for (std::uint64_t pass = 0; pass < count; ++pass) {
            record_access(false, address, width, value, clock.now());
            clock.advance(*length);
        }
    } else {
        clock.advance(count * *length);
    }
    executed += count * *length;
    skipped += count * *length;
    polls.skipped(count);
}

// What rules skipping out from the machine's side: a single step or a
// breakpoint (each instruction must be seen), an exception that is pending and
// enabled (one pending but disabled cannot be taken while a pure poll runs),
// work waiting for the next instruction boundary, the prefetch rule's watch on
// flash fetches and the fault-loop watch, and a read inside an IT block (the
// block runs freely only as far as nothing falls due in it at its own pace).
bool Machine::Impl::may_skip() const {
    return mode != Mode::step && breakpoints.empty() && exceptions.state().pending_choice() == 0 &&
           !attention && !stopping && !flash_forbidden && !watching_progress && !basepri_written &&
           !sleeping_on_exit && !it.block.open();
}

// Every instruction from `lowest` to `highest` is pure (core/poll_skip.hpp).
bool Machine::Impl::is_pure_code(std::uint32_t lowest, std::uint32_t highest) const {
    constexpr std::uint32_t longest_range = 128; // bytes: a poll is a few instructions
    if (highest < lowest || highest - lowest > longest_range) {
        return false;
    }
    std::uint8_t bytes[longest_range + 4] = {};
    const std::uint32_t size = highest - lowest + 4;
    if (!cpu.read(lowest, std::span<std::uint8_t>(bytes, size)) &&
        !cpu.read(lowest, std::span<std::uint8_t>(bytes, size - 2))) {
        return false;
    }
    std::uint32_t at = 0;
    while (lowest + at <= highest) {
        const auto first = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        const auto second = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
        if (!core::is_pure_instruction(first, second)) {
            return false;
        }
        const std::uint32_t next = at + (core::is_wide_instruction(first) ? 4 : 2);
        if (lowest + at == highest) {
            break;
        }
        at = next;
    }
    return lowest + at == highest;
}

core::PollPasses::Registers Machine::Impl::pass_registers() const {
    static constexpr std::array<int, 16> ids{
        UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
        UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
        UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
    core::PollPasses::Registers values{};
    std::array<void*, ids.size()> pointers{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        pointers[i] = &values[i];
    }
    uc_reg_read_batch(cpu.engine(), const_cast<int*>(ids.data()), pointers.data(),
                      static_cast<int>(ids.size()));
    values[ids.size()] = exceptions.active();
    return values;
}

} // namespace k60sim
