// The RTOS-shaped image (bench_rtos: tasks switched by PendSV, a 1 kHz tick,
// semaphores given from UART3 and PIT interrupts and from tasks, an idle task
// in WFI, compute tasks) run in process for several simulated seconds with
// serial input: simulated time against wall time overall and over the compute
// phases, what it counted, and its results against a run with the fast paths
// off.
#pragma once

#include "rtos_workload.hpp"

#include <cstdint>
#include <string>

namespace k60sim::bench {

struct RtosStretch {
    double simulated_seconds = 0;
    double wall_seconds = 0;
    std::uint64_t instructions = 0;
};

struct RtosSpeed {
    RtosStretch whole;
    RtosStretch computing; // the compute phases alone
    RtosCounters counters;
    RtosInput input;
    std::string not_working; // why the long run did not do its work, or ""
    // A shorter run with poll skipping and straight-line blocks on, against one
    // with both off: the first counter, time or count that differs, or "".
    double check_seconds = 0;
    std::string difference;
};

RtosSpeed measure_rtos(const std::string& elf, Picoseconds duration, Picoseconds check_duration);

} // namespace k60sim::bench
