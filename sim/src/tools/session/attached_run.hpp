// The run while a terminal is attached to the console's pseudo-terminal: what
// the terminal types enters UART3's receiver at the simulated time it arrives,
// and the run goes on until the terminal closes, the run time (--run-for) is
// over, or the firmware stops it (a diagnosis, a fault). Simulated time is
// paced by the wall clock and never runs ahead of it: the machine runs in
// slices of at most `slice` to catch up with the wall clock, and in between
// the process sleeps in poll() on the terminal, so a core that idles or
// sleeps costs no CPU. A core that busy-polls is simulated instruction by
// instruction and costs what its instructions cost.
#pragma once

#include "k60sim/machine.hpp"

#include <cstddef>
#include <optional>

namespace k60sim::tools {

class PtyConsole;

struct AttachedRun {
    RunResult result;
    bool terminal_closed = false; // the run ended because the terminal let go
    // Bytes the terminal typed that the run ended before the line took (those
    // given to the UART and not yet sent are in its input fate).
    std::size_t typed_dropped = 0;
};

inline constexpr Picoseconds attached_slice = milliseconds(50);

// Typed bytes given to UART3's receive line ahead of it: more wait in the
// console's queue, and beyond that in the terminal, so that a pasted file
// costs no memory and arrives at the line's pace. The queue is refilled once a
// slice, so it holds what a slice carries at 921600 baud (10 bits a byte):
// a shorter one would leave the line idle for the rest of each slice.
inline constexpr std::size_t attached_line_queue =
    static_cast<std::size_t>(921600 / 10 * attached_slice / milliseconds(1000));

// `run_for`: the simulated time to run at most (nullopt: no bound).
AttachedRun run_attached(Machine& machine, PtyConsole& pty, std::optional<Picoseconds> run_for);

} // namespace k60sim::tools
