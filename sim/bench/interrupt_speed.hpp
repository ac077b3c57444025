// The interrupt-driven image (bench_interrupts: a 1 kHz SysTick, a UART3 echo
// on its receive interrupt, WFI between them) run for one simulated second
// with console input: simulated time against wall time.
#pragma once

#include <cstdint>
#include <string>

namespace k60sim::bench {

struct InterruptSpeed {
    double simulated_seconds = 0;
    double wall_seconds = 0;
    std::uint32_t ticks = 0;  // SysTick interrupts the image counted
    std::uint32_t sent = 0;   // bytes fed to UART3
    std::uint32_t echoed = 0; // bytes the image echoed
    std::string not_working;  // why the image did not do its work, or ""
};

InterruptSpeed measure_interrupts(const std::string& elf);

} // namespace k60sim::bench
