// One boot of the delivered image to idle, in process, with poll skip-ahead on
// and off: the wall times, and whether everything observable came out the same.
#pragma once

#include <cstdint>
#include <string>

namespace k60sim::bench {

struct BootSpeed {
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0; // of them, skipped in polls
    std::uint64_t simulated_ps = 0;
    double skipping_seconds = 0; // best boot (machine, load, run), skipping on
    double running_seconds = 0;  // best boot, skipping off
    std::string difference;      // "" when both boots gave the same results
};

BootSpeed measure_boot(const std::string& elf, unsigned boots);

} // namespace k60sim::bench
