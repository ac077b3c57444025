/*
 * Runs the RTOS image in alternating stretches, so that its compute phases get a time of their own
 * beside the total, and then verifies the simulator's fast paths on separate machines. The serial
 * input is scheduled before the first stretch, and the counters are read after the last. The first
 * reason for failure is kept and ends the stretches, but the fast path check runs in either case.
 */
#include "rtos_speed.hpp"

#include "wall_clock.hpp"

#include <algorithm>

namespace k60sim::bench {

namespace {

// The compute phases' first milliseconds are left to the mixed stretch: the
// image's phase follows its tick count, a tick behind the host's clock.
constexpr Picoseconds phase_margin = milliseconds(2);

// Runs `duration` more and adds it to `stretch`; false if the run stopped.
bool run_stretch(Machine& machine, Picoseconds duration, RtosStretch& stretch,
                 std::string& not_working) {
    const std::uint64_t before = machine.instructions();
    // Only run_for() is timed. The sums grow from call to call, so one stretch object can collect
    // all phases of its kind.
    WallClock clock;
    const RunResult result = machine.run_for(duration);
    stretch.wall_seconds += clock.seconds();
    stretch.simulated_seconds += static_cast<double>(duration) / 1e12;
    stretch.instructions += machine.instructions() - before;
    if (result.reason != StopReason::time_limit) {
        not_working = "the run stopped: " + result.message;
        return false;
    }
    return true;
}

std::string check_fast_paths(const std::string& elf, Picoseconds duration) {
    Machine fast;
    Machine every;
    every.set_poll_skipping(false);
    every.set_straight_line_blocks(false);
    RtosCounters counters[2];
    Machine* machines[2] = {&fast, &every};
    RtosInput input;
    // Both machines get the same input, as it depends only on the image's phase length and the
    // duration. Each must also have done its work, since two runs that did nothing would compare
    // equal.
    for (int i = 0; i < 2; ++i) {
        Machine& machine = *machines[i];
        machine.load(elf);
        input = feed_rtos_input(machine, duration);
        const RunResult result = machine.run_for(duration);
        if (result.reason != StopReason::time_limit) {
            return "the run stopped: " + result.message;
        }
        counters[i] = read_rtos_counters(machine);
        const std::string missing = rtos_work_missing(counters[i], input, duration);
        if (!missing.empty()) {
            return missing;
        }
    }
    if (fast.now() != every.now() || fast.instructions() != every.instructions()) {
        return "time or instruction count";
    }
    return rtos_difference(counters[0], counters[1]);
}

} // namespace

RtosSpeed measure_rtos(const std::string& elf, Picoseconds duration, Picoseconds check_duration) {
    RtosSpeed speed;
    Machine machine;
    machine.load(elf);
    speed.input = feed_rtos_input(machine, duration);
    const Picoseconds phase = rtos_phase(machine);
    RtosStretch mixed;
    for (Picoseconds start = 0; start < duration && speed.not_working.empty(); start += 2 * phase) {
        // With a phase of 100 ms and a duration of 250 ms, the stretches are 0 to 102 mixed, 102
        // to 200 computing and 200 to 250 mixed. The minimum cuts the last cycle short, and a
        // cycle that ends before its compute phase skips the second run.
        const Picoseconds compute_start = std::min(start + phase + phase_margin, duration);
        const Picoseconds end = std::min(start + 2 * phase, duration);
        if (run_stretch(machine, compute_start - start, mixed, speed.not_working) &&
            end > compute_start) {
            run_stretch(machine, end - compute_start, speed.computing, speed.not_working);
        }
    }
    speed.whole = {mixed.simulated_seconds + speed.computing.simulated_seconds,
                   mixed.wall_seconds + speed.computing.wall_seconds,
                   mixed.instructions + speed.computing.instructions};
    speed.counters = read_rtos_counters(machine);
    // A run that stopped keeps its own message, which says more than the low counts that follow
    // from it.
    if (speed.not_working.empty()) {
        speed.not_working = rtos_work_missing(speed.counters, speed.input, duration);
    }
    WallClock check_clock;
    speed.difference = check_fast_paths(elf, check_duration);
    speed.check_seconds = check_clock.seconds();
    return speed;
}

} // namespace k60sim::bench
