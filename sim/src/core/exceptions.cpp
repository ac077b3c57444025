#include "core/exceptions.hpp"

#include "core/memory_map.hpp"
#include "core/text.hpp"

#include <limits>

namespace k60sim::core {

namespace {

constexpr std::uint32_t xpsr_stack_aligned = 1u << 9; // a padding word was pushed
constexpr std::uint32_t xpsr_thumb = 1u << 24;
// Kept across entry: N, Z, C, V, Q and GE; the IT state is cleared.
constexpr std::uint32_t xpsr_kept_on_entry = 0xF80F0000;
constexpr std::uint32_t frame_bytes = 32;
constexpr int thread_priority = std::numeric_limits<int>::max();

} // namespace

void Exceptions::reset() {
    pending_.reset();
    active_.clear();
    chip_.set_active_exception(0);
}

void Exceptions::restore(const State& state) {
    pending_ = state.pending;
    active_ = state.active;
    chip_.set_active_exception(active());
}

void Exceptions::schedule(unsigned number, Picoseconds at) {
    scheduled_.emplace(at, number);
}

Picoseconds Exceptions::next_scheduled() const {
    return scheduled_.empty() ? std::numeric_limits<Picoseconds>::max() : scheduled_.begin()->first;
}

void Exceptions::release_due(Picoseconds now) {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        pending_.set(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
    }
}

void Exceptions::set_pending(unsigned number) {
    pending_.set(number);
}

int Exceptions::priority(unsigned number) const {
    if (number == exception_nmi) {
        return -2;
    }
    if (number == exception_hard_fault) {
        return -1;
    }
    return 0;
}

int Exceptions::execution_priority(bool primask) const {
    int current = thread_priority;
    for (unsigned number : active_) {
        current = std::min(current, priority(number));
    }
    return primask ? std::min(current, 0) : current;
}

std::optional<unsigned> Exceptions::deliverable(bool primask) const {
    if (pending_.none()) {
        return std::nullopt;
    }
    const int threshold = execution_priority(primask);
    std::optional<unsigned> best;
    for (unsigned number = 2; number < exception_count; ++number) {
        if (pending_.test(number) && priority(number) < threshold &&
            (!best || priority(number) < priority(*best))) {
            best = number;
        }
    }
    return best;
}

bool Exceptions::fault_locks_up() const {
    return execution_priority(false) < 0;
}

std::uint32_t Exceptions::xpsr() const {
    return (cpu_.reg(CoreRegister::xpsr) & ~0x1FFu) | active();
}

std::string Exceptions::enter(unsigned number, std::uint32_t return_address) {
    const std::uint32_t sp = cpu_.sp();
    const bool pad = (sp & 4) != 0;
    const std::uint32_t frame = (sp - frame_bytes) & ~7u;
    std::uint32_t xpsr_value = xpsr() | (pad ? xpsr_stack_aligned : 0);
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
    const std::uint32_t table_entry = chip_.vtor() + 4 * number;
    std::uint32_t vector = 0;
    if (!cpu_.read_word(table_entry, vector)) {
        return "the vector of exception " + std::to_string(number) + " at " + hex32(table_entry) +
               " (VTOR " + hex32(chip_.vtor()) + ") is not in memory";
    }
    if ((vector & 1) == 0) {
        return "the vector of exception " + std::to_string(number) + " at " + hex32(table_entry) +
               " is " + hex32(vector) + ", not a Thumb address (bit 0 clear)";
    }
    cpu_.set_reg(CoreRegister::sp, frame);
    cpu_.set_reg(CoreRegister::lr, active_.empty() ? exc_return_thread_main : exc_return_handler);
    cpu_.set_reg(CoreRegister::xpsr, (xpsr_value & xpsr_kept_on_entry) | xpsr_thumb);
    cpu_.set_reg(CoreRegister::pc, vector);
    pending_.reset(number);
    active_.push_back(number);
    chip_.set_active_exception(number);
    return {};
}

std::string Exceptions::leave(std::uint32_t exc_return, std::uint32_t& resumed_pc) {
    if (exc_return == exc_return_thread_process) {
        return "exception return to the process stack (EXC_RETURN 0xFFFFFFFD): only the main "
               "stack is modelled";
    }
    if (exc_return != exc_return_handler && exc_return != exc_return_thread_main) {
        return "exception return with an invalid EXC_RETURN value " + hex32(exc_return);
    }
    const bool to_thread = exc_return == exc_return_thread_main;
    if (to_thread != (active_.size() == 1)) {
        return "exception return with EXC_RETURN " + hex32(exc_return) + " while " +
               std::to_string(active_.size()) + " exceptions are active";
    }
    const std::uint32_t frame = cpu_.sp();
    std::uint32_t words[8];
    for (unsigned i = 0; i < 8; ++i) {
        if (!cpu_.read_word(frame + 4 * i, words[i])) {
            return "unstacking failed: the stack at " + hex32(frame) + " is not in memory";
        }
    }
    const std::uint32_t xpsr_value = words[7];
    cpu_.set_reg(CoreRegister::r0, words[0]);
    cpu_.set_reg(CoreRegister::r1, words[1]);
    cpu_.set_reg(CoreRegister::r2, words[2]);
    cpu_.set_reg(CoreRegister::r3, words[3]);
    cpu_.set_reg(CoreRegister::r12, words[4]);
    cpu_.set_reg(CoreRegister::lr, words[5]);
    cpu_.set_reg(CoreRegister::sp,
                 frame + frame_bytes + ((xpsr_value & xpsr_stack_aligned) != 0 ? 4 : 0));
    cpu_.set_reg(CoreRegister::xpsr, (xpsr_value & ~xpsr_stack_aligned) | xpsr_thumb);
    cpu_.set_reg(CoreRegister::pc, words[6]);
    resumed_pc = words[6] & ~1u;
    active_.pop_back();
    chip_.set_active_exception(active());
    return {};
}

} // namespace k60sim::core
