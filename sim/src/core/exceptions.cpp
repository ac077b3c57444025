#include "core/exceptions.hpp"

#include "core/memory_map.hpp"
#include "core/text.hpp"

#include <limits>

namespace k60sim::core {

namespace {

constexpr std::uint32_t xpsr_stack_aligned = 1u << 9; // a padding word was pushed
constexpr std::uint32_t xpsr_thumb = 1u << 24;
constexpr std::uint32_t xpsr_exception_number = 0x1FF;
// Kept across entry: N, Z, C, V, Q and GE; the IT state is cleared.
constexpr std::uint32_t xpsr_kept_on_entry = 0xF80F0000;
constexpr std::uint32_t frame_bytes = 32;
constexpr std::uint32_t control_spsel = 1u << 1;
constexpr std::uint32_t ccr_nonbasethrdena = 1u << 0;
constexpr std::uint32_t ccr_stkalign = 1u << 9;
// EXC_RETURN bit 2: the process stack; bit 3: thread mode.
constexpr std::uint32_t exc_return_process = 1u << 2;
constexpr std::uint32_t exc_return_thread = 1u << 3;

} // namespace

Masks Exceptions::masks() const {
    return {cpu_.reg(CoreRegister::primask) != 0, cpu_.reg(CoreRegister::faultmask) != 0,
            static_cast<std::uint8_t>(cpu_.reg(CoreRegister::basepri))};
}

unsigned Exceptions::waking() const {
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
            state_.set_line(event.number, true);
            break;
        case Scheduled::Kind::line_low:
            state_.set_line(event.number, false);
            break;
        case Scheduled::Kind::line_pulse:
            state_.set_line(event.number, true);
            state_.set_line(event.number, false);
            break;
        }
    }
}

void Exceptions::restore(const ExceptionState& saved) {
    const SystemControlRegisters registers = state_.registers();
    state_ = saved;
    state_.registers() = registers;
}

std::string Exceptions::exception_entry(unsigned number, std::uint32_t return_address) {
    // PushStack: on the stack in use, which the mode and CONTROL.SPSEL select.
    const unsigned interrupted = cpu_.ipsr();
    const bool on_process_stack =
        interrupted == 0 && (cpu_.reg(CoreRegister::control) & control_spsel) != 0;
    const std::uint32_t sp = cpu_.sp();
    const bool align8 = (state_.registers().ccr & ccr_stkalign) != 0;
    const bool pad = align8 && (sp & 4) != 0;
    const std::uint32_t frame = (sp - frame_bytes) & (align8 ? ~7u : ~3u);
    const std::uint32_t xpsr_value =
        (cpu_.reg(CoreRegister::xpsr) & ~xpsr_stack_aligned) | (pad ? xpsr_stack_aligned : 0);
    const std::uint32_t words[8] = {
        cpu_.reg(CoreRegister::r0),  cpu_.reg(CoreRegister::r1),
        cpu_.reg(CoreRegister::r2),  cpu_.reg(CoreRegister::r3),
        cpu_.reg(CoreRegister::r12), cpu_.reg(CoreRegister::lr),
        return_address & ~1u,        xpsr_value,
    };
    for (unsigned i = 0; i < 8; ++i) {
        if (!sram.holds(frame + 4 * i, 4) || !cpu_.write_word(frame + 4 * i, words[i])) {
            return "stacking for exception " + std::to_string(number) + " failed: the stack at " +
                   hex32(frame) + " is not in SRAM";
        }
    }
    const std::uint32_t vtor = state_.registers().vtor;
    const std::uint32_t table_entry = vtor + 4 * number;
    std::uint32_t vector = 0;
    if (!cpu_.read_word(table_entry, vector)) {
        return "the vector of exception " + std::to_string(number) + " at " + hex32(table_entry) +
               " (VTOR " + hex32(vtor) + ") is not in memory";
    }
    // ExceptionTaken. The stack pointer in use takes the frame; the IPSR write
    // switches Unicorn to handler mode and so to the main stack.
    cpu_.set_reg(CoreRegister::sp, frame);
    cpu_.set_reg(CoreRegister::xpsr, (xpsr_value & xpsr_kept_on_entry) | xpsr_thumb | number);
    cpu_.set_reg(CoreRegister::control, cpu_.reg(CoreRegister::control) & ~control_spsel);
    cpu_.set_reg(CoreRegister::lr, interrupted != 0   ? exc_return_handler
                                   : on_process_stack ? exc_return_thread_process
                                                      : exc_return_thread_main);
    // EPSR.T from the vector's bit 0: an even vector faults at its first instruction.
    cpu_.set_pc(vector);
    state_.activate(number);
    return {};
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
    const unsigned returning = cpu_.ipsr();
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
    const bool process = (exc_return & exc_return_process) != 0;
    const CoreRegister stack = process ? CoreRegister::psp : CoreRegister::msp;
    const std::uint32_t frame = cpu_.reg(stack);
    std::uint32_t words[8];
    for (unsigned i = 0; i < 8; ++i) {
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
    if (returning != exception_nmi) {
        cpu_.set_reg(CoreRegister::faultmask, 0);
    }
    // PopStack, then the mode: the stacked IPSR (0 to thread mode) and, in
    // thread mode, the stack that EXC_RETURN names.
    const std::uint32_t xpsr_value = words[7];
    cpu_.set_reg(CoreRegister::r0, words[0]);
    cpu_.set_reg(CoreRegister::r1, words[1]);
    cpu_.set_reg(CoreRegister::r2, words[2]);
    cpu_.set_reg(CoreRegister::r3, words[3]);
    cpu_.set_reg(CoreRegister::r12, words[4]);
    cpu_.set_reg(CoreRegister::lr, words[5]);
    cpu_.set_reg(stack, frame + frame_bytes + ((xpsr_value & xpsr_stack_aligned) != 0 ? 4 : 0));
    const std::uint32_t control = cpu_.reg(CoreRegister::control);
    cpu_.set_reg(CoreRegister::control,
                 process ? control | control_spsel : control & ~control_spsel);
    const unsigned resumed_number = to_thread ? 0 : (xpsr_value & xpsr_exception_number);
    cpu_.set_reg(CoreRegister::xpsr,
                 (xpsr_value & ~(xpsr_stack_aligned | xpsr_exception_number)) | resumed_number);
    cpu_.set_pc((words[6] & ~1u) | ((xpsr_value & xpsr_thumb) != 0 ? 1u : 0u));
    state_.set_current(resumed_number);
    // An exception return is an event: a WFE right after it (a handler that ran
    // between a flag's test and the WFE) does not sleep through the change.
    state_.set_event();
    return {Return::Outcome::resumed, {}, words[6] & ~1u, to_thread};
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
