// The machine behind k60sim::Machine: the core (Unicorn), the chip models, the
// memories, simulated time, exceptions and the checks that need the core.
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
#include "core/cpu.hpp"
#include "core/cycle_clock.hpp"
#include "core/exceptions.hpp"
#include "core/image_placement.hpp"
#include "core/it_block.hpp"
#include "core/poll_skip.hpp"
#include "core/poll_watch.hpp"
#include "core/register_trace.hpp"
#include "core/semihosting.hpp"
#include "core/straight_line.hpp"
#include "image/image.hpp"
#include "image/symbol_table.hpp"
#include "k60sim/machine.hpp"

#include <functional>
#include <optional>
#include <set>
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

    enum class Mode { until_idle, for_time, until_return, step };
    RunResult run(Mode run_mode, Picoseconds until);

    void reset_core(); // SP and PC from the boot vector table
    void reset_all(std::optional<ResetCause> cause);
    void require_image() const;

    // Chip accesses by the core (Unicorn I/O callbacks).
    std::uint32_t chip_read(std::uint32_t address, unsigned width);
    void chip_write(std::uint32_t address, unsigned width, std::uint32_t value);
    void record_access(bool write, std::uint32_t address, unsigned width, std::uint32_t value,
                       Picoseconds time);
    // Poll skip-ahead (core/poll_skip.hpp), at a read of the core.
    void skip_poll_passes(std::uint32_t address, unsigned width, std::uint32_t value);
    bool may_skip() const;
    bool is_pure_code(std::uint32_t lowest, std::uint32_t highest) const;
    core::PollPasses::Registers pass_registers() const;
    void after_chip_change();
    void deliver_console();
    void finish_console();
    void refresh_clock();

    // Unicorn's callbacks (user data: the Impl).
    static void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user);
    static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void interrupt_hook(uc_engine*, std::uint32_t number, void* user);
    static bool invalid_access_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                    std::int64_t, void* user);
    static void flash_read_hook(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                                void* user);
    static std::uint64_t peripheral_read(uc_engine*, std::uint64_t offset, unsigned size,
                                         void* user);
    static void peripheral_write(uc_engine*, std::uint64_t offset, unsigned size,
                                 std::uint64_t value, void* user);
    static std::uint64_t system_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static std::uint64_t bit_band_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void bit_band_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                               void* user);
    static void system_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user);
    static std::uint64_t debug_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void debug_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* user);

    // What the callbacks do.
    void on_instruction(std::uint32_t address);
    void on_block(std::uint32_t address, std::uint32_t size);
    // Straight-line blocks (core/straight_line.hpp).
    // Whether nothing would happen at any instruction boundary of the block: what
    // on_instruction looks at, for each of its instructions at once.
    bool block_may_run_whole(std::uint32_t address, const core::BlockShape& shape) const {
        const std::uint32_t later = shape.instructions - 1; // boundaries after the first
        return (clock.latest_after(later) < next_event || clock.after(later) < next_event) &&
               nothing_watched(address);
    }
    // All of that but the time.
    bool nothing_watched(std::uint32_t address) const {
        return mode != Mode::step && !attention && address != current_pc && !flash_forbidden &&
               !watching_progress && breakpoints.empty() && !basepri_written && !sleeping_on_exit &&
               exceptions.state().pending_choice() == 0;
    }
    // Cycles of straight-line blocks not yet applied to the clock (the block
    // hook's short path only counts them), brought in wherever time is read.
    void settle_owed_cycles() {
        if (owed_cycles != 0) {
            clock.advance(owed_cycles);
            owed_cycles = 0;
        }
    }
    void switch_code_hook(bool on);
    void on_interrupt(std::uint32_t number);
    bool on_invalid_access(int type, std::uint32_t address, int size);
    void on_flash_read(std::uint32_t address);

    bool handle_deferred();
    void note_self_reset(ResetCause cause);
    bool handle_time();
    bool handle_idle();
    bool wait_for_next_event();
    std::string active_fault() const; // Machine::active_fault()
    bool sleep_until_woken(bool for_event);
    bool handle_special_instruction(std::uint32_t address, std::uint16_t opcode);
    bool branches_to_itself(std::uint32_t address) const;
    // IT blocks (core/it_block.hpp).
    bool start_it_block(std::uint32_t address, std::uint16_t opcode);
    bool it_block_may_run_free(std::uint32_t first, std::uint8_t state) const;
    bool reach_in_it_block(std::uint32_t address);
    void run_it_instruction(std::uint32_t address);
    bool prepare_walked_instruction();
    std::uint8_t it_state_at(std::uint32_t address) const {
        return it.block.state_at(address, [this](std::uint32_t at) { return cpu.halfword(at); });
    }
    void take_exception(unsigned number, std::uint32_t return_address);
    void semihosting_call(std::uint32_t pc);
    void exception_return(std::uint32_t exc_return);
    void update_traps();
    static void unaligned_hook(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                               std::int64_t, void* user);

    struct Fault {
        std::string description;
        std::uint32_t return_address;
        std::string place; // where() when it happened
        core::FaultKind kind;
        std::uint32_t address = 0; // the data address of a precise bus fault
        // INVPC: taken on the returning handler's frame, no new one, with LR =
        // this EXC_RETURN value (which stands in for the return address).
        std::optional<std::uint32_t> exc_return;
    };
    void raise_fault(const Fault& fault);
    void fault_now(Fault fault); // from inside a hook: stop and raise it
    Fault fault_at(std::string description, std::uint32_t return_address,
                   const core::FaultKind& kind, std::uint32_t address = 0) const;
    void stop_run(StopReason reason, std::string message);
    void diagnose(const std::string& message); // a diagnosis that ends the run

    // " (at 1.234 ms, pc 0x00000512 in pll_init)"
    std::string where(std::uint32_t pc) const;
    std::string where() const { return where(current_pc); }
    void note(const std::string& line); // a line in diagnostics()
    void recompute_next_event();

    // Everything the chip may touch through ModelHost comes before the chip, so
    // that it exists while the chip's constructor runs.
    ChipSettings settings;
    core::Cpu cpu;
    core::CycleClock clock;

    std::optional<image::Image> loaded;
    bool memory_as_constructed = true; // nothing written to flash or RAM yet
    core::Placement placement;
    image::SymbolTable symbols;

    std::vector<RegisterAccess> accesses;
    bool recording_accesses = false; // into `accesses`; the trace writes its own
    std::vector<std::string> notes;
    std::size_t notes_suppressed = 0;
    core::RegisterTrace trace;
    std::function<void(std::uint8_t)> console_listener;
    std::function<void(const std::string&)> diagnostic_listener;
    std::size_t console_delivered = 0;

    // The run in progress.
    Mode mode = Mode::until_idle;
    Picoseconds limit = 0;
    Picoseconds next_event = 0;
    std::optional<RunResult> stop;
    bool stopping = false;  // the engine is stopping: no further instruction runs
    bool in_flight = false; // the instruction at current_pc started and is not yet timed
    std::uint32_t current_pc = 0;
    std::uint64_t executed = 0;

    // The IT block in progress. Walked, each of its instructions runs alone: the
    // run loop does its boundary's work, then runs the engine with the
    // instruction as the last of a block of its own, and the code hook of the
    // next stops the engine again.
    struct ItBlockRun {
        static constexpr std::uint32_t no_pc = 0xFFFFFFFF;
        core::ItBlock block;
        std::optional<std::uint32_t> walk_from; // the engine stopped at this IT instruction
        bool loop_boundary = false;             // on_instruction called by the run loop
        std::uint32_t walked_pc = no_pc; // counted by the run loop: its code hook does nothing
        void reset() {
            block.close();
            walk_from.reset();
            walked_pc = no_pc;
        }
    } it;
    // An exception return into an IT block, left to the run loop (after a PC
    // write, the interrupt hook cannot stop the engine).
    std::optional<std::uint32_t> deferred_return;

    // The debugger's: breakpoints, and where the run in progress began (its first
    // instruction never stops at one; a step ends after one instruction or entry).
    std::set<std::uint32_t> breakpoints;
    std::uint32_t run_start_pc = 0;
    std::uint64_t executed_at_run_start = 0;
    bool stepped_into_exception = false;
    bool flash_forbidden = false;
    bool attention = false; // deferred work waits for the next instruction boundary
    std::optional<std::string> deferred_diagnosis;
    std::optional<ResetCause> deferred_reset;
    std::optional<Fault> pending_fault;
    core::PollWatch polls;
    core::PollPasses passes;
    bool poll_skipping = true;
    // Straight-line blocks timed whole, without the code hook.
    bool straight_line_blocks = true; // the setting
    bool code_hook_on = true;
    std::optional<bool> code_hook_wanted; // a switch the run loop makes between runs of the engine
    uc_hook code_hook_handle = 0;
    unsigned straight_line_streak = 0; // such blocks in a row, with the code hook on
    unsigned streak_needed = 1024;     // before switching it off
    std::uint64_t executed_at_switch = 0;
    std::uint64_t block_timed = 0; // instructions timed whole
    std::uint64_t owed_cycles = 0;
    // The most owed cycles after which the time is still before next_event (0:
    // to be found again by the block hook's long path).
    std::uint64_t cycle_budget = 0;
    core::BlockShapes block_shapes;
    std::uint64_t skipped = 0; // instructions of skipped passes
    // An exception return to thread mode with SCR.SLEEPONEXIT: the core sleeps
    // before the next instruction.
    bool sleeping_on_exit = false;
    // CCR's traps as last seen: SDIV/UDIV checked by the code hook, every data
    // access by a memory hook while UNALIGN_TRP is set.
    bool divide_trap = false;
    // An MSR of BASEPRI ran: its unimplemented bits are cleared before the next.
    bool basepri_written = false;
    std::optional<uc_hook> unaligned_trap;

    // A fault that comes back at the same pc after each return of its handler.
    std::uint32_t fault_pc = 0;
    unsigned fault_repeats = 0;
    std::string last_fault; // the last fault taken into a handler, as reported

    // Resets the chip made itself (a reset request, the watchdog) in a row, with
    // no console byte sent in between: reset_loop_resets of them end the run.
    static constexpr unsigned reset_loop_resets = 16;
    unsigned silent_resets = 0;
    std::size_t console_at_last_reset = 0;
    // Those of the current run, whatever was sent: a run that ends at its limit
    // after them says so.
    unsigned resets_in_run = 0;
    const char* last_reset_by = "";
    bool watching_progress = false;

    // Machine::call() in progress (exception depth + 1 at the call): its return ends the run.
    std::size_t call_depth = 0;

    core::Semihosting semihosting{cpu, [this](const std::string& line) { note(line + where()); }};

    core::Exceptions exceptions; // before the chip, whose NVIC, SCB and SysTick show it
    Chip chip;
    board::TowerBoard board;
};

} // namespace k60sim
