/*
 * Times one run of an interrupt-driven image, then judges from the image's own counters whether it
 * kept up. The input is scheduled before the clock starts, so the wall time covers the simulation
 * alone. A run that stops early or counts too little is reported as text in the result, while a
 * missing counter symbol throws.
 */
#include "interrupt_speed.hpp"

#include "wall_clock.hpp"

#include "k60sim/console_uart.hpp"
#include "k60sim/machine.hpp"

#include <stdexcept>

namespace k60sim::bench {

namespace {

constexpr std::uint32_t simulated_ms = 1000;
constexpr std::uint32_t bursts = 10; // one line every 100 ms

} // namespace

InterruptSpeed measure_interrupts(const std::string& elf) {
    Machine machine;
    machine.load(elf);
    const std::string line = "echo this line, please\r\n";
    for (std::uint32_t burst = 0; burst < bursts; ++burst) {
        // The lines arrive at 5, 105 and so on up to 905 ms, which leaves the last one 95 ms to be
        // echoed before the run ends.
        machine.send_to_uart(console_uart, std::vector<std::uint8_t>(line.begin(), line.end()),
                             milliseconds(5 + burst * simulated_ms / bursts));
    }
    InterruptSpeed speed;
    // 10 lines of 24 bytes, the CR and LF included, make 240.
    speed.sent = static_cast<std::uint32_t>(bursts * line.size());
    WallClock clock;
    const RunResult result = machine.run_for(milliseconds(simulated_ms));
    speed.wall_seconds = clock.seconds();
    speed.simulated_seconds = static_cast<double>(machine.now()) / 1e12;
    const std::optional<std::uint32_t> ticks = machine.symbol("bench_ticks");
    const std::optional<std::uint32_t> echoed = machine.symbol("bench_echoed");
    if (!ticks || !echoed) {
        throw std::runtime_error(elf + ": no bench_ticks or bench_echoed");
    }
    speed.ticks = machine.read_word(*ticks);
    speed.echoed = machine.read_word(*echoed);
    // An early stop is tested first, as it would also explain low counts. One tick may be missing:
    // 999 passes, 998 does not.
    if (result.reason != StopReason::time_limit) {
        speed.not_working = "the run stopped: " + result.message;
    } else if (speed.ticks + 1 < simulated_ms) {
        speed.not_working = std::to_string(speed.ticks) + " SysTick interrupts in " +
                            std::to_string(simulated_ms) + " ms";
    } else if (speed.echoed != speed.sent || machine.console().size() != speed.sent) {
        speed.not_working = "echoed " + std::to_string(speed.echoed) + " of " +
                            std::to_string(speed.sent) + " bytes";
    }
    return speed;
}

} // namespace k60sim::bench
