/*
 * Decides what a fault leads to: a handler to take, or the end of the run. invalid_access() only
 * records a fault as pending and marks the run as stopping. raise() later asks Exceptions for the
 * handler and returns its number, or 0 once the run has ended. enter() and enter_on_frame() carry
 * out the entry itself and can still end in a lockup. The loop watch depends on resumed_at(),
 * invalid_return() and executing() being told of progress between two raises.
 */
#include "core/fault_policy.hpp"

#include "text/duration_text.hpp"
#include "text/hex_text.hpp"

namespace k60sim::core {

namespace {

// Hard fault entries at one pc, with its handler returning to it each time and
// nothing else executed, before the run stops as a fault loop.
constexpr unsigned fault_loop_repeats = 10;

std::string access_words(unsigned width, const char* what) {
    // A width is in bytes, so 4 gives "32-bit read".
    return std::to_string(8 * width) + "-bit " + what;
}

} // namespace

const char* exception_name(unsigned number) {
    switch (number) {
    case exception_hard_fault:
        return "hard fault";
    case exception_mem_manage:
        return "memory management fault";
    case exception_bus_fault:
        return "bus fault";
    case exception_usage_fault:
        return "usage fault";
    default:
        return "exception";
    }
}

void FaultPolicy::end_run(const std::string& message) {
    diagnostics_.note(message);
    run_.end(StopReason::fault, message);
}

void FaultPolicy::invalid_access(InvalidAccess access, std::uint32_t address, unsigned width) {
    if (access == InvalidAccess::fetch) {
        // For a fetch the return address is the address fetched from, not current_pc, and no data
        // address is recorded.
        pending_ = at("bus fault on instruction fetch from " + hex32(address) +
                          ": no executable memory there",
                      address, fault::instruction_bus_error);
    } else {
        const bool read = access == InvalidAccess::read;
        const char* why = access == InvalidAccess::write_to_read_only
                              ? ": program flash is read-only to the core"
                              : ": nothing is mapped there";
        // A data access returns to the instruction that made it, so a handler that changes nothing
        // meets the same fault again.
        pending_ = at("bus fault on " + access_words(width, read ? "read" : "write") + " of " +
                          hex32(address) + why,
                      run_.current_pc, fault::precise_bus_error, address);
    }
    // The engine stops by the hook's answer.
    run_.stopping = true;
}

unsigned FaultPolicy::raise(const Fault& fault) {
    const unsigned target = exceptions_.fault_target(fault.kind, fault.address);
    // 0 means that no handler can take the fault; the active exception then only selects the
    // wording of the lockup message.
    if (target == 0) {
        const unsigned active = exceptions_.active();
        const std::string context = active == exception_nmi ? " inside the NMI handler"
                                    : active == exception_hard_fault
                                        ? " inside the hard fault handler"
                                        : " with FAULTMASK set";
        end_run("lockup: " + fault.description + context + fault.place);
        return 0;
    }
    // watching_progress_ is true here only if the handler came back to fault_pc_ and executing()
    // has seen no other address since. The first fault at a pc counts as 1, and each such return
    // to it adds one.
    if (fault_repeats_ > 0 && fault.return_address == fault_pc_ && watching_progress_) {
        ++fault_repeats_;
    } else {
        fault_pc_ = fault.return_address;
        fault_repeats_ = 1;
    }
    // The handler's own instructions run at other addresses, and executing() would reset the count
    // on them if the watch stayed on. resumed_at() or invalid_return() turns it on again.
    watching_progress_ = false;
    if (fault_repeats_ >= fault_loop_repeats) {
        end_run("fault loop: " + fault.description + diagnostics_.where(fault.return_address) +
                ", again after each of " + std::to_string(fault_loop_repeats) + " returns of the " +
                exception_name(target) + " handler");
        return 0;
    }
    diagnostics_.note(fault.description + ": taken as the " + exception_name(target) + fault.place);
    // Set only once a handler is certain, so active_fault() does not name a fault that ended the
    // run.
    last_fault_ = fault.description;
    return target;
}

std::string FaultPolicy::active_fault() const {
    const unsigned fault = exceptions_.active_fault_handler();
    if (fault == 0) {
        return {};
    }
    return std::string("the ") + exception_name(fault) + " handler" +
           (last_fault_.empty() ? std::string() : " after " + last_fault_);
}

void FaultPolicy::enter(unsigned number, std::uint32_t return_address, std::uint8_t it_state) {
    const Exceptions::Entry entry = exceptions_.exception_entry(number, return_address, it_state);
    // Four outcomes: a failure locks up; a derived fault equal to the taken exception displaces
    // `number`, which stays pending; another nonzero derived fault waits behind; with none,
    // nothing is noted.
    if (!entry.failure.empty()) {
        end_run("lockup: " + entry.failure + diagnostics_.where(return_address));
    } else if (entry.derived == entry.taken) {
        diagnostics_.note("bus fault: " + entry.stacking + ": the " +
                          exception_name(entry.derived) + " taken, exception " +
                          std::to_string(number) + " pending" + diagnostics_.where(return_address));
    } else if (entry.derived != 0) {
        diagnostics_.note("bus fault: " + entry.stacking + ": the " +
                          exception_name(entry.derived) + " pending behind it" +
                          diagnostics_.where(return_address));
    }
}

void FaultPolicy::enter_on_frame(unsigned number, std::uint32_t exc_return,
                                 const std::string& place) {
    // The frame is already in place, so there is no stacking fault to report here, only a failure
    // text that is empty on success.
    const std::string failure = exceptions_.exception_taken(number, exc_return);
    if (!failure.empty()) {
        end_run("lockup: " + failure + place);
    }
}

} // namespace k60sim::core
