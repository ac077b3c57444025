// One benchmark image (bench/images) running the formatting workload in k60sim:
// the bytes and the instructions of each entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct WorkloadRun {
    std::vector<std::string> outputs;        // what each entry produced
    std::vector<std::uint64_t> instructions; // instructions the call of each entry executed
    std::vector<bool> comparable;            // both engines follow the same rules for it
    std::vector<std::string> formats;        // the entry's format, as the image holds it
};

// Boots `elf` to its idle loop and calls bench_format_entry for every entry.
// Throws std::runtime_error.
WorkloadRun run_workload(const std::string& elf);

} // namespace bench
