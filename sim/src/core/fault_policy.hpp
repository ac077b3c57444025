// The fault policy: what becomes of a synchronous fault. A fault found inside
// a hook stops the engine and is raised by the run loop after it; raising one
// sets the status registers and takes its handler, escalated to the hard fault
// or a lockup as core/exceptions.hpp decides. A hard fault that comes back at
// the same pc after each return of its handler, with nothing else executed,
// ends the run as a fault loop. Also here: the entry of any exception (its
// lockup and the stacking faults derived from it), and the faults of accesses
// the engine finds no memory for.
#pragma once

#include "core/engine_bridge.hpp"
#include "core/exceptions.hpp"
#include "core/run_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace k60sim::core {

struct Fault {
    std::string description;
    std::uint32_t return_address;
    std::string place; // where() when it happened
    FaultKind kind;
    std::uint32_t address = 0; // the data address of a precise bus fault
    // INVPC: taken on the returning handler's frame, no new one, with LR =
    // this EXC_RETURN value (which stands in for the return address).
    std::optional<std::uint32_t> exc_return;
};

class FaultPolicy {
  public:
    FaultPolicy(Exceptions& exceptions, Diagnostics& diagnostics, RunState& run)
        : exceptions_(exceptions), diagnostics_(diagnostics), run_(run) {}

    // A fault of the instruction under way (its place: now, at current_pc).
    Fault at(std::string description, std::uint32_t return_address, const FaultKind& kind,
             std::uint32_t address = 0) const {
        return {std::move(description), return_address, run_.where(), kind, address, std::nullopt};
    }
    // From inside a hook: the engine stops, the run loop raises it.
    void now(Fault fault) {
        pending_ = std::move(fault);
        run_.stop_engine();
    }
    // An access the engine found no memory for (or flash written): the fault,
    // raised by the run loop; the engine stops.
    void invalid_access(InvalidAccess access, std::uint32_t address, unsigned width);
    std::optional<Fault> take_pending() {
        std::optional<Fault> fault = std::move(pending_);
        pending_.reset();
        return fault;
    }

    // The handler it is taken into (its status set), or 0 if the run ends
    // there (a lockup, a fault loop).
    unsigned raise(const Fault& fault);
    // ExceptionEntry of `number`, returning to `return_address` with IT state
    // `it_state`.
    void enter(unsigned number, std::uint32_t return_address, std::uint8_t it_state);
    // `number` taken on the frame an exception return through `exc_return`
    // left in place (INVPC); `place`: where the fault happened.
    void enter_on_frame(unsigned number, std::uint32_t exc_return, const std::string& place);
    // An exception return through `exc_return` fails with INVPC: the handler
    // of the last one through that value came back with it.
    void invalid_return(std::uint32_t exc_return) {
        watching_progress_ = fault_repeats_ > 0 && fault_pc_ == exc_return;
    }

    // The fault-loop watch: an instruction runs; an exception return resumed at `pc`.
    bool watching_progress() const { return watching_progress_; }
    void executing(std::uint32_t address) {
        if (watching_progress_ && address != fault_pc_) {
            watching_progress_ = false;
            fault_repeats_ = 0;
        }
    }
    void resumed_at(std::uint32_t pc) {
        if (fault_repeats_ > 0) {
            if (pc == fault_pc_) {
                watching_progress_ = true;
            } else {
                fault_repeats_ = 0;
            }
        }
    }
    // After a reset: no fault loop, no fault handled.
    void forget() {
        fault_repeats_ = 0;
        watching_progress_ = false;
        last_fault_.clear();
    }
    // After an exception return: a fault is handled while its handler is active.
    void returned() {
        if (exceptions_.active_fault_handler() == 0) {
            last_fault_.clear();
        }
    }
    // "the hard fault handler after <the fault>" while a fault handler is
    // active, else "" (Machine::active_fault()).
    std::string active_fault() const;

  private:
    // A fault the run cannot go on from: noted, and the run ends.
    void end_run(const std::string& message);

    Exceptions& exceptions_;
    Diagnostics& diagnostics_;
    RunState& run_;
    std::optional<Fault> pending_;
    // A fault that comes back at the same pc after each return of its handler.
    std::uint32_t fault_pc_ = 0;
    unsigned fault_repeats_ = 0;
    bool watching_progress_ = false;
    std::string last_fault_; // the last fault taken into a handler, as reported
};

// "hard fault", "bus fault", ... by exception number ("exception" for others).
const char* exception_name(unsigned number);

} // namespace k60sim::core
