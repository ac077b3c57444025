// ARMv7-M exception handling for a core without an NVIC model: pending and
// active exceptions, priorities, PRIMASK, and the entry and return sequences
// (8-word frame on the main stack, EXC_RETURN in LR, the vector read from the
// table that VTOR points to, VECTACTIVE kept in the chip's ICSR).
//
// Priorities: NMI (2) is -2, hard fault (3) is -1, every other exception keeps
// its reset priority 0 (the firmware writes no priority register), so only NMI
// and the hard fault preempt a running handler, and among equal priorities the
// lower exception number goes first. PRIMASK raises the execution priority to 0:
// everything but NMI and the hard fault stays pending while it is set.
// Not modelled: the process stack (CONTROL.SPSEL), the floating-point frame,
// configurable priorities, the fault status registers.
#pragma once

#include "chip/chip.hpp"
#include "core/cpu.hpp"

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace k60sim::core {

constexpr unsigned exception_nmi = 2;
constexpr unsigned exception_hard_fault = 3;
constexpr unsigned exception_count = 256;

// EXC_RETURN values: back to handler mode, to thread mode on the main stack,
// to thread mode on the process stack.
constexpr std::uint32_t exc_return_handler = 0xFFFFFFF1;
constexpr std::uint32_t exc_return_thread_main = 0xFFFFFFF9;
constexpr std::uint32_t exc_return_thread_process = 0xFFFFFFFD;

class Exceptions {
  public:
    Exceptions(Cpu& cpu, Chip& chip) : cpu_(cpu), chip_(chip) {}

    // Nothing pending or active (a core reset). Scheduled injections stay.
    void reset();

    // Injected exceptions: pending once simulated time reaches `at`.
    void schedule(unsigned number, Picoseconds at);
    Picoseconds next_scheduled() const;
    void release_due(Picoseconds now);

    void set_pending(unsigned number);
    bool any_pending() const { return pending_.any(); }
    bool is_pending(unsigned number) const { return pending_.test(number); }

    // The pending exception the core takes at the next instruction boundary.
    std::optional<unsigned> deliverable(bool primask) const;

    unsigned active() const { return active_.empty() ? 0 : active_.back(); }
    std::size_t depth() const { return active_.size(); }
    // A fault now cannot escalate any further: the core locks up.
    bool fault_locks_up() const;

    // Exception entry: the frame (r0-r3, r12, lr, return address, xPSR) on the
    // main stack, 8-byte aligned with xPSR bit 9 telling whether a word was
    // skipped; LR = EXC_RETURN; PC = the vector. "" on success, else why it failed.
    std::string enter(unsigned number, std::uint32_t return_address);

    // Exception return through `exc_return` (the value branched to): restores the
    // frame. "" on success (resumed_pc is where the core goes on), else why not.
    std::string leave(std::uint32_t exc_return, std::uint32_t& resumed_pc);

    // What Machine::call() puts back when a call does not return.
    struct State {
        std::bitset<exception_count> pending;
        std::vector<unsigned> active;
    };
    State state() const { return {pending_, active_}; }
    void restore(const State& state);

    // xPSR as the core holds it: Unicorn's flags and execution state, and the
    // exception number of the active exception.
    std::uint32_t xpsr() const;

  private:
    int priority(unsigned number) const;
    int execution_priority(bool primask) const;

    Cpu& cpu_;
    Chip& chip_;
    std::bitset<exception_count> pending_;
    std::vector<unsigned> active_;
    std::multimap<Picoseconds, unsigned> scheduled_;
};

} // namespace k60sim::core
