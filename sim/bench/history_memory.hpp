// The memory a long run's histories take: the busy_output test image (the
// orange LED toggled on every loop pass, the console printing without pause)
// for one simulated second, with the whole run kept and with the default
// bound, entries counted through Machine::history_entries().
#pragma once

#include <cstddef>
#include <string>

namespace k60sim::bench {

struct HistoryMemory {
    std::size_t whole_half = 0; // entries after 0.5 s, whole run kept
    std::size_t whole_end = 0;  // after 1 s
    std::size_t bounded_half = 0;
    std::size_t bounded_end = 0;
    std::size_t bound = 0;     // the most the bounded histories may hold here
    bool same_results = false; // summary and console equal between the two
};

HistoryMemory measure_history_memory(const std::string& elf);

} // namespace k60sim::bench
