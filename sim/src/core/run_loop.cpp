// Running the core: the run loop, and what the machine does at an instruction
// boundary and at the engine's core exceptions (see machine_impl.hpp for the
// scheme).
#include "chip/update_schedule.hpp"
#include "core/machine_impl.hpp"
#include "core/memory_map.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>

namespace k60sim {

namespace {

// SCR.SLEEPONEXIT.
constexpr std::uint32_t scr_sleeponexit = 1u << 1;

} // namespace

RunResult Machine::Impl::run(core::RunMode run_mode, Picoseconds until) {
    require_image();
    core::RunState& r = run_state;
    r.mode = run_mode;
    r.limit = until;
    r.result.reset();
    debug.run_start_pc = cpu.pc();
    debug.executed_at_run_start = r.executed;
    debug.stepped_into_exception = false;
    reset_loop.run_starts();
    recompute_next_event();
    // A debugger sees every instruction.
    if (!fast.code_hook_on && (r.mode == core::RunMode::step || !debug.breakpoints.empty() ||
                               !fast.straight_line_blocks)) {
        switch_code_hook(true);
    }
    while (!r.result) {
        if (deferred.attention && !handle_deferred()) {
            continue;
        }
        if (fast.code_hook_wanted) {
            switch_code_hook(*fast.code_hook_wanted);
        }
        if (traps.memory_hooks_switch) {
            traps.memory_hooks_switch = false;
            engine.set_flash_read_hook(chip.flash_fetch_rule_armed());
            engine.set_data_access_hook(traps.unaligned_trap);
        }
        r.stopping = false;
        fast.cycle_budget = 0;
        fast.blocks_cleared = false;
        if (it.walk_from) {
            run_it_instruction(*it.walk_from);
        }
        const uc_err result = prepare_walked_instruction() ? cpu.run(cpu.pc()) : UC_ERR_OK;
        it.walked_pc = core::no_pc;
        settle_owed_cycles();
        finish_instruction();
        if (fast.resume_at) {
            // A block the engine was stopped before, or a refused access of one
            // run without the code hook: run again, with the hook.
            cpu.set_reg(CoreRegister::pc, *fast.resume_at);
            fast.resume_at.reset();
            continue;
        }
        if (r.deferred_return) {
            const std::uint32_t exc_return = *r.deferred_return;
            r.deferred_return.reset();
            if (!r.result) {
                exception_return(exc_return, exceptions.return_core());
            }
        }
        if (const std::optional<core::Fault> fault = faults.take_pending()) {
            if (!r.result) {
                raise_fault(*fault);
            }
            continue;
        }
        if (r.result) {
            break;
        }
        if (result == UC_ERR_INSN_INVALID && !cpu.thumb()) {
            // EPSR.T clear (an even vector or branch target): no instruction runs.
            raise_fault(faults.at("usage fault: invalid state (EPSR.T clear) at " + hex32(cpu.pc()),
                                  cpu.pc(), core::fault::invalid_state));
        } else if (result == UC_ERR_INSN_INVALID) {
            raise_fault(
                faults.at("usage fault: undefined or invalid instruction at " + hex32(cpu.pc()),
                          cpu.pc(), core::fault::undefined_instruction));
        } else if (result != UC_ERR_OK) {
            r.end(StopReason::fault, std::string("the core stopped: ") + uc_strerror(result) +
                                         diagnostics.where(cpu.pc()));
        }
    }
    r.stopping = false;
    if (r.result->reason == StopReason::exited || r.result->reason == StopReason::fault) {
        bus.finish_console();
    }
    bus.deliver_console();
    bus.flush_trace();
    return *r.result;
}

void Machine::Impl::on_instruction(std::uint32_t address) {
    core::RunState& r = run_state;
    if (r.stopping) {
        return;
    }
    if (!it.loop_boundary) {
        it.walked_pc = core::no_pc;
    }
    finish_instruction();
    if (it.block.open() && !reach_in_it_block(address)) {
        return;
    }
    if (r.mode == core::RunMode::step &&
        (r.executed != debug.executed_at_run_start || debug.stepped_into_exception)) {
        r.current_pc = address;
        r.end(StopReason::time_limit, {});
        return;
    }
    if (fast.code_hook_wanted || traps.memory_hooks_switch) {
        // The run loop switches a hook; this instruction runs after.
        r.stop_engine();
        return;
    }
    if (traps.basepri_written) {
        // The instruction before wrote BASEPRI.
        traps.basepri_written = false;
        core::mask_basepri(cpu);
    }
    if (deferred.attention && !handle_deferred()) {
        return;
    }
    if (clock.now() >= r.next_event && !handle_time()) {
        return;
    }
    if (r.sleeping_on_exit) {
        if (!sleep_until_woken(false)) {
            return;
        }
        r.sleeping_on_exit = false;
    }
    if (exceptions.state().pending_choice() != 0) {
        if (const unsigned number = exceptions.preempting()) {
            take_exception(number, address);
            debug.stepped_into_exception = true;
            return;
        }
    }
    if (!debug.breakpoints.empty() && debug.breakpoints.count(address) != 0 &&
        (address != debug.run_start_pc || r.executed != debug.executed_at_run_start)) {
        r.current_pc = address;
        r.end(StopReason::breakpoint, {});
        return;
    }
    const std::uint16_t opcode = cpu.halfword(address);
    unsigned carried_out = 0; // the size of an instruction the hook runs itself
    if (core::needs_closer_look(opcode) && !handle_hint(address, opcode, carried_out)) {
        return;
    }
    // A single step runs the idle loop's branch like any instruction. The core
    // branches to itself: nothing it does can change anything, so time may jump
    // to the next event; with none before the end of the run, the run ends
    // (idle, or the time limit of run_for).
    if (r.mode != core::RunMode::step && address == r.current_pc &&
        core::branches_to_itself(cpu, address) && !wait_for_next_event()) {
        return;
    }
    if (traps.flash_forbidden && core::program_flash.contains(address)) {
        r.current_pc = address;
        r.diagnose("flash accessed at " + hex32(address) +
                   " while the flash prefetch is disabled for a divider change" +
                   diagnostics.where(address));
        return;
    }
    faults.executing(address);
    start_instruction(address);
    if (carried_out != 0) {
        // The engine goes on from the next instruction without leaving its loop.
        cpu.set_reg(CoreRegister::pc, address + carried_out);
    }
}

// Work that a callback inside an instruction left for the boundary after it.
// False if the instruction at hand must not run.
bool Machine::Impl::handle_deferred() {
    deferred.attention = false;
    if (deferred.diagnosis) {
        const std::string message = *deferred.diagnosis;
        deferred.diagnosis.reset();
        // A reset that came with the diagnosis (a broken watchdog rule) still
        // happens: first thing when the run goes on.
        deferred.attention = deferred.reset_cause.has_value();
        run_state.diagnose(message);
        return false;
    }
    if (deferred.reset_cause) {
        const ResetCause cause = *deferred.reset_cause;
        deferred.reset_cause.reset();
        reset_all(cause);
        note_self_reset(cause);
        return false;
    }
    return true;
}

void Machine::Impl::note_self_reset(ResetCause cause) {
    if (!reset_loop.self_reset(cause, chip.console_bytes().size()) || deferred.diagnosis) {
        return;
    }
    reset_loop.restart();
    // At the next boundary, the new boot's first instruction: the reset wrote
    // the pc, which would cancel a stop of the engine now.
    deferred.diagnose(reset_loop.diagnosis() + run_state.where());
}

// Simulated time reached a chip update, an injected exception or the end of the run.
bool Machine::Impl::handle_time() {
    const Picoseconds time = clock.now();
    if (time >= run_state.limit) {
        // A firmware that sends something at every boot and resets again is
        // no reset loop by the rule above, but its resets are why it never idles.
        run_state.end(StopReason::time_limit, run_state.mode == core::RunMode::for_time
                                                  ? std::string()
                                                  : reset_loop.in_this_run());
        return false;
    }
    if (chip.next_update() <= time) {
        chip.update(time);
        after_chip_change();
    }
    exceptions.release_due(time);
    recompute_next_event();
    return !deferred.attention || handle_deferred();
}

// Time jumps to the next event (a chip update, an injection, a line); false if
// there is none before the end of the run, which then ends. A core is idle only
// if nothing can ever wake or reset it: while something is still to come after
// the end (the watchdog's timeout, a scheduled line, injection, press or input,
// an armed timer interrupt), the run ends at its limit and says what the core
// waits for. A core that waits inside a fault handler has not recovered from
// the fault: that run ends as a fault.
bool Machine::Impl::wait_for_next_event() {
    const Picoseconds next = std::min(chip.next_update(), exceptions.next_scheduled());
    if (next < run_state.limit) {
        clock.jump_to(next);
        return true;
    }
    std::string awaited = chip.awaited_event();
    if (awaited.empty() && exceptions.next_scheduled() != k60sim::never) {
        awaited = "an injected exception or a scheduled interrupt line";
    }
    const bool for_time = run_state.mode == core::RunMode::for_time;
    if (const std::string fault = faults.active_fault(); !for_time && !fault.empty()) {
        const std::string message = "the core waits in " + fault + run_state.where();
        diagnostics.note(message);
        run_state.end(StopReason::fault, message);
        return false;
    }
    if (for_time || !awaited.empty()) {
        clock.jump_to(run_state.limit);
        run_state.end(StopReason::time_limit,
                      for_time ? std::string() : "the core waits for " + awaited);
    } else {
        run_state.end(StopReason::idle, {});
    }
    return false;
}

// WFI sleeps until an exception would be taken, or would be but for PRIMASK;
// WFE until the event register is set or an exception would be taken (it
// consumes the event). Asleep, time jumps from event to event; with none left
// the run ends (nothing can ever wake the core: idle). False then.
bool Machine::Impl::sleep_until_woken(bool for_event) {
    for (;;) {
        if (for_event ? exceptions.state().take_event() || exceptions.preempting() != 0
                      : exceptions.waking() != 0) {
            return true;
        }
        if (!wait_for_next_event() || !handle_time()) {
            return false;
        }
    }
}

// An instruction the code hook must see about to run (core/hint_instructions.hpp).
// False if it must not run: the run ended while the core slept, a fault, or a
// WFE or YIELD that the hook carried out itself (Unicorn stops at them). A WFI
// the core woke from runs as a NOP in Unicorn, which then leaves uc_emu_start
// as for a halt; outside an IT block (whose state only the engine advances)
// the hook skips it instead: `carried_out` its size.
bool Machine::Impl::handle_hint(std::uint32_t address, std::uint16_t opcode,
                                unsigned& carried_out) {
    using Action = core::Hint::Action;
    const core::Hint hint = core::decode_hint(cpu, address, opcode, traps.divide_trap);
    switch (hint.action) {
    case Action::run:
        return true;
    case Action::if_then:
        return start_it_block(address, opcode);
    case Action::basepri_written:
        traps.basepri_written = true;
        return true;
    case Action::divide_by_zero:
        run_state.current_pc = address;
        faults.now(faults.at("usage fault: division by zero at " + hex32(address), address,
                             core::fault::divide_by_zero));
        return false;
    case Action::signal_event:
        exceptions.state().set_event();
        return true; // Unicorn runs it as a NOP
    case Action::wait_for_interrupt:
        if (!sleep_until_woken(false)) {
            return false;
        }
        if (!it.block.open()) {
            carried_out = hint.size;
        }
        return true;
    case Action::wait_for_event:
    case Action::yield:
        if (hint.action == Action::wait_for_event && !sleep_until_woken(true)) {
            return false;
        }
        // Counted and timed as it runs, but no part of a poll's pass.
        run_state.current_pc = address;
        run_state.in_flight = true;
        ++run_state.executed;
        cpu.set_reg(CoreRegister::pc, address + hint.size);
        return false;
    }
    return true;
}

// A fault raised at an instruction boundary: its handler, unless the run ends.
void Machine::Impl::raise_fault(const core::Fault& fault) {
    const unsigned target = faults.raise(fault);
    if (target == 0) {
        return;
    }
    if (!fault.exc_return) {
        take_exception(target, fault.return_address);
        return;
    }
    it.block.close();
    faults.enter_on_frame(target, *fault.exc_return, fault.place);
}

// An exception taken at an instruction boundary stacks the IT state there.
void Machine::Impl::take_exception(unsigned number, std::uint32_t return_address) {
    const std::uint8_t it_state = it_state_at(return_address & ~1u);
    it.block.close();
    faults.enter(number, return_address, it_state);
}

void Machine::Impl::core_exception(core::EngineException exception, std::uint32_t number) {
    using core::EngineException;
    if (exception == EngineException::unaligned &&
        take_back_refused_access({core::Refusal::Kind::misaligned, 0, 0})) {
        return; // it faults again, with the code hook on
    }
    settle_owed_cycles();
    if (run_state.stopping) {
        return;
    }
    const std::uint32_t pc = cpu.pc();
    switch (exception) {
    case EngineException::exception_exit:
        if (function_call.is_return(pc)) {
            run_state.end(StopReason::returned, {});
            return;
        }
        if (const core::Exceptions::ReturnCore core = exceptions.return_core();
            core.exception_number() == 0) {
            // In thread mode an EXC_RETURN value is an address like any
            // other, in the system space, which is Execute-Never.
            faults.now(faults.at("memory management fault: instruction fetch from " + hex32(pc) +
                                     ", an Execute-Never region (a branch to an EXC_RETURN value "
                                     "in thread mode)",
                                 pc, core::fault::instruction_access_violation));
        } else {
            // The engine's pc drops bit 0 of the value branched to, and EPSR.T
            // took it: together they are the value the handler used.
            const std::uint32_t exc_return = pc | (core.thumb() ? 1u : 0u);
            if (core::it_from_xpsr(exceptions.stacked_xpsr(exc_return, core)) != 0) {
                // Back into an IT block: the run loop returns and walks the rest of it.
                run_state.deferred_return = exc_return;
                run_state.stop_engine();
            } else {
                exception_return(exc_return, core);
            }
        }
        return;
    case EngineException::execute_never_fetch:
        // QEMU's default memory map: the peripheral, device and system regions
        // never hold code.
        faults.now(faults.at("memory management fault: instruction fetch from " + hex32(pc) +
                                 ", an Execute-Never region",
                             pc, core::fault::instruction_access_violation));
        return;
    case EngineException::supervisor_call: {
        // SVC runs its handler at once, or escalates when SVCall cannot preempt.
        const core::ExceptionState& state = exceptions.state();
        if (state.group_priority(core::exception_svcall) <
            state.execution_priority(exceptions.masks())) {
            take_exception(core::exception_svcall, pc);
        } else {
            faults.now(faults.at("hard fault: SVC while SVCall cannot be taken", pc,
                                 core::fault::svc_not_taken));
        }
        return;
    }
    case EngineException::breakpoint:
        if (semihosting.enabled() && cpu.halfword(pc) == core::semihosting_trap) {
            semihosting_call(pc);
            return;
        }
        faults.now(
            faults.at("hard fault: BKPT with no debugger attached", pc, core::fault::debug_event));
        return;
    case EngineException::no_coprocessor:
        faults.now(faults.at("usage fault: coprocessor instruction at " + hex32(pc) +
                                 " (the K60 has no FPU)",
                             pc, core::fault::no_coprocessor));
        return;
    case EngineException::invalid_state:
        faults.now(faults.at("usage fault: invalid state at " + hex32(pc), pc,
                             core::fault::invalid_state));
        return;
    case EngineException::unaligned:
        faults.now(
            faults.at("usage fault: unaligned access at " + hex32(pc), pc, core::fault::unaligned));
        return;
    case EngineException::divide_by_zero:
        faults.now(faults.at("usage fault: division by zero at " + hex32(pc), pc,
                             core::fault::divide_by_zero));
        return;
    case EngineException::other:
        faults.now(
            faults.at("unexpected core exception " + std::to_string(number) + " at " + hex32(pc),
                      pc, core::fault::undefined_instruction));
        return;
    }
}

// BKPT 0xAB with semihosting on: the call, then the instruction after it. The
// host's answer may differ from one call to the next, so no poll skips it. A
// call that ends the run leaves the pc at the BKPT and r0 as it was (a write
// of the pc would cancel the engine's stop; a further run makes the call
// again).
void Machine::Impl::semihosting_call(std::uint32_t pc) {
    bus.forget_polls();
    const core::Semihosting::Outcome outcome =
        semihosting.call(cpu.reg(CoreRegister::r0), cpu.reg(CoreRegister::r1), clock.now());
    using End = core::Semihosting::Outcome::End;
    switch (outcome.end) {
    case End::none:
        cpu.set_reg(CoreRegister::r0, outcome.result);
        cpu.set_reg(CoreRegister::pc, pc + 2);
        return;
    case End::exited:
        run_state.end(StopReason::exited, outcome.message);
        run_state.result->exit_status = outcome.status;
        return;
    case End::stopped: {
        const std::string message = outcome.message + diagnostics.where(pc);
        diagnostics.note(message);
        run_state.end(StopReason::fault, message);
        return;
    }
    }
}

void Machine::Impl::exception_return(std::uint32_t exc_return,
                                     const core::Exceptions::ReturnCore& core) {
    const core::Exceptions::Return result = exceptions.exception_return(exc_return, core);
    using Outcome = core::Exceptions::Return::Outcome;
    if (result.outcome == Outcome::failed) {
        const std::string message = result.message + run_state.where();
        diagnostics.note(message);
        run_state.end(StopReason::fault, message);
        return;
    }
    if (result.outcome == Outcome::invalid) {
        core::Fault fault =
            faults.at("usage fault: " + result.message, exc_return, core::fault::invalid_pc);
        fault.exc_return = exc_return;
        faults.invalid_return(exc_return);
        faults.now(std::move(fault));
        return;
    }
    if (result.it_state != 0) {
        it.block.start(result.resumed_pc, result.it_state, core::ItBlock::Run::walked);
    } else {
        it.block.close();
    }
    faults.returned();
    if (result.to_thread && (exceptions.state().registers().scr & scr_sleeponexit) != 0) {
        run_state.sleeping_on_exit = true;
    }
    faults.resumed_at(result.resumed_pc);
}

// ---- IT blocks (core/it_block.hpp) -----------------------------------------
// A block runs freely when nothing can happen at a boundary inside it, else the
// run loop walks it one instruction at a time. Here with the boundary's work
// they are part of: in a file of their own, out of the compiler's sight,
// IT-heavy code ran 3 % slower.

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
