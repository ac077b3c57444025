/*
 * Runs one image for a simulated second in two machines, one keeping its whole history and one
 * with the default limit. Entries are counted halfway and at the end, so a caller can tell steady
 * growth from a level that holds. The final summaries and consoles show whether the limit changed
 * any result.
 */
#include "history_memory.hpp"

#include "k60sim/machine.hpp"

#include <stdexcept>

namespace k60sim::bench {

namespace {

// Two histories change without end (the LED's pin, the console's characters);
// the other pins, the timers and the clock outputs change a few times at boot.
constexpr std::size_t changing_histories = 2;
constexpr std::size_t boot_entries = 64;

// The LED counts are compared first, which keeps the index below in range for both lists.
bool same(const Summary& a, const Summary& b) {
    if (a.leds.size() != b.leds.size() || a.first_console_char != b.first_console_char ||
        a.last_console_char != b.last_console_char || a.instructions != b.instructions) {
        return false;
    }
    for (std::size_t i = 0; i < a.leds.size(); ++i) {
        if (a.leds[i].changes != b.leds[i].changes || a.leds[i].lit != b.leds[i].lit) {
            return false;
        }
    }
    return true;
}

} // namespace

HistoryMemory measure_history_memory(const std::string& elf) {
    ChipSettings whole_run;
    // Here 0 means no limit, not an empty history.
    whole_run.history_limit = 0;
    const ChipSettings bounded_run;
    Machine whole(whole_run);
    Machine bounded(bounded_run);
    HistoryMemory memory;
    // Allows each changing history twice the limit: a limit of 1000 would give 2 * 2 * 1000 + 64 =
    // 4064 entries.
    memory.bound = changing_histories * 2 * bounded_run.history_limit + boot_entries;
    struct Run {
        Machine& machine;
        std::size_t& half;
        std::size_t& end;
    };
    for (const Run& run : {Run{whole, memory.whole_half, memory.whole_end},
                           Run{bounded, memory.bounded_half, memory.bounded_end}}) {
        run.machine.load(elf);
        // The second pass continues the same run, so its count is taken at 1 s. Reaching the time
        // limit is the expected stop.
        for (std::size_t* entries : {&run.half, &run.end}) {
            const RunResult result = run.machine.run_for(milliseconds(500));
            if (result.reason != StopReason::time_limit) {
                throw std::runtime_error(elf + ": the run stopped: " + result.message);
            }
            *entries = run.machine.history_entries();
        }
    }
    memory.same_results =
        same(whole.summary(), bounded.summary()) && whole.console() == bounded.console();
    return memory;
}

} // namespace k60sim::bench
