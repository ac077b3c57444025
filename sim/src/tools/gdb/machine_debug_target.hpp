// The simulated K60 as the GDB server's target. While the debugger lets it run,
// simulated time never runs ahead of wall-clock time: an idle core, whose time the
// machine can skip ahead at no cost, would otherwise pile up seconds of PWM edges
// in the time gdb takes to send Ctrl-C.
#pragma once

#include "k60sim/machine.hpp"
#include "tools/gdb/debug_target.hpp"

#include <optional>
#include <set>

namespace k60sim::tools {

class MachineDebugTarget : public DebugTarget {
  public:
    explicit MachineDebugTarget(Machine& machine) : machine_(machine) {}

    std::uint32_t read_register(CoreRegister reg) override;
    void write_register(CoreRegister reg, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::size_t length,
                     std::vector<std::uint8_t>& bytes) override;
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
    void insert_breakpoint(std::uint32_t address) override;
    void remove_breakpoint(std::uint32_t address) override;
    TargetStop step() override;
    TargetStop resume(const std::function<bool()>& stop_requested) override;
    void reset() override;

    // How the firmware ended the run while the debugger had it (a semihosting
    // exit), if it did: nothing more is to run after it.
    const std::optional<RunResult>& exit() const { return exit_; }
    // The lockup, fault loop or diagnosis gdb was last stopped by, if the core
    // has not gone on since: a kill then ends the run with it.
    const std::optional<RunResult>& halted_by() const { return halted_by_; }

  private:
    TargetStop stop_for(const RunResult& result);
    TargetStop exited_before() const;

    Machine& machine_;
    std::set<std::uint32_t> breakpoints_;
    std::optional<RunResult> exit_;
    std::optional<RunResult> halted_by_;
};

} // namespace k60sim::tools
