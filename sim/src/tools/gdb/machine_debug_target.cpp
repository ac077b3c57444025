#include "tools/gdb/machine_debug_target.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace k60sim::tools {
namespace {

// Simulated time per run between two looks at the debugger: long enough to keep
// the simulation fast, short enough that Ctrl-C answers at once.
constexpr Picoseconds resume_slice = microseconds(200);
// Longest wait for wall-clock time to catch up before the debugger is asked again.
constexpr std::chrono::microseconds max_pause(10'000);

} // namespace

std::uint32_t MachineDebugTarget::read_register(CoreRegister reg) {
    return machine_.core_register(reg);
}

void MachineDebugTarget::write_register(CoreRegister reg, std::uint32_t value) {
    machine_.set_core_register(reg, value);
}

bool MachineDebugTarget::read_memory(std::uint32_t address, std::size_t length,
                                     std::vector<std::uint8_t>& bytes) {
    try {
        bytes = machine_.read_memory(address, length);
        return true;
    } catch (const Error&) {
        return false; // outside flash and RAM
    }
}

bool MachineDebugTarget::write_memory(std::uint32_t address,
                                      const std::vector<std::uint8_t>& bytes) {
    try {
        machine_.write_memory(address, bytes);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void MachineDebugTarget::insert_breakpoint(std::uint32_t address) {
    breakpoints_.insert(address);
    machine_.add_breakpoint(address);
}

void MachineDebugTarget::remove_breakpoint(std::uint32_t address) {
    breakpoints_.erase(address);
    machine_.remove_breakpoint(address);
}

// What a stop of the machine is to the debugger; `stepped`: the core may run on.
TargetStop MachineDebugTarget::stop_for(const RunResult& result) {
    halted_by_.reset();
    switch (result.reason) {
    case StopReason::breakpoint:
        return {TargetStop::Kind::breakpoint, {}};
    case StopReason::diagnosis:
        halted_by_ = result;
        return {TargetStop::Kind::diagnosis, result.message};
    case StopReason::fault:
        halted_by_ = result;
        return {TargetStop::Kind::fault, result.message};
    case StopReason::exited:
        exit_ = result;
        return {TargetStop::Kind::exited, result.message, result.exit_status};
    case StopReason::idle:
    case StopReason::time_limit:
    case StopReason::returned:
        break;
    }
    return {TargetStop::Kind::stepped, {}};
}

TargetStop MachineDebugTarget::step() {
    if (exit_) {
        return exited_before();
    }
    return stop_for(machine_.step());
}

// The firmware's exit once more, without its message: gdb saw that already.
TargetStop MachineDebugTarget::exited_before() const {
    return {TargetStop::Kind::exited, {}, exit_->exit_status};
}

TargetStop MachineDebugTarget::resume(const std::function<bool()>& stop_requested) {
    if (exit_) {
        return exited_before();
    }
    const auto wall_start = std::chrono::steady_clock::now();
    const Picoseconds simulated_start = machine_.now();
    for (bool first = true;; first = false) {
        // A run never stops at its first instruction; a slice that ended just in
        // front of a breakpoint must not step over it.
        if (!first && breakpoints_.count(machine_.core_register(CoreRegister::pc)) != 0) {
            return {TargetStop::Kind::breakpoint, {}};
        }
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - wall_start);
        const Picoseconds simulated = machine_.now() - simulated_start;
        const Picoseconds wall_ps = static_cast<Picoseconds>(wall.count()) * microseconds(1);
        if (simulated > wall_ps) {
            std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
                std::chrono::microseconds((simulated - wall_ps) / microseconds(1)), max_pause));
        } else {
            // An idle core still runs: the debugger decides when to stop.
            const TargetStop stop = stop_for(machine_.run_for(resume_slice));
            if (stop.kind != TargetStop::Kind::stepped) {
                return stop;
            }
        }
        if (stop_requested()) {
            return {TargetStop::Kind::interrupted, {}};
        }
    }
}

void MachineDebugTarget::reset() {
    machine_.reset();
    exit_.reset(); // a new boot: the firmware runs again
    halted_by_.reset();
}

} // namespace k60sim::tools
