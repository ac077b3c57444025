/*
 * Boots one ELF image many times, with poll skipping on and off, and reports the best wall time of
 * each way and the first difference between their results. boot() makes one run in a machine of
 * its own, so nothing carries over from one boot to the next. measure_boot() first compares one
 * logged boot of each kind, then times further pairs without the log.
 */
#include "boot_speed.hpp"

#include "wall_clock.hpp"

#include "k60sim/machine.hpp"

#include <algorithm>
#include <stdexcept>

namespace k60sim::bench {

namespace {

struct Boot {
    double seconds = 0;
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;
    Picoseconds now = 0;
    std::vector<std::uint8_t> console;
    std::vector<UartChar> characters;
    std::vector<RegisterAccess> accesses;
    std::vector<std::string> diagnostics;
};

// As the CLI boots: no access log unless `logged`.
Boot boot(const std::string& elf, bool skipping, bool logged) {
    Boot result;
    // Started before the machine is built and read right after the run, so the time covers
    // construction, load and run but not the copying of results below.
    WallClock clock;
    Machine machine;
    machine.set_poll_skipping(skipping);
    machine.record_register_accesses(logged);
    machine.load(elf);
    const RunResult run = machine.run_until_idle();
    result.seconds = clock.seconds();
    // A boot that stops for another reason throws, so a partial run is neither timed nor compared.
    if (run.reason != StopReason::idle) {
        throw std::runtime_error(elf + ": the boot did not idle: " + run.message);
    }
    result.instructions = machine.instructions();
    result.skipped = machine.skipped_instructions();
    result.now = machine.now();
    result.console = machine.console();
    result.characters = machine.uart_chars(3);
    result.accesses = machine.register_accesses();
    result.diagnostics = machine.diagnostics();
    return result;
}

bool same(const RegisterAccess& a, const RegisterAccess& b) {
    return a.time == b.time && a.pc == b.pc && a.write == b.write && a.width == b.width &&
           a.address == b.address && a.value == b.value && a.primask == b.primask;
}

// Gives the first difference as text, or an empty string when the boots agree. The skipped counts
// are left out, since they follow from the setting that differs between the two.
std::string compare(const Boot& a, const Boot& b) {
    if (a.instructions != b.instructions) {
        return "instruction counts differ";
    }
    if (a.now != b.now) {
        return "idle times differ";
    }
    if (a.console != b.console || a.diagnostics != b.diagnostics) {
        return "console bytes or diagnostics differ";
    }
    // std::equal with both end iterators also compares the lengths, so a missing or extra last
    // character counts as a difference.
    if (!std::equal(a.characters.begin(), a.characters.end(), b.characters.begin(),
                    b.characters.end(), [](const UartChar& x, const UartChar& y) {
                        return x.byte == y.byte && x.start == y.start && x.end == y.end;
                    })) {
        return "console character times differ";
    }
    if (!std::equal(a.accesses.begin(), a.accesses.end(), b.accesses.begin(), b.accesses.end(),
                    same)) {
        return "register accesses differ";
    }
    return {};
}

} // namespace

BootSpeed measure_boot(const std::string& elf, unsigned boots) {
    BootSpeed speed;
    // Logged once each way, to compare everything; timed without the log.
    const Boot skipping = boot(elf, true, true);
    const Boot running = boot(elf, false, true);
    speed.difference = compare(skipping, running);
    speed.instructions = running.instructions;
    speed.skipped = skipping.skipped;
    speed.simulated_ps = running.now;
    // Each round times both ways back to back, so a slow change in the host's load falls on both.
    // The first round assigns, because the initial 0 would win every std::min: 5, 4 and 6 ms leave
    // 5, 4 and 4.
    for (unsigned i = 0; i < boots; ++i) {
        const double on = boot(elf, true, false).seconds;
        const double off = boot(elf, false, false).seconds;
        speed.skipping_seconds = i == 0 ? on : std::min(speed.skipping_seconds, on);
        speed.running_seconds = i == 0 ? off : std::min(speed.running_seconds, off);
    }
    return speed;
}

} // namespace k60sim::bench
