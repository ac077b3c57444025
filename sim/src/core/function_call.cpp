/*
 * Runs one function of the image to its return and hands back r0. Machine::Impl::call() checks the
 * symbol, then FunctionCall::enter() saves the core's state and sets up the call, the run loop
 * executes it, and leave() puts the state back. leave() also runs when the function did not
 * return, before call_failure() words the error.
 */
#include "core/function_call.hpp"

#include "core/machine_impl.hpp"
#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

#include <algorithm>

namespace k60sim::core {

namespace {

// The order matters: enter() uses indexes 0 to 3 as the argument registers and reads the stack
// pointer from index 13. saved_ follows the same order.
constexpr std::array<CoreRegister, 18> all_registers{
    CoreRegister::r0,      CoreRegister::r1, CoreRegister::r2,  CoreRegister::r3,
    CoreRegister::r4,      CoreRegister::r5, CoreRegister::r6,  CoreRegister::r7,
    CoreRegister::r8,      CoreRegister::r9, CoreRegister::r10, CoreRegister::r11,
    CoreRegister::r12,     CoreRegister::sp, CoreRegister::lr,  CoreRegister::xpsr,
    CoreRegister::primask, CoreRegister::pc};

} // namespace

void FunctionCall::enter(const std::string& name, std::uint32_t entry,
                         const std::vector<std::uint32_t>& args) {
    static_assert(all_registers.size() == saved_count);
    for (std::size_t i = 0; i < all_registers.size(); ++i) {
        saved_[i] = cpu_.reg(all_registers[i]);
    }
    saved_exceptions_ = exceptions_.saved();

    // AAPCS: r0-r3, then the rest on the stack from the lowest address up, with
    // SP 8-byte aligned at the call.
    const std::size_t on_stack = args.size() > 4 ? args.size() - 4 : 0;
    // With five arguments and SP at 0x20001000, one word goes on the stack: 0x20000FFC is rounded
    // down to 0x20000FF8, and args[4] is stored there. Rounding down leaves any padding above the
    // arguments.
    const std::uint32_t sp = (saved_[13] - static_cast<std::uint32_t>(4 * on_stack)) & ~7u;
    for (std::size_t i = 0; i < on_stack; ++i) {
        const std::uint32_t slot = sp + static_cast<std::uint32_t>(4 * i);
        // Checked before any register or depth_ changes, so a throw leaves the registers as they
        // were, though slots already written keep their values.
        if (!sram.holds(slot, 4) || !cpu_.write_word(slot, args[4 + i])) {
            throw Error("call of " + name + ": the stack at " + hex32(slot) + " is not in SRAM");
        }
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(args.size(), 4); ++i) {
        cpu_.set_reg(all_registers[i], args[i]);
    }
    cpu_.set_reg(CoreRegister::sp, sp);
    // Bit 0 keeps the core in Thumb state on return; is_return() compares against the address
    // without it.
    cpu_.set_reg(CoreRegister::lr, call_return_address | 1);
    cpu_.set_reg(CoreRegister::pc, entry);
    // A call made at depth 0 stores 1, so that 0 can mean no call. is_return() then accepts only
    // an exit at depth 0, not one from inside a handler.
    depth_ = exceptions_.depth() + 1;
}

std::uint32_t FunctionCall::leave(bool returned) {
    depth_ = 0;
    // Read before the loop, which overwrites r0 with its saved value.
    const std::uint32_t value = cpu_.reg(CoreRegister::r0);
    for (std::size_t i = 0; i < all_registers.size(); ++i) {
        cpu_.set_reg(all_registers[i], saved_[i]);
    }
    // A call cut short may have stopped inside a handler, so the exception state goes back too.
    // After a normal return the depth already matches, and the other effects of the call on that
    // state stay.
    if (!returned) {
        exceptions_.restore(saved_exceptions_);
    }
    return value;
}

std::string call_failure(const std::string& name, const RunResult& result, Picoseconds limit,
                         const std::string& place) {
    switch (result.reason) {
    case StopReason::returned:
        break;
    case StopReason::idle:
        return "call of " + name + " did not return: the core idles" + place;
    case StopReason::time_limit:
        return "call of " + name + " did not return within " + format_time(limit) +
               " of simulated time";
    case StopReason::diagnosis:
    case StopReason::fault:
        // No place is added: the fault messages built by FaultPolicy already carry one.
        return "call of " + name + " did not return: " + result.message;
    case StopReason::breakpoint:
        return "call of " + name + " stopped at a breakpoint" + place;
    case StopReason::exited:
        return "call of " + name + " did not return: " + result.message + place;
    }
    return {};
}

} // namespace k60sim::core

namespace k60sim {

std::uint32_t Machine::Impl::call(std::string_view function, const std::vector<std::uint32_t>& args,
                                  Picoseconds limit) {
    require_image();
    const std::string name(function);
    const std::optional<std::uint32_t> address = symbols.address_of(name);
    if (!address) {
        throw Error("no symbol '" + name + "' in the image");
    }
    // A data symbol has an address too, and running it would execute data. This is checked before
    // enter(), so the core is still untouched when it throws.
    if (!symbols.is_function(name)) {
        throw Error("'" + name + "' is not a function");
    }
    function_call.enter(name, *address, args);
    const core::ItBlockRun saved_it_block = it; // a call from inside an IT block resumes it
    run_state.current_pc = core::no_pc;
    RunResult result;
    try {
        result = run(core::RunMode::until_return, time_after(limit));
    } catch (...) {
        // Clears depth_, so that a later exit to the return address is not taken for this call's
        // return.
        function_call.abandon();
        throw;
    }
    // Where the core was when the call ended, before its registers go back.
    const std::string place = run_state.where();
    const std::uint32_t value = function_call.leave(result.reason == StopReason::returned);
    it = saved_it_block;
    run_state.current_pc = core::no_pc;
    if (result.reason != StopReason::returned) {
        throw Error(core::call_failure(name, result, limit, place));
    }
    return value;
}

} // namespace k60sim
