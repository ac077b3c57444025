// The machine behind k60sim::Machine: the core (Unicorn), the chip models, the
// memories, simulated time, exceptions and the checks that need the core. It
// composes the units below and answers the engine's events
// (core/engine_bridge.hpp):
//   bus_port           the core's accesses of chip registers, logs, polls, console
//   fault_policy       faults, escalation, fault loops, exception entry
//   hint_instructions  WFI/WFE/SEV/YIELD, MSR BASEPRI, divide trap, branch to itself
//   diagnostics        the diagnostics lines and where things happened
//   function_call      Machine::call()
//   reset_loop         resets the chip makes itself in a row
//   run_state          the hot path's state, grouped
// The run loop with the IT-block walk (run_loop.cpp), the straight-line fast
// path (run_straight_line.cpp) and the debugger's memory view
// (debug_memory.cpp) are this class's own. docs/architecture.md has the whole.
//
// Running: Unicorn executes with a hook before every instruction. That hook
// times the previous instruction (core/cycle_clock.hpp), brings the chip up to
// date when a time it asked for has come, takes pending exceptions, spots the
// idle loop, WFI, WFE and SEV (and SDIV/UDIV while CCR.DIV_0_TRP is set) by
// their opcode, and the prefetch rule's forbidden flash fetches, and remembers
// the pc of the instruction about to run (Unicorn's own PC is not exact inside
// memory callbacks). Nothing pending is one test per instruction; with
// something pending, the cached pending choice is compared with the execution
// priority, so a change that unmasks it (CPSIE, MSR, a register write) takes
// effect at the next instruction boundary. Chip accesses arrive as I/O
// callbacks; exception returns arrive as Unicorn's "exception exit" interrupt
// when handler code branches to an EXC_RETURN value, SVC and BKPT as its own
// exceptions. A hook that must change the course of the run either writes the
// PC (exception entry and return, a skipped WFE, a chip reset) or stops the
// engine and leaves the rest to the run loop (faults, diagnoses, the end of a
// run). While the core sleeps (WFI, WFE, SLEEPONEXIT) time jumps from event to
// event inside the hook until something wakes it. Inside an IT block neither a
// stop nor a PC write from the code hook takes effect: core/it_block.hpp, and
// the run loop walks such a block when anything may happen inside it.
#pragma once

#include "board/tower_board.hpp"
#include "chip/chip.hpp"
#include "chip/interrupt_lines.hpp"
#include "core/bus_port.hpp"
#include "core/cpu.hpp"
#include "core/cycle_clock.hpp"
#include "core/diagnostics.hpp"
#include "core/engine_bridge.hpp"
#include "core/exceptions.hpp"
#include "core/fault_policy.hpp"
#include "core/function_call.hpp"
#include "core/hint_instructions.hpp"
#include "core/image_placement.hpp"
#include "core/it_block.hpp"
#include "core/reset_loop.hpp"
#include "core/run_state.hpp"
#include "core/semihosting.hpp"
#include "core/straight_line.hpp"
#include "image/image.hpp"
#include "image/symbol_table.hpp"
#include "k60sim/machine.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace k60sim {

struct Machine::Impl final : ModelHost {
    explicit Impl(const ChipSettings& chip_settings);
    ~Impl() override;

    // ModelHost
    Picoseconds now() const override { return clock.now(); }
    void request_update_at(Picoseconds when) override;
    void guest_error(std::string_view text) override;
    void unimplemented(std::string_view text) override;
    void rule_broken(std::string_view text) override;
    void chip_reset(ResetCause cause) override;
    void set_interrupt_line(unsigned line, bool high) override;

    // The engine's events (core::EngineEvents).
    void before_instruction(std::uint32_t pc);
    void block_entry(std::uint32_t address, std::uint32_t size);
    void core_exception(core::EngineException exception, std::uint32_t number);
    bool invalid_access(core::InvalidAccess access, std::uint32_t address, unsigned width);
    void flash_read(std::uint32_t address);
    void data_access(std::uint32_t address, unsigned width);
    // A block that reaches the chip is no part of a run of blocks that may go
    // without the code hook: its access would stop them.
    std::uint32_t chip_read(std::uint32_t address, unsigned width) {
        fast.straight_line_streak = 0;
        return bus.read(address, width);
    }
    void chip_write(std::uint32_t address, unsigned width, std::uint32_t value) {
        fast.straight_line_streak = 0;
        if (bus.write(address, width, value)) {
            after_chip_change();
        }
    }

    RunResult run(core::RunMode run_mode, Picoseconds until);
    // Now plus `duration`, or the end of time.
    Picoseconds time_after(Picoseconds duration) const {
        const Picoseconds time = clock.now();
        return duration > std::numeric_limits<Picoseconds>::max() - time
                   ? std::numeric_limits<Picoseconds>::max()
                   : time + duration;
    }
    std::uint32_t call(std::string_view function, const std::vector<std::uint32_t>& args,
                       Picoseconds limit);

    // An image in place of the last one (a fresh core's memories), then a reset.
    void load(image::Image image, const core::Placement& image_placement);
    // The image written again (flash and RAM as it has them), then a reset.
    void reset(ResetCause cause);
    // The debugger's view of memory (debug_memory.cpp).
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t length);
    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

    void reset_core(); // SP and PC from the boot vector table
    void reset_all(std::optional<ResetCause> cause);
    void require_image() const;
    // The chip's state changed (a write, an update).
    void after_chip_change();
    void refresh_clock();
    void update_traps();
    void recompute_next_event();

    // The run loop (run_loop.cpp).
    void on_instruction(std::uint32_t address);
    bool handle_deferred();
    void note_self_reset(ResetCause cause);
    bool handle_time();
    bool wait_for_next_event();
    bool sleep_until_woken(bool for_event);
    bool handle_hint(std::uint32_t address, std::uint16_t opcode, unsigned& carried_out);
    void take_exception(unsigned number, std::uint32_t return_address);
    void semihosting_call(std::uint32_t pc);
    void exception_return(std::uint32_t exc_return, const core::Exceptions::ReturnCore& core);
    void raise_fault(const core::Fault& fault);

    // IT blocks (run_loop.cpp, core/it_block.hpp).
    bool start_it_block(std::uint32_t address, std::uint16_t opcode);
    bool it_block_may_run_free(std::uint32_t first, std::uint8_t state) const;
    bool reach_in_it_block(std::uint32_t address);
    void run_it_instruction(std::uint32_t address);
    bool prepare_walked_instruction();
    std::uint8_t it_state_at(std::uint32_t address) const {
        return it.block.state_at(address, [this](std::uint32_t at) { return cpu.halfword(at); });
    }

    // Straight-line blocks (run_straight_line.cpp, core/straight_line.hpp).
    void on_block(std::uint32_t address, std::uint32_t size);
    // Whether nothing would happen at any instruction boundary of the block: what
    // on_instruction looks at, for each of its instructions at once.
    bool block_may_run_whole(std::uint32_t address, const core::BlockShape& shape) const {
        const std::uint32_t later = shape.instructions - 1; // boundaries after the first
        return (clock.latest_after(later) < run_state.next_event ||
                clock.after(later) < run_state.next_event) &&
               nothing_watched(address);
    }
    // A load or store of the block needs no data-access hook (CCR.UNALIGN_TRP).
    bool may_access_unwatched(const core::BlockShape& shape) const {
        return shape.access_count == 0 || !traps.unaligned_trap;
    }
    // The block is counted whole, its last instruction under way (its cycles
    // owed by the caller).
    void enter_whole(const core::BlockShape& shape) {
        fast.entered = {&shape, run_state.current_pc, run_state.in_flight};
        run_state.executed += shape.instructions;
        fast.block_timed += shape.instructions;
        run_state.current_pc = shape.last;
        run_state.in_flight = true;
    }
    bool take_back_refused_access(const core::Refusal& refusal);
    // All of that but the time.
    bool nothing_watched(std::uint32_t address) const {
        return run_state.mode != core::RunMode::step && !deferred.attention &&
               address != run_state.current_pc && !traps.flash_forbidden &&
               !traps.memory_hooks_switch && !faults.watching_progress() &&
               debug.breakpoints.empty() && !traps.basepri_written && !run_state.sleeping_on_exit &&
               exceptions.state().pending_choice() == 0;
    }
    // What rules poll skipping out from the machine's side: a single step or a
    // breakpoint (each instruction must be seen), an exception that is pending
    // and enabled (one pending but disabled cannot be taken while a pure poll
    // runs), work waiting for the next instruction boundary, the prefetch rule's
    // watch on flash fetches and the fault-loop watch, and a read inside an IT
    // block (the block runs freely only as far as nothing falls due in it at its
    // own pace).
    bool may_skip_passes() const {
        return run_state.mode != core::RunMode::step && debug.breakpoints.empty() &&
               exceptions.state().pending_choice() == 0 && !deferred.attention &&
               !run_state.stopping && !traps.flash_forbidden && !faults.watching_progress() &&
               !traps.basepri_written && !run_state.sleeping_on_exit && !it.block.open();
    }
    // Cycles of straight-line blocks not yet applied to the clock.
    void settle_owed_cycles() {
        if (fast.owed_cycles != 0) {
            clock.advance(fast.owed_cycles);
            fast.owed_cycles = 0;
        }
    }
    // The instruction under way timed.
    void finish_instruction() {
        if (run_state.in_flight) {
            clock.tick();
            run_state.in_flight = false;
        }
    }
    // The instruction at `address` starts.
    void start_instruction(std::uint32_t address) {
        run_state.current_pc = address;
        run_state.in_flight = true;
        ++run_state.executed;
        bus.executing(address);
    }
    void switch_code_hook(bool on);

    // Everything the chip may touch through ModelHost comes before the chip, so
    // that it exists while the chip's constructor runs.
    ChipSettings settings;
    core::Cpu cpu;
    core::CycleClock clock;

    std::optional<image::Image> loaded;
    bool memory_as_constructed = true; // nothing written to flash or RAM yet
    core::Placement placement;
    image::SymbolTable symbols;
    core::Diagnostics diagnostics{clock, symbols};

    core::RunState run_state{cpu, diagnostics};
    core::ItBlockRun it;
    core::DebugState debug;
    core::FastPath fast;
    core::TrapState traps;
    core::DeferredWork deferred;
    core::ResetLoopWatch reset_loop;

    // Read by the instruction hook (its fault-loop watch) beside the state above;
    // it only keeps a reference to the exceptions below until a fault comes.
    core::FaultPolicy faults{exceptions, diagnostics, run_state};
    core::Exceptions exceptions; // before the chip, whose NVIC, SCB and SysTick show it
    core::FunctionCall function_call{cpu, exceptions};
    core::Semihosting semihosting{
        cpu, [this](const std::string& line) { diagnostics.note(line + run_state.where()); }};

    Chip chip;
    board::TowerBoard board;
    core::BusPort bus{
        {chip, cpu, clock, exceptions, symbols, run_state, deferred, faults, diagnostics},
        [this] { return may_skip_passes(); }};
    core::EngineBridge engine;
};

// The hook before every instruction. Straight-line code, with nothing due,
// pending or watched, only counts and times the instruction here; everything
// else goes through on_instruction.
inline void Machine::Impl::before_instruction(std::uint32_t pc) {
    if (run_state.stopping) {
        return;
    }
    if (pc == it.walked_pc) {
        it.walked_pc = core::no_pc; // counted by the run loop, which walks an IT block
        return;
    }
    finish_instruction();
    if (run_state.mode == core::RunMode::step || deferred.attention ||
        clock.now() >= run_state.next_event || pc == run_state.current_pc ||
        traps.flash_forbidden || traps.memory_hooks_switch || faults.watching_progress() ||
        !debug.breakpoints.empty() || traps.basepri_written || run_state.sleeping_on_exit ||
        exceptions.state().pending_choice() != 0 || fast.code_hook_wanted || it.block.open() ||
        core::needs_closer_look(cpu.halfword(pc))) {
        on_instruction(pc);
        return;
    }
    start_instruction(pc);
}

// The hook before every translated block: the short path of a loop of
// straight-line blocks (one seen before) only counts its instructions and owes
// their cycles; everything else goes through on_block. What nothing_watched()
// reads cannot change while the plain engine runs such blocks (it has no chip,
// and whatever else they reach stops it), so once on_block
// has checked it in this run of the engine, only the idle loop's test is left.
inline void Machine::Impl::block_entry(std::uint32_t start, std::uint32_t size) {
    if (fast.blocks_cleared && !run_state.stopping) {
        // Mostly the block that followed the one before last time.
        const std::uint64_t key = core::BlockShapes::key(start, size);
        const core::BlockShape* before = fast.entered.shape;
        const core::BlockShape* shape =
            before != nullptr && before->next_key == key ? before->next : nullptr;
        if (shape == nullptr) {
            shape = fast.block_shapes.recent(start, size);
            if (shape == nullptr || !shape->straight_line) {
                on_block(start, size);
                return;
            }
            if (before != nullptr) {
                before->next_key = key;
                before->next = shape;
            }
        }
        const std::uint64_t owed =
            fast.owed_cycles + (run_state.in_flight ? 1 : 0) + (shape->instructions - 1);
        if (owed <= fast.cycle_budget && start != run_state.current_pc) {
            fast.owed_cycles = owed;
            enter_whole(*shape);
            return;
        }
    }
    on_block(start, size);
}

} // namespace k60sim
