#include "core/exceptions.hpp"

#include "core/it_block.hpp"
#include "core/memory_map.hpp"
#include "text/hex_text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace k60sim::core {

namespace {

constexpr std::uint32_t xpsr_stack_aligned = 1u << 9; // a padding word was pushed
constexpr std::uint32_t xpsr_thumb = 1u << 24;
constexpr std::uint32_t xpsr_exception_number = 0x1FF;
// Kept across entry: N, Z, C, V, Q and GE; the IT state is cleared.
constexpr std::uint32_t xpsr_kept_on_entry = 0xF80F0000;
// What PopStack loads of a frame's xPSR: APSR (flags, GE), IPSR, EPSR (T, IT).
constexpr std::uint32_t xpsr_popped = 0xFF0FFDFF;
constexpr unsigned frame_words = 8;
constexpr std::uint32_t frame_bytes = 4 * frame_words;
constexpr std::uint32_t control_spsel = 1u << 1;
constexpr std::uint32_t ccr_nonbasethrdena = 1u << 0;
constexpr std::uint32_t ccr_stkalign = 1u << 9;
// EXC_RETURN bit 2: the process stack; bit 3: thread mode.
constexpr std::uint32_t exc_return_process = 1u << 2;
constexpr std::uint32_t exc_return_thread = 1u << 3;

// Where PushStack puts a frame below `sp`, and whether it skips a word to do it.
struct Push {
    std::uint32_t frame;
    bool padded;
};

Push push_frame(std::uint32_t sp, std::uint32_t ccr) {
    const bool align8 = (ccr & ccr_stkalign) != 0;
    return {(sp - frame_bytes) & (align8 ? ~7u : ~3u), align8 && (sp & 4) != 0};
}

// The words of a frame that fit in SRAM, stored in one write as far as the first
// that does not (the core stores them one by one); how many were stored.
unsigned store_frame(Cpu& cpu, std::uint32_t frame,
                     std::span<const std::uint32_t, frame_words> words) {
    unsigned stored = 0;
    while (stored < frame_words && sram.holds(frame + 4 * stored, 4)) {
        ++stored;
    }
    std::uint8_t bytes[frame_bytes];
    for (unsigned i = 0; i < stored; ++i) {
        for (unsigned byte = 0; byte < 4; ++byte) {
            bytes[4 * i + byte] = static_cast<std::uint8_t>(words[i] >> (8 * byte));
        }
    }
    if (stored != 0 && !cpu.write(frame, std::span<const std::uint8_t>(bytes, 4 * stored))) {
        return 0;
    }
    return stored;
}

} // namespace

Masks Exceptions::masks() const {
    std::uint32_t values[3];
    cpu_.regs(std::array{CoreRegister::primask, CoreRegister::faultmask, CoreRegister::basepri},
              values);
    return {values[0] != 0, values[1] != 0, static_cast<std::uint8_t>(values[2])};
}

unsigned Exceptions::waking() const {
    if (state_.preempting(Masks{}) == 0) {
        return 0; // held back whatever the masks say
    }
    Masks unmasked = masks();
    unmasked.primask = false;
    return state_.preempting(unmasked);
}

void Exceptions::schedule(unsigned number, Picoseconds at) {
    scheduled_.emplace(at, Scheduled{Scheduled::Kind::inject, number});
}

void Exceptions::schedule_line(unsigned line, Picoseconds at, std::optional<Picoseconds> duration) {
    if (!duration) {
        scheduled_.emplace(at, Scheduled{Scheduled::Kind::line_pulse, line});
        return;
    }
    scheduled_.emplace(at, Scheduled{Scheduled::Kind::line_high, line});
    const Picoseconds end = *duration > std::numeric_limits<Picoseconds>::max() - at
                                ? std::numeric_limits<Picoseconds>::max()
                                : at + *duration;
    scheduled_.emplace(end, Scheduled{Scheduled::Kind::line_low, line});
}

Picoseconds Exceptions::next_scheduled() const {
    return scheduled_.empty() ? std::numeric_limits<Picoseconds>::max() : scheduled_.begin()->first;
}

void Exceptions::release_due(Picoseconds now) {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        const Scheduled event = scheduled_.begin()->second;
        scheduled_.erase(scheduled_.begin());
        switch (event.kind) {
        case Scheduled::Kind::inject:
            state_.force_pending(event.number);
            break;
        case Scheduled::Kind::line_high:
            if (holds_[event.number]++ == 0) {
                state_.set_line(event.number, true);
            }
            break;
        case Scheduled::Kind::line_low:
            if (holds_[event.number] != 0 && --holds_[event.number] == 0) {
                state_.set_line(event.number, false);
            }
            break;
        case Scheduled::Kind::line_pulse:
            if (holds_[event.number] == 0) {
                state_.set_line(event.number, true);
                state_.set_line(event.number, false);
            }
            break;
        }
    }
}

void Exceptions::restore(const ExceptionState& saved) {
    const SystemControlRegisters registers = state_.registers();
    state_ = saved;
    state_.registers() = registers;
}

Exceptions::Entry Exceptions::exception_entry(unsigned number, std::uint32_t return_address,
                                              std::uint8_t it_state) {
    // What the entry reads of the core, in one call.
    constexpr std::array read{CoreRegister::xpsr, CoreRegister::control, CoreRegister::sp,
                              CoreRegister::r0,   CoreRegister::r1,      CoreRegister::r2,
                              CoreRegister::r3,   CoreRegister::r12,     CoreRegister::lr};
    std::uint32_t core[read.size()];
    cpu_.regs(read, core);
    const std::uint32_t xpsr = core[0];
    const std::uint32_t control = core[1];
    const std::uint32_t sp = core[2];
    // PushStack: on the stack in use, which the mode and CONTROL.SPSEL select.
    const unsigned interrupted = xpsr & xpsr_exception_number;
    const bool on_process_stack = interrupted == 0 && (control & control_spsel) != 0;
    const auto [frame, padded] = push_frame(sp, state_.registers().ccr);
    const std::uint32_t xpsr_value = (xpsr & ~(xpsr_stack_aligned | xpsr_it_bits)) |
                                     it_to_xpsr(it_state) | (padded ? xpsr_stack_aligned : 0);
    const std::uint32_t words[frame_words] = {
        core[3], core[4], core[5], core[6], core[7], core[8], return_address & ~1u, xpsr_value,
    };
    Entry entry;
    entry.taken = number;
    if (store_frame(cpu_, frame, words) != frame_words) {
        entry.stacking = "stacking for exception " + std::to_string(number) +
                         " failed: the stack at " + hex32(frame) + " is not in SRAM";
        // A derived exception: the bus fault, or the hard fault where the bus
        // fault could not preempt the interrupted code, is pended; the higher
        // of it and the exception being entered is taken, the other waits.
        entry.derived = fault_target(fault::stacking_bus_error, 0);
        if (entry.derived == 0) {
            entry.failure = entry.stacking + ", and the hard fault cannot be taken";
            return entry;
        }
        if (state_.goes_before(entry.derived, number)) {
            entry.taken = entry.derived;
        }
    }
    // ExceptionTaken. The stack pointer in use takes the frame; the XPSR write
    // switches Unicorn to handler mode and so to the main stack.
    const std::uint32_t lr = interrupted != 0   ? exc_return_handler
                             : on_process_stack ? exc_return_thread_process
                                                : exc_return_thread_main;
    entry.failure = exception_taken(entry.taken, lr, frame, {interrupted, control}, xpsr_value);
    if (entry.failure.empty() && entry.derived != 0) {
        state_.set_pending(entry.taken == number ? entry.derived : number, true);
    }
    return entry;
}

std::string Exceptions::exception_taken(unsigned number, std::uint32_t lr) {
    std::uint32_t core[2];
    cpu_.regs(std::array{CoreRegister::xpsr, CoreRegister::control}, core);
    return exception_taken(number, lr, std::nullopt, {core[0] & xpsr_exception_number, core[1]},
                           core[0]);
}

std::string Exceptions::exception_taken(unsigned number, std::uint32_t lr,
                                        std::optional<std::uint32_t> frame, Cpu::Mode now,
                                        std::uint32_t xpsr) {
    const std::uint32_t vtor = state_.registers().vtor;
    const std::uint32_t table_entry = vtor + 4 * number;
    std::uint32_t vector = 0;
    if (!cpu_.read_word(table_entry, vector)) {
        return "the vector of exception " + std::to_string(number) + " at " + hex32(table_entry) +
               " (VTOR " + hex32(vtor) + ") is not in memory";
    }
    constexpr std::array with_frame{CoreRegister::sp, CoreRegister::xpsr, CoreRegister::control,
                                    CoreRegister::lr};
    const std::uint32_t values[with_frame.size()] = {
        frame.value_or(0),
        (xpsr & xpsr_kept_on_entry) | xpsr_thumb | number,
        now.control & ~control_spsel,
        lr,
    };
    // Without a frame of its own the handler starts on the stack as it is.
    const std::size_t first = frame ? 0 : 1;
    // EPSR.T from the vector's bit 0: an even vector faults at its first instruction.
    cpu_.set_regs(std::span(with_frame).subspan(first), std::span(values).subspan(first), now,
                  vector);
    state_.activate(number);
    return {};
}

void Exceptions::deactivate(unsigned returning, std::uint32_t control) {
    if (returning < exception_count) {
        state_.deactivate(returning);
    }
    if (returning != exception_nmi) {
        constexpr std::array faultmask{CoreRegister::faultmask};
        const std::uint32_t cleared[] = {0};
        cpu_.set_regs(faultmask, cleared, {returning, control});
    }
}

Exceptions::ReturnCore Exceptions::return_core() const {
    std::uint32_t core[4];
    cpu_.regs(
        std::array{CoreRegister::xpsr, CoreRegister::msp, CoreRegister::psp, CoreRegister::control},
        core);
    return {core[0], core[1], core[2], core[3]};
}

Exceptions::Return Exceptions::exception_return(std::uint32_t exc_return, const ReturnCore& core) {
    const unsigned returning = core.xpsr & xpsr_exception_number;
    const std::uint32_t control = core.control;
    // INVPC: DeActivate, and the usage fault is for the caller to take on the
    // frame as it is, with LR = EXC_RETURN (exception_taken).
    const auto invalid = [&](const std::string& why) {
        deactivate(returning, control);
        return Return{Return::Outcome::invalid,
                      "exception return with EXC_RETURN " + hex32(exc_return) + ": " + why, 0,
                      false};
    };
    if (returning >= exception_count || !state_.active(returning)) {
        return invalid("exception " + std::to_string(returning) + " is not active");
    }
    const unsigned nested = state_.active_count();
    const bool may_leave_others = (state_.registers().ccr & ccr_nonbasethrdena) != 0;
    switch (exc_return) {
    case exc_return_handler:
        if (nested == 1) {
            return invalid("a return to handler mode with no other exception active");
        }
        break;
    case exc_return_thread_main:
    case exc_return_thread_process:
        if (nested != 1 && !may_leave_others) {
            return invalid("a return to thread mode with " + std::to_string(nested) +
                           " exceptions active");
        }
        break;
    default:
        return invalid("not a valid EXC_RETURN value");
    }
    const bool to_thread = (exc_return & exc_return_thread) != 0;
    const bool process = (exc_return & exc_return_process) != 0;
    const CoreRegister stack = process ? CoreRegister::psp : CoreRegister::msp;
    const std::uint32_t frame = process ? core.psp : core.msp;
    // Word by word, as the core loads them (a read outside the memories may
    // reach a register); from SRAM a copy from its buffer.
    std::uint32_t words[frame_words];
    if (!cpu_.read_words(frame, words)) {
        return {Return::Outcome::failed,
                "unstacking failed: the stack at " + hex32(frame) + " is not in memory", 0,
                to_thread};
    }
    const std::uint32_t xpsr_value = words[7];
    const std::uint32_t popped_sp =
        frame + frame_bytes + ((xpsr_value & xpsr_stack_aligned) != 0 ? 4 : 0);
    const unsigned resumed_number = xpsr_value & xpsr_exception_number;
    if (to_thread != (resumed_number == 0)) {
        // The popped IPSR does not fit the mode: INVPC, the frame pushed again
        // as the popped registers and SP give it (the same place, unless its
        // padding bit lied).
        const Push push = push_frame(popped_sp, state_.registers().ccr);
        std::uint32_t pushed[frame_words];
        std::copy(std::begin(words), std::end(words), std::begin(pushed));
        pushed[7] = (xpsr_value & xpsr_popped) | (push.padded ? xpsr_stack_aligned : 0);
        if (store_frame(cpu_, push.frame, pushed) != frame_words) {
            return {Return::Outcome::failed,
                    "stacking again after an inconsistent IPSR failed: the stack at " +
                        hex32(push.frame) + " is not in SRAM",
                    0, to_thread};
        }
        if (push.frame != frame) {
            const std::uint32_t value[] = {push.frame};
            cpu_.set_regs(std::array{stack}, value, {returning, control});
        }
        return invalid(to_thread ? "the frame's IPSR " + std::to_string(resumed_number) +
                                       " on a return to thread mode"
                                 : "the frame's IPSR 0 on a return to handler mode");
    }
    // DeActivate, with FAULTMASK in the batch below (kept on NMI's return).
    state_.deactivate(returning);
    // PopStack, then the mode: the stacked IPSR and, in thread mode, the stack
    // that EXC_RETURN names. All in one call, in this order.
    const std::array popped{
        CoreRegister::faultmask, CoreRegister::r0,  CoreRegister::r1, CoreRegister::r2,
        CoreRegister::r3,        CoreRegister::r12, CoreRegister::lr, stack,
        CoreRegister::control,   CoreRegister::xpsr};
    const std::uint32_t popped_values[popped.size()] = {
        0,
        words[0],
        words[1],
        words[2],
        words[3],
        words[4],
        words[5],
        popped_sp,
        process ? control | control_spsel : control & ~control_spsel,
        xpsr_value & ~xpsr_stack_aligned,
    };
    // NMI's return leaves FAULTMASK alone: the batch starts after it.
    const std::size_t first = returning == exception_nmi ? 1 : 0;
    cpu_.set_regs(std::span(popped).subspan(first), std::span(popped_values).subspan(first),
                  {returning, control},
                  (words[6] & ~1u) | ((xpsr_value & xpsr_thumb) != 0 ? 1u : 0u));
    state_.set_current(resumed_number);
    // An exception return is an event: a WFE right after it (a handler that ran
    // between a flag's test and the WFE) does not sleep through the change.
    state_.set_event();
    return {Return::Outcome::resumed, {}, words[6] & ~1u, to_thread, it_from_xpsr(xpsr_value)};
}

std::uint32_t Exceptions::stacked_xpsr(std::uint32_t exc_return, const ReturnCore& core) const {
    const std::uint32_t frame = (exc_return & exc_return_process) != 0 ? core.psp : core.msp;
    std::uint32_t xpsr = 0;
    return cpu_.read_word(frame + 4 * (frame_words - 1), xpsr) ? xpsr : 0;
}

unsigned Exceptions::fault_target(const FaultKind& kind, std::uint32_t address) {
    SystemControlRegisters& registers = state_.registers();
    registers.cfsr |= kind.cfsr;
    registers.hfsr |= kind.hfsr;
    if (kind.sets_bfar) {
        registers.bfar = address;
    }
    const int execution = state_.execution_priority(masks());
    if (kind.exception != exception_hard_fault && state_.enabled(kind.exception) &&
        state_.group_priority(kind.exception) < execution) {
        return kind.exception;
    }
    if (state_.group_priority(exception_hard_fault) < execution) {
        if (kind.exception != exception_hard_fault) {
            registers.hfsr |= hfsr_forced;
        }
        return exception_hard_fault;
    }
    return 0;
}

} // namespace k60sim::core
