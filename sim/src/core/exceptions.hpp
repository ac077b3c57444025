// ARMv7-M exception entry and return on the core, after the manual's
// pseudocode: ExceptionEntry (PushStack, then ExceptionTaken) and
// ExceptionReturn (its integrity checks, DeActivate, PopStack), with the state
// they work on in core/exception_state.hpp and Unicorn's view of it (IPSR,
// CONTROL, MSP/PSP, FAULTMASK) kept in sync.
//
// The frame is the basic 8-word one (no FPU): r0-r3, r12, lr, the return
// address and xPSR, on the stack the interrupted code used, 8-byte aligned
// while CCR.STKALIGN is set (xPSR bit 9 in the frame tells that a word was
// skipped). EXC_RETURN is 0xFFFFFFF1 (to handler mode), 0xFFFFFFF9 (thread
// mode, main stack) or 0xFFFFFFFD (thread mode, process stack).
//
// A bus fault while stacking (the frame outside SRAM) is a derived exception:
// BFSR.STKERR and the bus fault pended (the hard fault, forced, when the bus
// fault is disabled or cannot preempt the interrupted code); the higher of it
// and the exception being entered is taken on the frame as far as it got, the
// other stays pending. No MSTKERR: the K60's core has no MPU of the
// architecture's.
//
// An exception return that fails the integrity checks (EXC_RETURN not one of
// the three, the returning exception not active, a mode that the active count
// or the frame's IPSR contradicts) is INVPC: the returning exception is
// deactivated and the usage fault taken on the frame as it is, LR holding the
// EXC_RETURN value (exception_taken).
//
// Faults: a synchronous fault goes to its own handler (memory management, bus,
// usage fault) when that is enabled and its group priority is above the
// execution priority; else it escalates to the hard fault with HFSR.FORCED; a
// fault the hard fault cannot take either (in the hard fault or NMI handler,
// or under FAULTMASK) is a lockup. The status bits are set in CFSR/HFSR and
// the fault address in BFAR.
//
// Also here: the test device's injected exceptions and the scheduled levels of
// interrupt lines (--inject, --irq), released as simulated time reaches them.
#pragma once

#include "core/cpu.hpp"
#include "core/exception_state.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace k60sim::core {

// EXC_RETURN values: back to handler mode, to thread mode on the main stack,
// to thread mode on the process stack.
constexpr std::uint32_t exc_return_handler = 0xFFFFFFF1;
constexpr std::uint32_t exc_return_thread_main = 0xFFFFFFF9;
constexpr std::uint32_t exc_return_thread_process = 0xFFFFFFFD;

// A synchronous fault: the exception it belongs to and its status bits.
struct FaultKind {
    unsigned exception;     // 3, 4, 5 or 6
    std::uint32_t cfsr = 0; // its CFSR bit(s)
    std::uint32_t hfsr = 0; // its HFSR bit for a fault of the hard fault itself
    bool sets_bfar = false; // a precise data bus fault: BFAR holds the address
    const char* name = "";  // "usage fault", for reports
};

namespace fault {
constexpr FaultKind undefined_instruction{exception_usage_fault, 1u << 16, 0, false, "usage fault"};
constexpr FaultKind invalid_state{exception_usage_fault, 1u << 17, 0, false, "usage fault"};
constexpr FaultKind invalid_pc{exception_usage_fault, 1u << 18, 0, false, "usage fault"};
constexpr FaultKind no_coprocessor{exception_usage_fault, 1u << 19, 0, false, "usage fault"};
constexpr FaultKind unaligned{exception_usage_fault, 1u << 24, 0, false, "usage fault"};
constexpr FaultKind divide_by_zero{exception_usage_fault, 1u << 25, 0, false, "usage fault"};
constexpr FaultKind instruction_bus_error{exception_bus_fault, 1u << 8, 0, false, "bus fault"};
// IACCVIOL: a fetch from an Execute-Never region (MMFAR not valid).
constexpr FaultKind instruction_access_violation{exception_mem_manage, 1u << 0, 0, false,
                                                 "memory management fault"};
// PRECISERR with BFARVALID.
constexpr FaultKind precise_bus_error{exception_bus_fault, (1u << 9) | (1u << 15), 0, true,
                                      "bus fault"};
// STKERR: the exception entry's stores failed (BFAR not valid).
constexpr FaultKind stacking_bus_error{exception_bus_fault, 1u << 12, 0, false, "bus fault"};
// BKPT with no debugger: HFSR.DEBUGEVT.
constexpr FaultKind debug_event{exception_hard_fault, 0, 1u << 31, false, "hard fault"};
// SVC that SVCall cannot take at once: the hard fault, forced.
constexpr FaultKind svc_not_taken{exception_svcall, 0, 0, false, "SVCall"};
} // namespace fault

// HFSR.FORCED: a fault escalated to the hard fault.
constexpr std::uint32_t hfsr_forced = 1u << 30;

class Exceptions {
  public:
    explicit Exceptions(Cpu& cpu) : cpu_(cpu) {}

    ExceptionState& state() { return state_; }
    const ExceptionState& state() const { return state_; }

    // Nothing pending or active (a core reset). Scheduled injections and lines stay.
    void reset() { state_.reset(); }

    // PRIMASK, FAULTMASK and BASEPRI as the core holds them now.
    Masks masks() const;
    // The exception to take at this instruction boundary, or 0. The masks only
    // raise the execution priority, so what the active handlers hold back needs
    // no look at them (a read of the core's registers).
    unsigned preempting() const {
        return state_.preempting(Masks{}) == 0 ? 0 : state_.preempting(masks());
    }
    // The one that would be taken but for PRIMASK (what wakes WFI), or 0.
    unsigned waking() const;

    // Injected exceptions: pending once simulated time reaches `at`, taken
    // whatever the enables say.
    void schedule(unsigned number, Picoseconds at);
    // Line `line` high from `at` for `duration`; with none, a pulse that sets
    // the pending state once. Holds of one line that overlap keep it high
    // until the last of them ends (a pulse on a held line changes nothing).
    void schedule_line(unsigned line, Picoseconds at, std::optional<Picoseconds> duration);
    Picoseconds next_scheduled() const;
    void release_due(Picoseconds now);

    unsigned active() const { return state_.active_exception(); }
    // An active fault handler (hard fault first, then memory management, bus
    // and usage fault), or 0.
    unsigned active_fault_handler() const {
        for (unsigned number = exception_hard_fault; number <= exception_usage_fault; ++number) {
            if (state_.active(number)) {
                return number;
            }
        }
        return 0;
    }
    std::size_t depth() const { return state_.active_count(); }

    // ExceptionEntry: the frame pushed, LR = EXC_RETURN, the vector fetched
    // (PC and EPSR.T from it), IPSR set. `it_state` is the IT state of the
    // instruction at the return address, stacked in the frame's xPSR (the
    // engine's own IT bits are not to be trusted mid-block: core/it_block.hpp).
    // A bus fault while stacking is a derived exception (STKERR, above); a
    // lockup only where not even the hard fault could take it, or the vector
    // cannot be read.
    struct Entry {
        std::string failure;  // why the core locked up; "" if a handler runs
        unsigned taken = 0;   // the exception whose handler runs
        unsigned derived = 0; // after a stacking fault: the bus or hard fault pended or taken
        std::string stacking; // what failed then
    };
    Entry exception_entry(unsigned number, std::uint32_t return_address, std::uint8_t it_state);
    // ExceptionTaken alone, from handler mode: the handler of `number` runs on
    // the stack as it is, with LR = `lr`. Why the core locked up, or "".
    std::string exception_taken(unsigned number, std::uint32_t lr);

    // ExceptionReturn through `exc_return` (the value branched to). Invalid: the
    // returning exception is deactivated; the INVPC usage fault is the caller's
    // to take (fault_target, exception_taken with LR = `exc_return`).
    struct Return {
        enum class Outcome { resumed, invalid, failed } outcome;
        std::string message;      // why it is invalid or failed
        std::uint32_t resumed_pc; // where the core goes on
        bool to_thread;
        std::uint8_t it_state = 0; // the IT state restored from the frame
    };
    // What a return reads of the core, read in one call.
    struct ReturnCore {
        std::uint32_t xpsr, msp, psp, control;
        unsigned exception_number() const { return xpsr & 0x1FF; } // IPSR
        bool thumb() const { return (xpsr & (1u << 24)) != 0; }    // EPSR.T
    };
    ReturnCore return_core() const;
    // `core`: return_core() as it is now.
    Return exception_return(std::uint32_t exc_return, const ReturnCore& core);
    // The xPSR in the frame that a return through `exc_return` would pop (0 if
    // the frame is not in memory).
    std::uint32_t stacked_xpsr(std::uint32_t exc_return, const ReturnCore& core) const;

    // Where a synchronous fault goes: its own handler, the hard fault (forced),
    // or nowhere (0: a lockup). Sets the status registers.
    unsigned fault_target(const FaultKind& kind, std::uint32_t address);

    // What Machine::call() puts back when a call does not return.
    ExceptionState saved() const { return state_; }
    void restore(const ExceptionState& saved);

  private:
    std::string exception_taken(unsigned number, std::uint32_t lr,
                                std::optional<std::uint32_t> frame, Cpu::Mode now,
                                std::uint32_t xpsr);
    // DeActivate: not active any more; FAULTMASK cleared unless it is NMI.
    void deactivate(unsigned returning, std::uint32_t control);

    struct Scheduled {
        enum class Kind { inject, line_high, line_low, line_pulse } kind;
        unsigned number; // exception for inject, line otherwise
    };

    Cpu& cpu_;
    ExceptionState state_;
    std::multimap<Picoseconds, Scheduled> scheduled_;
    std::array<unsigned, interrupt_line_count> holds_{}; // scheduled holds in force, per line
};

} // namespace k60sim::core
