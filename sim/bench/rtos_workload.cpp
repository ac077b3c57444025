/*
 * Plans the serial input for the RTOS image, reads its counters back and decides whether they fit
 * the simulated time and that input. Feeding returns the totals of what was sent, which the check
 * later compares with what the image received, so both need the same duration. Counters are read
 * by symbol name, and a symbol the image lacks throws. Two runs can also be compared counter by
 * counter.
 */
#include "rtos_workload.hpp"

#include "k60sim/console_uart.hpp"

#include <cstdio>
#include <stdexcept>

namespace k60sim::bench {

namespace {

// rtos_difference() names the first mismatch in this order. A counter that rtos_work_missing()
// looks up has to be listed here, or the lookup throws.
constexpr const char* counter_names[] = {
    "rtos_ticks",        "rtos_switches",      "rtos_sem_gives",       "rtos_sem_takes",
    "rtos_sem_blocks",   "rtos_sem_saturated", "rtos_uart_interrupts", "rtos_pit_interrupts",
    "rtos_idle_wakeups", "rtos_rx_bytes",      "rtos_rx_crc",          "rtos_lines",
    "rtos_heartbeats",   "rtos_jobs_started",  "rtos_jobs_collected",  "rtos_crc_jobs",
    "rtos_crc_sum",      "rtos_sort_jobs",     "rtos_sort_sum",        "rtos_errors",
    "rtos_unexpected"};

constexpr std::uint32_t pit_hz = 200;
constexpr Picoseconds line_period = milliseconds(25);
constexpr Picoseconds first_line = milliseconds(5);

std::uint32_t address(const Machine& machine, const std::string& name) {
    const std::optional<std::uint32_t> at = machine.symbol(name);
    if (!at) {
        throw std::runtime_error("the RTOS image has no " + name);
    }
    return *at;
}

// CRC-32 with the reflected polynomial, one bit at a time. It inverts nothing itself, so that it
// can be continued from line to line: the caller starts with all ones and inverts the final value.
std::uint32_t crc32(std::uint32_t crc, const std::string& bytes) {
    for (const char c : bytes) {
        // Through the unsigned type, because a negative char would be sign-extended and change the
        // upper 24 bits too.
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
        }
    }
    return crc;
}

// Both limits are inclusive, and "" means within them. Otherwise the text reads like "SysTick
// ticks 990, not 998 to 1000", or names one number if the limits are equal.
std::string count_of(const char* what, std::uint64_t have, std::uint64_t low, std::uint64_t high) {
    if (have >= low && have <= high) {
        return "";
    }
    return std::string(what) + " " + std::to_string(have) + ", not " + std::to_string(low) +
           (low == high ? "" : " to " + std::to_string(high));
}

} // namespace

std::uint32_t RtosCounters::operator[](const std::string& name) const {
    for (const auto& [word, value] : words) {
        if (word == name) {
            return value;
        }
    }
    throw std::logic_error("no RTOS counter " + name);
}

// The benchmark calls this right after loading, before anything has run, so the word must already
// have its value in the loaded image.
Picoseconds rtos_phase(const Machine& machine) {
    return milliseconds(machine.read_word(address(machine, "rtos_phase_ms")));
}

RtosInput feed_rtos_input(Machine& machine, Picoseconds duration) {
    const Picoseconds phase = rtos_phase(machine);
    RtosInput input;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (Picoseconds mixed = 0; mixed < duration; mixed += 2 * phase) {
        // A line is sent only if a full period still fits before the phase ends. A phase of 100 ms
        // gets lines at 5, 30 and 55 ms, but none at 80, as 80 + 25 is past 100.
        for (Picoseconds at = mixed + first_line;
             at + line_period <= mixed + phase && at + line_period <= duration; at += line_period) {
            char line[64];
            std::snprintf(line, sizeof line, "line %04u: the task takes the semaphore\r\n",
                          static_cast<unsigned>(input.lines));
            const std::string text = line;
            machine.send_to_uart(console_uart, {text.begin(), text.end()}, at);
            crc = crc32(crc, text);
            input.bytes += static_cast<std::uint32_t>(text.size());
            ++input.lines;
        }
    }
    input.crc = ~crc;
    return input;
}

RtosCounters read_rtos_counters(const Machine& machine) {
    RtosCounters counters;
    for (const char* name : counter_names) {
        counters.words.emplace_back(name, machine.read_word(address(machine, name)));
    }
    return counters;
}

std::string rtos_work_missing(const RtosCounters& c, const RtosInput& input, Picoseconds duration) {
    const std::uint64_t ms = duration / milliseconds(1);
    // Multiplying first keeps fractions of a second: 1.5 s gives 300 periods.
    const std::uint64_t periods = duration * pit_hz / milliseconds(1000);
    const std::uint64_t jobs_done = std::uint64_t{c["rtos_crc_jobs"]} + c["rtos_sort_jobs"];
    // For one second this accepts 998 to 1000 ticks, 199 or 200 PIT interrupts and 99 or 100
    // heartbeats. The run can end with jobs under way, so 40 finished jobs allow 39 or 40
    // collected and 40 to 42 started. The lower limits are unsigned, so the duration must be at
    // least 10 ms for them not to wrap.
    for (const std::string& missing : {
             count_of("errors", c["rtos_errors"], 0, 0),
             count_of("unexpected exception", c["rtos_unexpected"], 0, 0),
             // The timers start about a millisecond after reset.
             count_of("SysTick ticks", c["rtos_ticks"], ms - 2, ms),
             count_of("PIT interrupts", c["rtos_pit_interrupts"], periods - 1, periods),
             count_of("bytes received", c["rtos_rx_bytes"], input.bytes, input.bytes),
             count_of("lines", c["rtos_lines"], input.lines, input.lines),
             count_of("heartbeats", c["rtos_heartbeats"], ms / 10 - 1, ms / 10),
             count_of("jobs collected", c["rtos_jobs_collected"], jobs_done - 1, jobs_done),
             count_of("jobs started", c["rtos_jobs_started"], jobs_done, jobs_done + 2),
         }) {
        if (!missing.empty()) {
            return missing;
        }
    }
    if (c["rtos_rx_crc"] != input.crc) {
        return "the CRC of the bytes received is not that of the bytes sent";
    }
    // Matching totals do not show that tasks ever switched, blocked or idled, so each of these
    // must have happened at least once.
    if (jobs_done == 0 || c["rtos_switches"] == 0 || c["rtos_sem_blocks"] == 0 ||
        c["rtos_idle_wakeups"] == 0) {
        return "no job, switch, blocking take or idle wake-up";
    }
    return "";
}

std::string rtos_difference(const RtosCounters& a, const RtosCounters& b) {
    // Values are paired by position, which works because read_rtos_counters() fills both lists in
    // the same order.
    for (std::size_t i = 0; i < a.words.size() && i < b.words.size(); ++i) {
        if (a.words[i].second != b.words[i].second) {
            return a.words[i].first + " " + std::to_string(a.words[i].second) + " against " +
                   std::to_string(b.words[i].second);
        }
    }
    return a.words.size() == b.words.size() ? "" : "another set of counters";
}

} // namespace k60sim::bench
