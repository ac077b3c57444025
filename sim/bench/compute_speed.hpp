// Compute-bound guest code (bench_compute in the BENCH images) in k60sim and in
// a bare Unicorn engine with the same memory, in one process.
#pragma once

#include <cstdint>
#include <string>

namespace k60sim::bench {

struct ComputeSpeed {
    std::uint64_t instructions = 0; // of one measured call, as k60sim counts them
    double k60sim_seconds = 0;      // best of the repeats
    double bare_seconds = 0;        // best of the repeats
    bool same_result = false;       // both returned the same checksum
};

// `function`: bench_compute (over RAM) or bench_compute_registers (no memory).
ComputeSpeed measure_compute(const std::string& elf, const std::string& function,
                             std::uint32_t passes, unsigned repeats);

} // namespace k60sim::bench
