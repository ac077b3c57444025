// The run loop's side of straight-line blocks (core/straight_line.hpp): the
// block hook's long path, and the move of the core between the main engine
// and the plain one between runs.
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"
#include "text/hex_text.hpp"

namespace k60sim {

// Before every translated block. On the main engine (the code hook on), it
// counts straight-line blocks in a row and, after enough of them, has the
// engine stopped before this one to move the core to the plain engine. There
// (no code hook), it times a straight-line block whole, or stops before any
// other block (or one at which something would happen) to move it back: with
// no code hook, a block hook's stop keeps the block from running.
void Machine::Impl::on_block(std::uint32_t address, std::uint32_t size) {
    cpu.note_block(address, size);
    if (run_state.stopping || fast.code_hook_wanted || !fast.straight_line_blocks) {
        return;
    }
    const bool in_flash = core::program_flash.contains(address);
    const core::BlockShape* shape =
        in_flash ? &fast.block_shapes.shape(address, size,
                                            [this](std::uint32_t at) { return cpu.halfword(at); })
                 : nullptr;
    if (fast.code_hook_on) {
        if (!shape || !shape->straight_line || it.block.open() || !may_access_unwatched(*shape)) {
            fast.straight_line_streak = 0;
        } else if (!block_may_run_whole(address, *shape)) {
            fast.straight_line_streak = 0;
        } else if (++fast.straight_line_streak >=
                   (cpu.has_plain_engine() ? fast.streak_needed : fast.first_streak_needed)) {
            // The code hook of the block's first instruction stops the engine: a
            // stop from here would not keep the block from running.
            fast.code_hook_wanted = false;
        }
        return;
    }
    settle_owed_cycles();
    finish_instruction();
    fast.blocks_cleared = false;
    if (!shape || !shape->straight_line || !block_may_run_whole(address, *shape) ||
        !may_access_unwatched(*shape)) {
        // The engine's PC may still be that of the block before (chained to
        // this one): the run goes on from this block's start.
        fast.code_hook_wanted = true;
        fast.resume_at = address;
        cpu.stop();
        return;
    }
    // Owed, not yet on the clock: a refused access takes some of them back.
    fast.owed_cycles = shape->instructions - 1;
    fast.cycle_budget = clock.cycles_before(run_state.next_event);
    enter_whole(*shape);
    fast.blocks_cleared = !traps.unaligned_trap;
}

// The block timed whole last had a load or store refused before it happened
// (the plain engine that runs such blocks has none of the chip's spaces): that
// instruction and those after it did not run. Their count and cycles are taken
// back, and the run goes on at that instruction with the code hook on. False
// if the refusal came from elsewhere.
bool Machine::Impl::take_back_refused_access(const core::Refusal& refusal) {
    const core::BlockShape* shape = fast.entered.shape;
    if (fast.code_hook_on || shape == nullptr || shape->access_count == 0) {
        return false;
    }
    core::CoreRegisters registers{};
    if (shape->access_count > 1) {
        static constexpr std::array<CoreRegister, 15> r0_to_r14 = {
            CoreRegister::r0,  CoreRegister::r1, CoreRegister::r2,  CoreRegister::r3,
            CoreRegister::r4,  CoreRegister::r5, CoreRegister::r6,  CoreRegister::r7,
            CoreRegister::r8,  CoreRegister::r9, CoreRegister::r10, CoreRegister::r11,
            CoreRegister::r12, CoreRegister::sp, CoreRegister::lr};
        cpu.regs(r0_to_r14, registers);
    }
    const core::BlockAccess* access = shape->refused(refusal, registers);
    if (access == nullptr) {
        // No two of the block's accesses can be taken for each other: the
        // engine reported something its shape does not foresee.
        fast.entered.shape = nullptr;
        settle_owed_cycles();
        run_state.diagnose("k60sim cannot tell which load or store of the block ending at " +
                           hex32(shape->last) + " was refused (at " + hex32(refusal.address) +
                           "), an error of k60sim's own; Machine::set_straight_line_blocks(false) "
                           "runs without such blocks" +
                           run_state.where());
        return true;
    }
    const std::uint32_t undone = shape->instructions - access->index;
    run_state.executed -= undone;
    fast.block_timed -= undone;
    if (access->index > 0) {
        // The instruction before the access is the one under way.
        fast.owed_cycles -= undone;
        run_state.current_pc = access->before;
        run_state.in_flight = true;
    } else {
        fast.owed_cycles -= (shape->instructions - 1) + (fast.entered.in_flight_before ? 1 : 0);
        run_state.current_pc = fast.entered.pc_before;
        run_state.in_flight = fast.entered.in_flight_before;
    }
    fast.entered.shape = nullptr;
    fast.blocks_cleared = false;
    fast.resume_at = access->address;
    fast.code_hook_wanted = true;
    run_state.stop_engine();
    return true;
}

// Between runs of the engine: the core on the main engine, every instruction
// seen, or on the plain one, blocks timed whole (core::Cpu keeps the two).
void Machine::Impl::switch_code_hook(bool on) {
    fast.code_hook_wanted.reset();
    if (on == fast.code_hook_on) {
        return;
    }
    engine.use_plain_engine(!on);
    fast.straight_line_streak = 0;
    fast.code_hook_on = on;
    fast.entered.shape = nullptr;
    // A poll's pass that ran partly without the code hook was not all seen.
    bus.forget_polls();
}

} // namespace k60sim
