/*
 * Walks simulated time from 0 to the end slice by slice, gathers the chosen pins' level changes
 * within each slice, sorts them by time across pins and hands them to one VcdWriter. The writer
 * lives across slices, so levels carry over from one to the next. The change list is emptied per
 * slice, and the byte budget is checked ahead of each change.
 */
#include "tools/waveform/pin_dump.hpp"

#include "tools/waveform/vcd_writer.hpp"

#include <algorithm>
#include <string>

namespace k60sim::tools {
namespace {

// Simulated time taken at once: a few ten thousand edges of the fastest clock.
constexpr Picoseconds slice = microseconds(500);

struct Change {
    Picoseconds time;
    std::size_t wire;
    char value;
};

} // namespace

std::optional<Picoseconds> write_pin_dump(std::ostream& out, const Machine& machine,
                                          const std::vector<DumpedPin>& pins, Picoseconds end,
                                          std::uint64_t max_bytes) {
    std::vector<std::string> names;
    for (const DumpedPin& dumped : pins) {
        names.emplace_back(dumped.pin.name);
    }
    VcdWriter writer(out, names, "k60");
    for (std::size_t wire = 0; wire < pins.size(); ++wire) {
        writer.change(0, wire, 'x');
    }
    std::vector<Change> changes;
    for (Picoseconds start = 0; start < end; start += std::min(slice, end - start)) {
        const Picoseconds stop = start + std::min(slice, end - start);
        changes.clear();
        for (std::size_t wire = 0; wire < pins.size(); ++wire) {
            const DumpedPin& dumped = pins[wire];
            const Picoseconds from = std::max(start, dumped.from);
            const Picoseconds to = std::min({stop, dumped.to, end});
            if (from < to) {
                std::vector<PinEdge> edges;
                // True in exactly one slice, the one holding `dumped.from`; later slices need no
                // starting level, as the writer still holds the last one.
                if (from == dumped.from) {
                    // The first slice of the pin: its level as recording starts.
                    const PinTrace trace = capture_pin(machine, dumped.pin, from, to);
                    changes.push_back({from, wire, trace.initial_level ? '1' : '0'});
                    edges = trace.edges;
                } else {
                    edges = machine.pin_edges(dumped.pin.pin, from, to);
                }
                for (const PinEdge& edge : edges) {
                    changes.push_back({edge.time, wire, edge.level ? '1' : '0'});
                }
            }
            // Half-open like the slices, so a `to` of exactly 500 us gets its 'x' once, from the
            // slice that starts there.
            if (dumped.to >= start && dumped.to < stop && dumped.to < end &&
                dumped.from < dumped.to) {
                changes.push_back({dumped.to, wire, 'x'});
            }
        }
        // Stable, so a pin's starting level stays ahead of an edge at the same time.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const Change& a, const Change& b) { return a.time < b.time; });
        for (const Change& change : changes) {
            // Checked before the change is handed over: on the early exit this change is left out
            // and the dump ends at its time.
            if (writer.bytes_written() + writer.largest_step() > max_bytes) {
                writer.finish(change.time);
                return change.time;
            }
            writer.change(change.time, change.wire, change.value);
        }
    }
    writer.finish(end);
    return std::nullopt;
}

} // namespace k60sim::tools
