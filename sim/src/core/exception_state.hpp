// The Cortex-M4's exception state, in one place: which exceptions are pending,
// active and enabled (bitmaps over exception numbers), their priorities with
// PRIGROUP's split into group and sub-priority, the interrupt lines' levels and
// the event register; plus the two choices the ARMv7-M ARM's pseudocode makes
// from them: ExecutionPriority and the pending exception that would be taken.
//
// Priorities are kept as the chip implements them: the top 4 bits of each
// byte (a write of 0xFF reads 0xF0). Reset, NMI and the hard fault have the
// fixed priorities -3, -2 and -1. Among pending exceptions the lowest priority
// value goes first, then the lowest exception number; one preempts when its
// group priority is below the execution priority.
//
// Interrupt lines are level signals: a rising level sets the pending state
// (even while the interrupt is active), a line still high when its handler
// returns pends it again, and clearing the pending state (ICPR) of a line that
// is still high changes nothing. An injected exception (Machine::inject_exception) is
// pending whatever the enables say.
#pragma once

#include "chip/exception_control.hpp"
#include "chip/interrupt_lines.hpp"

#include <array>
#include <bitset>
#include <cstdint>

namespace k60sim::core {

constexpr unsigned exception_reset = 1;
constexpr unsigned exception_nmi = 2;
constexpr unsigned exception_hard_fault = 3;
constexpr unsigned exception_mem_manage = 4;
constexpr unsigned exception_bus_fault = 5;
constexpr unsigned exception_usage_fault = 6;
constexpr unsigned exception_svcall = 11;
constexpr unsigned exception_debug_monitor = 12;
constexpr unsigned exception_pendsv = 14;
constexpr unsigned exception_systick = 15;
constexpr unsigned first_irq = 16;
constexpr unsigned exception_count = 256;
constexpr unsigned interrupt_line_count = irq::line_count;

// The priority bits the K60 implements in each priority byte.
constexpr std::uint8_t implemented_priority_bits = 0xF0;

// PRIMASK, FAULTMASK and BASEPRI as the core holds them.
struct Masks {
    bool primask = false;
    bool faultmask = false;
    std::uint8_t basepri = 0;
};

// What ExecutionPriority gives with no active exception and no mask.
constexpr int thread_priority = 256;

class ExceptionState final : public ExceptionControl {
  public:
    ExceptionState() { reset(); }

    // Everything as after a reset: nothing pending or active, priorities 0,
    // IRQs and the configurable faults disabled, lines low.
    void reset();

    // ExceptionControl
    bool enabled(unsigned number) const override;
    void set_enabled(unsigned number, bool on) override;
    bool pending(unsigned number) const override { return pending_.test(number); }
    void set_pending(unsigned number, bool on) override;
    bool active(unsigned number) const override { return active_.test(number); }
    void set_active(unsigned number, bool on) override;
    std::uint8_t priority(unsigned number) const override { return priority_[number]; }
    void set_priority(unsigned number, std::uint8_t value) override;
    unsigned priority_grouping() const override { return prigroup_; }
    void set_priority_grouping(unsigned prigroup) override;
    unsigned active_exception() const override { return current_; }
    unsigned pending_exception() const override { return pending_choice(); }
    bool returns_to_base() const override;
    bool interrupt_pending() const override;
    void clear_active() override;
    SystemControlRegisters& registers() override { return registers_; }
    const SystemControlRegisters& registers() const { return registers_; }

    // The group priority of an exception under PRIGROUP (fixed ones negative).
    int group_priority(unsigned number) const;
    // ExecutionPriority: the highest group priority among the active exceptions,
    // boosted by BASEPRI, PRIMASK and FAULTMASK.
    int execution_priority(const Masks& masks) const;
    // The pending exception that would be taken next (highest priority, then
    // lowest number) among the enabled or injected ones; 0 if there is none.
    // Cached: recomputed only after a change (inline: the code hook and the
    // block hook ask at every instruction and block).
    unsigned pending_choice() const { return choice_stale_ ? choose_pending() : choice_; }
    // Whether `a` is taken before `b` when both are pending: the lower
    // priority value (sub-priority included), then the lower number.
    bool goes_before(unsigned a, unsigned b) const {
        return sort_priority(a) < sort_priority(b) ||
               (sort_priority(a) == sort_priority(b) && a < b);
    }
    // The exception to take now under `masks`, or 0.
    unsigned preempting(const Masks& masks) const;

    // An injection: pending whatever the enables say, until it is taken.
    void force_pending(unsigned number);

    // A peripheral's (or --irq's) interrupt line.
    void set_line(unsigned line, bool high);
    bool line(unsigned line) const { return lines_.test(line); }

    // Exception entry and return: the pending state moves to active and the
    // current exception (IPSR) changes; a deactivated IRQ whose line is still
    // high is pending again.
    void activate(unsigned number);
    void deactivate(unsigned number);
    void set_current(unsigned number) { current_ = number; }
    unsigned active_count() const { return static_cast<unsigned>(active_.count()); }

    // The event register of WFE and SEV.
    bool event_register() const { return event_; }
    void set_event() { event_ = true; }
    bool take_event() {
        const bool was = event_;
        event_ = false;
        return was;
    }

  private:
    void changed() { choice_stale_ = true; }
    unsigned choose_pending() const;
    void change_pending(unsigned number, bool on);
    int sort_priority(unsigned number) const;

    std::bitset<exception_count> pending_;
    std::bitset<exception_count> forced_;
    std::bitset<exception_count> active_;
    std::bitset<exception_count> enabled_;
    std::bitset<interrupt_line_count> lines_;
    std::array<std::uint8_t, exception_count> priority_{};
    unsigned prigroup_ = 0;
    unsigned current_ = 0;
    bool event_ = false;
    SystemControlRegisters registers_;

    mutable bool choice_stale_ = true;
    mutable unsigned choice_ = 0;
};

} // namespace k60sim::core
