#include "tools/session/attached_run.hpp"

#include "k60sim/console_uart.hpp"
#include "tools/console/pty_console.hpp"

#include <algorithm>
#include <chrono>

namespace k60sim::tools {
namespace {

constexpr Picoseconds never_ends = ~Picoseconds{0};

bool goes_on(const RunResult& result) {
    return result.reason == StopReason::time_limit || result.reason == StopReason::idle;
}

} // namespace

AttachedRun run_attached(Machine& machine, PtyConsole& pty, std::optional<Picoseconds> run_for) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point wall_start = Clock::now();
    const Picoseconds start = machine.now();
    const Picoseconds end = run_for ? start + *run_for : never_ends;
    machine.set_uart_input_open(console_uart, true);
    AttachedRun outcome{{StopReason::time_limit, {}}, false};
    while (true) {
        if (!pty.terminal_attached()) {
            outcome.terminal_closed = true;
            break;
        }
        // The line takes what fits in its queue; the console reads ahead up to
        // its own limit (also while the line is full), and no further.
        const std::uint64_t on_the_line = machine.uart_input_fate(console_uart).not_sent;
        const std::size_t room = on_the_line < attached_line_queue
                                     ? attached_line_queue - static_cast<std::size_t>(on_the_line)
                                     : 0;
        const std::vector<std::uint8_t> typed = pty.take_typed(room);
        if (!typed.empty()) {
            machine.send_to_uart(console_uart, typed, machine.now());
        }
        if (machine.now() >= end) {
            break;
        }
        const auto wall =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_start);
        const Picoseconds wall_time = start + static_cast<Picoseconds>(wall.count()) * 1000;
        const Picoseconds behind = wall_time > machine.now() ? wall_time - machine.now() : 0;
        // Catch up in slices; a byte just typed is taken at once, without waiting
        // for a whole slice of wall time to pass.
        if (behind >= attached_slice || (!typed.empty() && behind > 0)) {
            const RunResult slice =
                machine.run_for(std::min({behind, attached_slice, end - machine.now()}));
            if (!goes_on(slice)) {
                outcome.result = slice;
                break;
            }
            continue;
        }
        const Picoseconds wait = attached_slice - behind;
        pty.wait_for_typing(static_cast<int>((wait + milliseconds(1) - 1) / milliseconds(1)));
    }
    machine.set_uart_input_open(console_uart, false);
    outcome.typed_dropped = pty.discard_typed();
    return outcome;
}

} // namespace k60sim::tools
