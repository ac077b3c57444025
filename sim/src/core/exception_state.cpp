/*
 * Holds which exceptions are pending, active, enabled and forced, and works out from that which
 * one may preempt. Requests arrive through the interrupt lines or the pending setters;
 * choose_pending picks a candidate, and preempting weighs it against the execution priority.
 * activate then moves it from pending to active, and deactivate ends it, pending it again if its
 * line is still high. Lower numbers mean higher priority throughout, and exception number 0 stands
 * for none. Mutators report through changed() when they alter state.
 */
#include "core/exception_state.hpp"

#include <algorithm>

namespace k60sim::core {

namespace {

// SCR.SEVONPEND: a newly pending exception sets the event register.
constexpr std::uint32_t scr_sevonpend = 1u << 4;

// The reserved numbers: nothing on the chip raises them (an injection still can).
bool is_reserved(unsigned number) {
    return (number >= 7 && number <= 10) || number == 13;
}

// Always enabled: NMI, the hard fault, SVCall, the debug monitor, PendSV, SysTick.
bool is_always_enabled(unsigned number) {
    return number == exception_nmi || number == exception_hard_fault ||
           number == exception_svcall || number == exception_debug_monitor ||
           number == exception_pendsv || number == exception_systick;
}

// Reset, NMI and hard fault: their negative priorities come from group_priority, not from the
// table.
bool has_fixed_priority(unsigned number) {
    return number <= exception_hard_fault;
}

} // namespace

void ExceptionState::reset() {
    pending_.reset();
    forced_.reset();
    active_.reset();
    enabled_.reset();
    lines_.reset();
    // Only system exceptions are touched here; the interrupts stay disabled until set_enabled.
    for (unsigned number = 0; number < first_irq; ++number) {
        enabled_.set(number, is_always_enabled(number));
    }
    priority_.fill(0);
    prigroup_ = 0;
    current_ = 0;
    event_ = false;
    registers_ = SystemControlRegisters{};
    changed();
}

bool ExceptionState::enabled(unsigned number) const {
    return number < exception_count && enabled_.test(number);
}

void ExceptionState::set_enabled(unsigned number, bool on) {
    const bool configurable = (number >= exception_mem_manage && number <= exception_usage_fault) ||
                              (number >= first_irq && number < first_irq + interrupt_line_count);
    if (configurable) {
        enabled_.set(number, on);
        changed();
    }
}

void ExceptionState::set_pending(unsigned number, bool on) {
    // Clearing the pending state of an interrupt whose line is still high
    // changes nothing: the level asks for it again at once.
    if (!on && number >= first_irq && number < first_irq + interrupt_line_count &&
        lines_.test(number - first_irq)) {
        return;
    }
    change_pending(number, on);
}

// Numbers past the last interrupt line are accepted only while forced. A reserved number cannot be
// made pending here, but it can be cleared, which an injected one needs.
void ExceptionState::change_pending(unsigned number, bool on) {
    if (number < exception_nmi || number >= exception_count ||
        (number >= first_irq + interrupt_line_count && !forced_.test(number)) ||
        (on && is_reserved(number))) {
        return;
    }
    // Only a real change goes further, so SEVONPEND sets the event once per new pending state.
    if (pending_.test(number) == on) {
        return;
    }
    pending_.set(number, on);
    if (on) {
        if (registers_.scr & scr_sevonpend) {
            event_ = true;
        }
    } else {
        forced_.reset(number);
    }
    changed();
}

// Skips the checks of change_pending and also marks the number as forced, which lets
// choose_pending take it even when it is disabled.
void ExceptionState::force_pending(unsigned number) {
    pending_.set(number);
    forced_.set(number);
    changed();
}

void ExceptionState::set_active(unsigned number, bool on) {
    active_.set(number, on);
    changed();
}

void ExceptionState::set_priority(unsigned number, std::uint8_t value) {
    if (has_fixed_priority(number) || is_reserved(number) ||
        number >= first_irq + interrupt_line_count) {
        return;
    }
    priority_[number] = value & implemented_priority_bits;
    changed();
}

void ExceptionState::set_priority_grouping(unsigned prigroup) {
    prigroup_ = prigroup & 7;
    changed();
}

// In handler mode: no exception active but the current one. The architecture
// leaves thread mode's value UNKNOWN; it reads 1 there (none active).
bool ExceptionState::returns_to_base() const {
    return active_count() <= 1;
}

bool ExceptionState::interrupt_pending() const {
    return (pending_ >> first_irq).any();
}

void ExceptionState::clear_active() {
    active_.reset();
    changed();
}

int ExceptionState::group_priority(unsigned number) const {
    switch (number) {
    case exception_reset:
        return -3;
    case exception_nmi:
        return -2;
    case exception_hard_fault:
        return -1;
    // With PRIGROUP 5 the mask drops the low 6 bits, so priority 0xB0 has group 0x80. With
    // PRIGROUP 7 all configurable exceptions share group 0 and cannot preempt each other.
    default:
        // The low PRIGROUP + 1 bits are the sub-priority.
        return priority_[number] & ~((2u << prigroup_) - 1u) & 0xFFu;
    }
}

int ExceptionState::sort_priority(unsigned number) const {
    return has_fixed_priority(number) ? group_priority(number) : priority_[number];
}

// The lowest number among the active exceptions and the masks wins. The later tests override the
// earlier ones: PRIMASK replaces a BASEPRI boost with 0, FAULTMASK replaces both with -1. A
// BASEPRI of 0 masks nothing.
int ExceptionState::execution_priority(const Masks& masks) const {
    int highest = thread_priority;
    for (auto number = static_cast<unsigned>(active_._Find_first()); number < exception_count;
         number = static_cast<unsigned>(active_._Find_next(number))) {
        highest = std::min(highest, group_priority(number));
    }
    int boosted = thread_priority;
    const std::uint8_t basepri = masks.basepri & implemented_priority_bits;
    if (basepri != 0) {
        boosted = basepri & ~((2u << prigroup_) - 1u) & 0xFFu;
    }
    if (masks.primask) {
        boosted = 0;
    }
    if (masks.faultmask) {
        boosted = -1;
    }
    return std::min(boosted, highest);
}

unsigned ExceptionState::choose_pending() const {
    choice_stale_ = false;
    choice_ = 0;
    // Masks play no part here, so the cached choice stays valid when only they change.
    const std::bitset<exception_count> candidates = pending_ & (enabled_ | forced_);
    for (auto number = static_cast<unsigned>(candidates._Find_first()); number < exception_count;
         number = static_cast<unsigned>(candidates._Find_next(number))) {
        if (choice_ == 0 || goes_before(number, choice_)) {
            choice_ = number;
        }
    }
    return choice_;
}

unsigned ExceptionState::preempting(const Masks& masks) const {
    const unsigned choice = pending_choice();
    // An equal group does not preempt: a pending 0x40 waits while a 0x40 handler is active.
    if (choice == 0 || group_priority(choice) >= execution_priority(masks)) {
        return 0;
    }
    return choice;
}

void ExceptionState::set_line(unsigned line, bool high) {
    if (line >= interrupt_line_count || lines_.test(line) == high) {
        return;
    }
    // Recorded before pending. Only a rise makes the interrupt pending; a fall leaves that state
    // as it is.
    lines_.set(line, high);
    if (high) {
        set_pending(first_irq + line, true);
    }
}

void ExceptionState::activate(unsigned number) {
    // set_pending would refuse to clear an interrupt whose line is high. The forced mark goes
    // afterwards, because change_pending needs it to accept a number past the last line.
    change_pending(number, false);
    forced_.reset(number);
    active_.set(number);
    current_ = number;
    changed();
}

// Does not touch current_, which still names the exception last activated.
void ExceptionState::deactivate(unsigned number) {
    active_.reset(number);
    if (number >= first_irq && number < first_irq + interrupt_line_count &&
        lines_.test(number - first_irq)) {
        set_pending(number, true);
    }
    changed();
}

} // namespace k60sim::core
