// The RTOS-shaped benchmark image (bench/images/rtos.c) driven from the host:
// its serial input, what it counted, and whether that is the work it had to do.
// Shared by k60sim_bench and the image's correctness test.
#pragma once

#include "k60sim/machine.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace k60sim::bench {

// The image's rtos_* words, by name, in the order the image declares them.
struct RtosCounters {
    std::vector<std::pair<std::string, std::uint32_t>> words;
    std::uint32_t operator[](const std::string& name) const;
};

// What the host sent to UART3.
struct RtosInput {
    std::uint32_t bytes = 0;
    std::uint32_t lines = 0;
    std::uint32_t crc = 0; // CRC-32 of the bytes
};

// The length of each of the image's phases (mixed, then compute, alternating).
Picoseconds rtos_phase(const Machine& machine);

// Schedules serial lines on UART3 through every mixed phase of the first
// `duration` (a line every 25 ms), none in the compute phases.
RtosInput feed_rtos_input(Machine& machine, Picoseconds duration);

RtosCounters read_rtos_counters(const Machine& machine);

// Why the counters after `duration` of simulated time are not the work the
// image had to do with that input, or "" when they are.
std::string rtos_work_missing(const RtosCounters& counters, const RtosInput& input,
                              Picoseconds duration);

// The first counter that differs between two runs, "" if none does.
std::string rtos_difference(const RtosCounters& a, const RtosCounters& b);

} // namespace k60sim::bench
