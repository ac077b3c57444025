// What the GDB server needs of the thing it debugs: core registers, memory,
// breakpoints and run control. The simulator's Machine provides it through
// MachineDebugTarget; tests may provide a small one of their own.
#pragma once

#include "k60sim/machine.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace k60sim::tools {

struct TargetStop {
    enum class Kind {
        stepped,     // the single step is done
        breakpoint,  // about to execute an instruction at a breakpoint
        interrupted, // the debugger asked to stop
        diagnosis,   // a chip rule was broken; `message` says which
        fault,       // the simulation cannot go on (lockup); `message` says why
        exited,      // the firmware ended the run (semihosting) with `exit_status`
    };
    Kind kind;
    std::string message;
    std::int32_t exit_status = 0;
};

class DebugTarget {
  public:
    virtual ~DebugTarget() = default;

    virtual std::uint32_t read_register(CoreRegister reg) = 0;
    virtual void write_register(CoreRegister reg, std::uint32_t value) = 0;

    // False if any byte lies outside the target's memories; nothing is written then.
    virtual bool read_memory(std::uint32_t address, std::size_t length,
                             std::vector<std::uint8_t>& bytes) = 0;
    virtual bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;

    virtual void insert_breakpoint(std::uint32_t address) = 0;
    virtual void remove_breakpoint(std::uint32_t address) = 0;

    // Executes one instruction. Once the firmware has exited, step() and resume()
    // run nothing and report the exit again.
    virtual TargetStop step() = 0;
    // Runs until a breakpoint, a diagnosis or fault, or until `stop_requested`
    // returns true; it is asked at least every few milliseconds of wall time. The
    // instruction the run starts with never counts as a breakpoint hit.
    virtual TargetStop resume(const std::function<bool()>& stop_requested) = 0;

    // Chip and core reset, as the reset pin would ("monitor reset").
    virtual void reset() = 0;
};

} // namespace k60sim::tools
