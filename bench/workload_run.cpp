/*
 * Boots the image in a simulated machine until it idles, then calls the image's own functions with
 * each entry's index. The vectors of the result grow in step, so one index means the same entry in
 * all of them. Any failure throws, and no partial result is returned.
 */
#include "workload_run.hpp"

#include "k60sim/machine.hpp"

#include <stdexcept>

namespace bench {

WorkloadRun run_workload(const std::string& elf) {
    k60sim::Machine machine;
    machine.load(elf);
    const auto boot = machine.run_until_idle();
    if (boot.reason != k60sim::StopReason::idle) {
        throw std::runtime_error(elf + ": does not reach its idle loop: " + boot.message);
    }
    const auto count_at = machine.symbol("bench_entry_count");
    const auto output_at = machine.symbol("bench_output");
    if (!count_at || !output_at) {
        throw std::runtime_error(elf + ": not a benchmark image (no bench_entry_count)");
    }
    const std::uint32_t entries = machine.read_word(*count_at);
    WorkloadRun run;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t before = machine.instructions();
        // Nothing but this call lies between the two counter readings, so the later queries are
        // not counted.
        const auto count = static_cast<std::int32_t>(machine.call("bench_format_entry", {i}));
        run.instructions.push_back(machine.instructions() - before);
        // Must precede the read below, where a negative count would become a huge size.
        if (count < 0 || count > 255) {
            throw std::runtime_error(elf + ": entry " + std::to_string(i) + " produced " +
                                     std::to_string(count) + " characters");
        }
        // All entries share this output address, so the bytes are copied before the next entry
        // runs.
        const auto bytes = machine.read_memory(*output_at, static_cast<std::size_t>(count));
        run.outputs.emplace_back(bytes.begin(), bytes.end());
        run.comparable.push_back(machine.call("bench_entry_comparable", {i}) != 0);
        const std::uint32_t format_at = machine.call("bench_entry_format", {i});
        std::string format;
        // Stops at the terminator or after 128 characters, whichever comes first.
        for (std::uint32_t at = format_at; format.size() < 128; ++at) {
            const auto byte = machine.read_memory(at, 1).front();
            if (byte == 0) {
                break;
            }
            format += static_cast<char>(byte);
        }
        run.formats.push_back(format);
    }
    return run;
}

} // namespace bench
