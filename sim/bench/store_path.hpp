// Unicorn 2.0.1's store path, measured from the outside: a bare engine runs
// a four-instruction loop with one store (or one load) to SRAM, the SRAM
// mapped in each way the engine offers, so that what k60sim could choose is
// measured beside what is the engine's own.
#pragma once

#include <string>
#include <vector>

namespace k60sim::bench {

struct StorePathRate {
    std::string mapping;       // "uc_mem_map", "uc_mem_map_ptr", "1 KB pages", "MMIO"
    double store_passes_per_s; // loop passes per second, one store each
    double load_passes_per_s;  // the same loop with a load instead
};

std::vector<StorePathRate> measure_store_path();

} // namespace k60sim::bench
