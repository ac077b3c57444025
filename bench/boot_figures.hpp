// Figures of the delivered image booting in k60sim: the console's timeline, the
// stack it reaches, and how fast the simulator runs it.
#pragma once

#include "k60sim/types.hpp"

#include <cstdint>
#include <string>

namespace bench {

struct BootTimeline {
    k60sim::Picoseconds console_opened = 0; // uart_init's last register access
    k60sim::Picoseconds first_char = 0;     // start bit of the first console character
    k60sim::Picoseconds last_char = 0;      // stop bit of the last one ends
    std::size_t chars = 0;
    double baud = 0;
    // Time the line stood idle between two characters: where the formatting
    // (or anything else) kept the UART waiting.
    k60sim::Picoseconds line_idle = 0;
    // The line's own limit from the console's opening: chars x 10 bits / baud.
    double bound_seconds() const { return static_cast<double>(chars) * 10.0 / baud; }
};

struct MeasuredStack {
    std::uint32_t thread_bytes = 0;         // deepest point of a plain boot
    std::uint32_t with_exception_bytes = 0; // with the stray exception in the deepest printf
    std::string interrupted_function;       // where the exception was taken
    std::uint32_t interrupted_depth = 0;    // the stack's depth there
    k60sim::Picoseconds injected_at = 0;
    bool console_intact = false; // the handler's line whole, the boot's text around it unchanged
};

struct SimulatorSpeed {
    unsigned boots = 0;
    std::uint64_t instructions_per_boot = 0;
    double instructions_per_second = 0; // while running (loading excluded)
    double wall_seconds_per_boot = 0;   // machine, load and run to idle
};

// All throw std::runtime_error for an image that does not boot to its idle loop.
BootTimeline boot_timeline(const std::string& elf);
MeasuredStack measured_stack(const std::string& elf);
SimulatorSpeed simulator_speed(const std::string& elf, unsigned boots);

} // namespace bench
