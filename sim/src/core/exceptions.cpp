#include "core/exceptions.hpp"

#include "core/it_block.hpp"
#include "core/memory_map.hpp"
#include "text/hex_text.hpp"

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
constexpr unsigned frame_words = 8;
constexpr std::uint32_t frame_bytes = 4 * frame_words;
constexpr std::uint32_t control_spsel = 1u << 1;
constexpr std::uint32_t ccr_nonbasethrdena = 1u << 0;
constexpr std::uint32_t ccr_stkalign = 1u << 9;
// EXC_RETURN bit 2: the process stack; bit 3: thread mode.
constexpr std::uint32_t exc_return_process = 1u << 2;
constexpr std::uint32_t exc_return_thread = 1u << 3;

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
    const bool align8 = (state_.registers().ccr & ccr_stkalign) != 0;
    const bool pad = align8 && (sp & 4) != 0;
    const std::uint32_t frame = (sp - frame_bytes) & (align8 ? ~7u : ~3u);
    const std::uint32_t xpsr_value = (xpsr & ~(xpsr_stack_aligned | xpsr_it_bits)) |
                                     it_to_xpsr(it_state) | (pad ? xpsr_stack_aligned : 0);
    const std::uint32_t words[frame_words] = {
        core[3], core[4], core[5], core[6], core[7], core[8], return_address & ~1u, xpsr_value,
    };
    // The words that fit in SRAM are stored (in one write) before a failure, as
    // the core stores them one by one.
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
    if (stored != 0 && !cpu_.write(frame, std::span<const std::uint8_t>(bytes, 4 * stored))) {
        stored = 0;
    }
    Entry entry;
    if (stored != frame_words) {
        entry.stacking = "stacking for exception " + std::to_string(number) +
                         " failed: the stack at " + hex32(frame) + " is not in SRAM";
        // NMI and the hard fault have no handler above them to take the fault.
        entry.derived = number == exception_nmi || number == exception_hard_fault
                            ? 0
                            : fault_target(fault::stacking_bus_error, 0);
        if (entry.derived == 0) {
            entry.failure = entry.stacking;
            return entry;
        }
        number = entry.derived;
    }
    const std::uint32_t vtor = state_.registers().vtor;
    const std::uint32_t table_entry = vtor + 4 * number;
    std::uint32_t vector = 0;
    if (!cpu_.read_word(table_entry, vector)) {
        entry.failure = "the vector of exception " + std::to_string(number) + " at " +
                        hex32(table_entry) + " (VTOR " + hex32(vtor) + ") is not in memory";
        return entry;
    }
    // ExceptionTaken. The stack pointer in use takes the frame; the XPSR write
    // switches Unicorn to handler mode and so to the main stack.
    constexpr std::array taken{CoreRegister::sp, CoreRegister::xpsr, CoreRegister::control,
                               CoreRegister::lr};
    const std::uint32_t taken_values[taken.size()] = {
        frame,
        (xpsr_value & xpsr_kept_on_entry) | xpsr_thumb | number,
        control & ~control_spsel,
        interrupted != 0   ? exc_return_handler
        : on_process_stack ? exc_return_thread_process
                           : exc_return_thread_main,
    };
    cpu_.set_regs(taken, taken_values, {interrupted, control});
    // EPSR.T from the vector's bit 0: an even vector faults at its first instruction.
    cpu_.set_pc(vector);
    state_.activate(number);
    return entry;
}

Exceptions::Return Exceptions::exception_return(std::uint32_t exc_return) {
    const auto invalid = [&](const std::string& why) {
        return Return{Return::Outcome::invalid,
                      "exception return with EXC_RETURN " + hex32(exc_return) + ": " + why, 0,
                      false};
    };
    if (exc_return != exc_return_handler && exc_return != exc_return_thread_main &&
        exc_return != exc_return_thread_process) {
        return invalid("not a valid EXC_RETURN value");
    }
    // What the return reads of the core, in one call.
    const bool process = (exc_return & exc_return_process) != 0;
    const CoreRegister stack = process ? CoreRegister::psp : CoreRegister::msp;
    std::uint32_t core[3];
    cpu_.regs(std::array{CoreRegister::xpsr, stack, CoreRegister::control}, core);
    const unsigned returning = core[0] & xpsr_exception_number;
    if (returning == 0 || returning >= exception_count || !state_.active(returning)) {
        return invalid("exception " + std::to_string(returning) + " is not active");
    }
    const bool to_thread = (exc_return & exc_return_thread) != 0;
    const unsigned nested = state_.active_count();
    if (!to_thread && nested == 1) {
        return invalid("a return to handler mode with no other exception active");
    }
    if (to_thread && nested != 1 && (state_.registers().ccr & ccr_nonbasethrdena) == 0) {
        return invalid("a return to thread mode with " + std::to_string(nested) +
                       " exceptions active");
    }
    const std::uint32_t frame = core[1];
    // Word by word, as the core loads them (a read outside the memories may
    // reach a register); from SRAM each is a copy from its buffer.
    std::uint32_t words[frame_words];
    for (unsigned i = 0; i < frame_words; ++i) {
        if (!cpu_.read_word(frame + 4 * i, words[i])) {
            return {Return::Outcome::failed,
                    "unstacking failed: the stack at " + hex32(frame) + " is not in memory", 0,
                    to_thread};
        }
    }
    // Back in handler mode, the frame's IPSR must be the preempted handler's.
    const unsigned stacked_number = words[7] & xpsr_exception_number;
    if (!to_thread && (stacked_number == 0 || stacked_number >= exception_count ||
                       stacked_number == returning || !state_.active(stacked_number))) {
        return invalid("the frame's IPSR " + std::to_string(stacked_number) +
                       " is no other active exception");
    }
    // DeActivate: FAULTMASK clears on the return of anything but NMI.
    state_.deactivate(returning);
    // PopStack, then the mode: the stacked IPSR (0 to thread mode) and, in
    // thread mode, the stack that EXC_RETURN names. All in one call, in this order.
    const std::uint32_t xpsr_value = words[7];
    const unsigned resumed_number = to_thread ? 0 : (xpsr_value & xpsr_exception_number);
    const std::uint32_t control = core[2];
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
        frame + frame_bytes + ((xpsr_value & xpsr_stack_aligned) != 0 ? 4 : 0),
        process ? control | control_spsel : control & ~control_spsel,
        (xpsr_value & ~(xpsr_stack_aligned | xpsr_exception_number)) | resumed_number,
    };
    // NMI's return leaves FAULTMASK alone: the batch starts after it.
    const std::size_t first = returning == exception_nmi ? 1 : 0;
    cpu_.set_regs(std::span(popped).subspan(first), std::span(popped_values).subspan(first),
                  {returning, control});
    cpu_.set_pc((words[6] & ~1u) | ((xpsr_value & xpsr_thumb) != 0 ? 1u : 0u));
    state_.set_current(resumed_number);
    // An exception return is an event: a WFE right after it (a handler that ran
    // between a flag's test and the WFE) does not sleep through the change.
    state_.set_event();
    return {Return::Outcome::resumed, {}, words[6] & ~1u, to_thread, it_from_xpsr(xpsr_value)};
}

std::uint32_t Exceptions::stacked_xpsr(std::uint32_t exc_return) const {
    const CoreRegister stack =
        (exc_return & exc_return_process) != 0 ? CoreRegister::psp : CoreRegister::msp;
    std::uint32_t frame = 0;
    cpu_.regs(std::array{stack}, std::span(&frame, 1));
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
