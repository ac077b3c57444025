#include "compute_speed.hpp"

#include "bare_engine.hpp"
#include "wall_clock.hpp"

#include "k60sim/machine.hpp"

#include <algorithm>
#include <stdexcept>

namespace k60sim::bench {

namespace {

constexpr std::uint32_t flash_size = 512 * 1024;
constexpr std::uint32_t sram_base = 0x1FFF0000;
// The SRAM copied runs from 0x1FFF0000 through 0x2000FFFF.
constexpr std::uint32_t sram_size = 128 * 1024;
constexpr std::uint32_t seed = 0x2545F491;

} // namespace

ComputeSpeed measure_compute(const std::string& elf, const std::string& function,
                             std::uint32_t passes, unsigned repeats) {
    Machine machine;
    machine.load(elf);
    // The idle loop waits with the watchdog on, which a run counts as waiting
    // for its timeout, not as idle: a millisecond is time enough to reach it.
    const RunResult start = machine.run_until_idle(milliseconds(1));
    if ((start.reason != StopReason::idle && start.reason != StopReason::time_limit) ||
        machine.function_at(machine.core_register(CoreRegister::pc)) != "bench_reset") {
        throw std::runtime_error(elf + ": does not reach its idle loop");
    }
    machine.call("bench_watchdog_off");
    const std::optional<std::uint32_t> entry = machine.symbol(function);
    if (!entry) {
        throw std::runtime_error(elf + ": no " + function);
    }
    // The bare engine gets the memory as k60sim holds it in the idle loop.
    BareEngine bare(
        {machine.read_memory(0, flash_size), machine.read_memory(sram_base, sram_size)});
    const std::uint32_t stack = machine.core_register(CoreRegister::sp);

    // One pass each first, so that both measure translated code only.
    const Picoseconds limit = milliseconds(1'000'000'000);
    machine.call(function, {1, seed}, limit);
    bare.call(*entry, {1, seed}, stack);

    ComputeSpeed speed;
    std::uint32_t k60sim_result = 0;
    std::uint32_t bare_result = 0;
    for (unsigned i = 0; i < repeats; ++i) {
        const std::uint64_t before = machine.instructions();
        WallClock k60sim_clock;
        k60sim_result = machine.call(function, {passes, seed}, limit);
        const double k60sim_seconds = k60sim_clock.seconds();
        speed.instructions = machine.instructions() - before;

        WallClock bare_clock;
        bare_result = bare.call(*entry, {passes, seed}, stack);
        const double bare_seconds = bare_clock.seconds();
        speed.k60sim_seconds =
            i == 0 ? k60sim_seconds : std::min(speed.k60sim_seconds, k60sim_seconds);
        speed.bare_seconds = i == 0 ? bare_seconds : std::min(speed.bare_seconds, bare_seconds);
    }
    speed.same_result = k60sim_result == bare_result;
    return speed;
}

} // namespace k60sim::bench
