// The run loop's side of IT blocks (core/it_block.hpp): a block runs freely
// when nothing can happen at a boundary inside it, else the run loop walks it
// one instruction at a time.
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"

namespace k60sim {

// An IT instruction about to run. Its block runs freely when nothing can
// happen at a boundary inside it; else the engine stops before the IT
// instruction (outside the block, a stop from its code hook takes effect) and
// the run loop walks the block.
bool Machine::Impl::start_it_block(std::uint32_t address, std::uint16_t opcode) {
    const auto state = static_cast<std::uint8_t>(opcode & 0xFF);
    if (it_block_may_run_free(address + 2, state) ||
        (traps.flash_forbidden && core::program_flash.contains(address))) {
        // (A flash fetch in the wrong moment ends the run at once: nothing to walk.)
        it.block.start(address + 2, state, core::ItBlock::Run::free);
        return true;
    }
    it.walk_from = address;
    run_state.stop_engine();
    return false;
}

// What on_instruction looks at, for each boundary inside the block at once:
// none of it may be due. Chip accesses inside a free block are the one thing
// not foreseen (their effects wait for the block's end: docs/models.md).
bool Machine::Impl::it_block_may_run_free(std::uint32_t first, std::uint8_t state) const {
    if (run_state.mode == core::RunMode::step || !debug.breakpoints.empty() || deferred.attention ||
        faults.watching_progress() || run_state.sleeping_on_exit || traps.basepri_written ||
        fast.code_hook_wanted || traps.unaligned_trap) {
        return false;
    }
    std::uint32_t at = first;
    std::uint64_t instructions = 0;
    for (; state != 0; state = core::it_advance(state), ++instructions) {
        const std::uint16_t opcode = cpu.halfword(at);
        if (core::must_be_seen_alone(opcode, traps.divide_trap)) {
            return false;
        }
        at += core::is_wide_instruction(opcode) ? 4u : 2u;
    }
    // The boundaries inside the block come 1 to `instructions` cycles from now.
    return clock.latest_after(instructions) < run_state.next_event ||
           clock.after(instructions) < run_state.next_event;
}

// The code hook of an instruction while an IT block is open. Counts the
// instructions before it whose condition failed (no code hook ran for them;
// each took its cycle). True if on_instruction goes on with the boundary's
// work: past the block, or the run loop's own boundary of a walked instruction.
bool Machine::Impl::reach_in_it_block(std::uint32_t address) {
    if (it.loop_boundary && it.block.reached(address)) {
        return true; // the code hook that stopped the engine here reached it
    }
    it.block.reach(
        address, [this](std::uint32_t at) { return cpu.halfword(at); },
        [this](std::uint32_t at) {
            clock.tick();
            ++run_state.executed;
            bus.executing(at);
        });
    if (!it.block.open() || it.loop_boundary) {
        return true;
    }
    if (it.block.walked()) {
        // The engine ran the one before as a block's last: this one it sees
        // outside any block, and a stop here takes effect. The run loop goes on.
        run_state.stop_engine();
        return false;
    }
    start_instruction(address);
    return false;
}

// The run loop's side of a walked block: the IT instruction, which changes
// nothing but the IT state the walk keeps.
void Machine::Impl::run_it_instruction(std::uint32_t address) {
    it.walk_from.reset();
    start_instruction(address);
    it.block.start(address + 2, static_cast<std::uint8_t>(cpu.halfword(address) & 0xFF),
                   core::ItBlock::Run::walked);
    cpu.set_reg(CoreRegister::pc, address + 2);
}

// Before a run of the engine at an instruction inside an IT block: its
// boundary's work here (an exception taken here stacks its IT state), then
// the engine gets its IT state with it as the block's last instruction. False
// if the engine must not run (the run stops, or a fault is to be taken).
bool Machine::Impl::prepare_walked_instruction() {
    if (!it.block.open()) {
        return true;
    }
    const std::uint32_t pc = cpu.pc() & ~1u;
    const std::uint8_t state = it_state_at(pc);
    if (state == 0) {
        return true;
    }
    it.block.walk();
    if (!fast.code_hook_on) {
        switch_code_hook(true); // the walk stops at the code hook of the next instruction
    }
    it.loop_boundary = true;
    on_instruction(pc);
    it.loop_boundary = false;
    if (run_state.stopping) {
        return false;
    }
    if (!run_state.in_flight || run_state.current_pc != pc || (cpu.pc() & ~1u) != pc) {
        return true; // an exception taken, or the instruction carried out here (WFE)
    }
    const std::uint32_t xpsr = cpu.reg(CoreRegister::xpsr);
    cpu.set_reg(CoreRegister::xpsr,
                (xpsr & ~core::xpsr_it_bits) | core::it_to_xpsr(core::it_last_only(state)));
    it.walked_pc = pc;
    return true;
}

} // namespace k60sim
