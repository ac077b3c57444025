// Machine::call(): a function of the image run on the core as the AAPCS calls
// it (r0-r3, then the stack), returning to an address reserved for it
// (core/memory_map.hpp) whose exception-exit ends the run. The core goes on
// where it was before the call; memory, chip and time keep what the call did.
#pragma once

#include "core/cpu.hpp"
#include "core/exceptions.hpp"
#include "k60sim/machine.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace k60sim::core {

class FunctionCall {
  public:
    FunctionCall(Cpu& cpu, Exceptions& exceptions) : cpu_(cpu), exceptions_(exceptions) {}

    // The registers saved, the arguments placed, the pc at `entry`; throws
    // k60sim::Error if the stack arguments do not fit in SRAM.
    void enter(const std::string& name, std::uint32_t entry,
               const std::vector<std::uint32_t>& args);
    // The registers put back (and the exception state, unless it returned);
    // r0 as the function left it.
    std::uint32_t leave(bool returned);
    // Whether an exception exit at `pc` is the called function's return.
    bool is_return(std::uint32_t pc) const {
        return pc == call_return_address && depth_ != 0 && exceptions_.depth() == depth_ - 1;
    }
    void abandon() { depth_ = 0; }

  private:
    static constexpr std::size_t saved_count = 18;

    Cpu& cpu_;
    Exceptions& exceptions_;
    std::array<std::uint32_t, saved_count> saved_{};
    ExceptionState saved_exceptions_;
    // Exception depth + 1 at the call while one is in progress, else 0.
    std::size_t depth_ = 0;
};

// The error of a call of `name` that did not return (`place`: where the core was).
std::string call_failure(const std::string& name, const RunResult& result, Picoseconds limit,
                         const std::string& place);

} // namespace k60sim::core
