// The state the run loop and the engine's hooks read on the hot path, grouped
// by what it is for and read inline: the run in progress, the debugger's, the
// straight-line fast path, the traps and rules watched at instruction
// boundaries, and work left for the next boundary.
#pragma once

#include "core/cpu.hpp"
#include "core/diagnostics.hpp"
#include "core/it_block.hpp"
#include "core/straight_line.hpp"
#include "k60sim/machine.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace k60sim::core {

enum class RunMode { until_idle, for_time, until_return, step };

// The run in progress, and how it ends.
class RunState {
  public:
    RunState(Cpu& cpu, Diagnostics& diagnostics) : cpu_(cpu), diagnostics_(diagnostics) {}

    // The run ends (the first reason given stands) and the engine stops: no
    // further instruction runs.
    void end(StopReason reason, std::string message) {
        if (!result) {
            result = RunResult{reason, std::move(message)};
        }
        stop_engine();
    }
    // A diagnosis that ends the run.
    void diagnose(const std::string& message) {
        diagnostics_.note(message);
        end(StopReason::diagnosis, message);
    }
    // The engine stops after the callback at hand; the run loop carries on.
    void stop_engine() {
        stopping = true;
        cpu_.stop();
    }
    // " (at ..., pc ...)" of the instruction under way.
    std::string where() const { return diagnostics_.where(current_pc); }

    RunMode mode = RunMode::until_idle;
    Picoseconds limit = 0;
    Picoseconds next_event = 0;
    std::optional<RunResult> result;
    bool stopping = false;  // the engine is stopping: no further instruction runs
    bool in_flight = false; // the instruction at current_pc started and is not yet timed
    std::uint32_t current_pc = 0;
    std::uint64_t executed = 0;
    // An exception return to thread mode with SCR.SLEEPONEXIT: the core sleeps
    // before the next instruction.
    bool sleeping_on_exit = false;
    // An exception return into an IT block, left to the run loop (after a PC
    // write, the interrupt hook cannot stop the engine).
    std::optional<std::uint32_t> deferred_return;

  private:
    Cpu& cpu_;
    Diagnostics& diagnostics_;
};

// The IT block in progress. Walked, each of its instructions runs alone: the
// run loop does its boundary's work, then runs the engine with the
// instruction as the last of a block of its own, and the code hook of the
// next stops the engine again.
struct ItBlockRun {
    ItBlock block;
    std::optional<std::uint32_t> walk_from; // the engine stopped at this IT instruction
    bool loop_boundary = false;             // on_instruction called by the run loop
    std::uint32_t walked_pc = no_pc;        // counted by the run loop: its code hook does nothing
    void reset() {
        block.close();
        walk_from.reset();
        walked_pc = no_pc;
    }
};

// The debugger's: breakpoints, and where the run in progress began (its first
// instruction never stops at one; a step ends after one instruction or entry).
struct DebugState {
    std::set<std::uint32_t> breakpoints;
    std::uint32_t run_start_pc = 0;
    std::uint64_t executed_at_run_start = 0;
    bool stepped_into_exception = false;
};

// Straight-line blocks timed whole, without the instruction hook.
struct FastPath {
    bool straight_line_blocks = true; // the setting
    bool code_hook_on = true;
    std::optional<bool> code_hook_wanted; // a switch the run loop makes between runs of the engine
    unsigned straight_line_streak = 0;    // such blocks in a row, with the code hook on
    // Before switching it off: a switch moves the registers to the other
    // engine (about a microsecond each way), so a short run of blocks pays;
    // the first one makes that engine (as long as making a machine), so only
    // a long one does.
    static constexpr unsigned streak_needed = 16;
    static constexpr unsigned first_streak_needed = 1024;
    std::uint64_t block_timed = 0; // instructions timed whole
    // Cycles of straight-line blocks not yet applied to the clock (the block
    // hook's short path only counts them), brought in wherever time is read.
    std::uint64_t owed_cycles = 0;
    // The most owed cycles after which the time is still before next_event (0:
    // to be found again by the block hook's long path).
    std::uint64_t cycle_budget = 0;
    // The block hook's long path found nothing watched in this run of the
    // engine, with the code hook off and no data-access hook: its short path
    // need not look again.
    bool blocks_cleared = false;
    BlockShapes block_shapes;
    // The block timed whole last, and what was under way before it: enough to
    // take back its access instruction and those after it.
    struct Entered {
        const BlockShape* shape = nullptr;
        std::uint32_t pc_before = 0;
        bool in_flight_before = false;
    } entered;
    // The engine stopped at a refused access of such a block: the run goes on
    // at this instruction with the code hook on.
    std::optional<std::uint32_t> resume_at;
};

// What the instruction hook checks because of the chip's settings or the
// instruction before.
struct TrapState {
    // The prefetch rule: no flash access while the flash prefetch is disabled
    // for a divider change.
    bool flash_forbidden = false;
    // A memory hook goes on or off, which the engine takes only between runs
    // (one added inside a run misses code already translated): the flash read
    // hook while the prefetch rule can forbid flash, the data access hook while
    // CCR.UNALIGN_TRP is set.
    bool memory_hooks_switch = false;
    // CCR's traps as last seen: SDIV/UDIV checked by the code hook, every data
    // access by a memory hook while UNALIGN_TRP is set.
    bool divide_trap = false;
    bool unaligned_trap = false;
    // An MSR of BASEPRI ran: its unimplemented bits are cleared before the next.
    bool basepri_written = false;
};

// Work that a callback inside an instruction leaves for the boundary after it.
struct DeferredWork {
    // A diagnosis that ends the run there (the first one stands).
    void diagnose(std::string message) {
        if (!diagnosis) {
            diagnosis = std::move(message);
        }
        attention = true;
    }
    void reset(ResetCause cause) {
        reset_cause = cause;
        attention = true;
    }

    bool attention = false; // something below waits
    std::optional<std::string> diagnosis;
    std::optional<ResetCause> reset_cause;
};

} // namespace k60sim::core
