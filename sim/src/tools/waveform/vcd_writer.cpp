#include "tools/waveform/vcd_writer.hpp"

#include <algorithm>
#include <string>

namespace k60sim::tools {
namespace {

// One change of one wire in the dump: a level, or 'x' where recording stops.
struct Change {
    Picoseconds time; // in the dump's time units
    std::size_t wire;
    char value; // '0', '1' or 'x'
};

// Short identifiers from the printable range, as VCD allows: "!", "\"", ...
std::string identifier(std::size_t wire) {
    constexpr std::size_t first = '!';
    constexpr std::size_t count = '~' - '!' + 1;
    std::string id;
    do {
        id += static_cast<char>(first + wire % count);
        wire /= count;
    } while (wire != 0);
    return id;
}

// A time in the dump's units, rounded to the nearest.
Picoseconds units(Picoseconds time) {
    return (time + vcd_time_unit / 2) / vcd_time_unit;
}

std::vector<Change> changes_of(const std::vector<PinTrace>& traces, Picoseconds end) {
    std::vector<Change> changes;
    for (std::size_t wire = 0; wire < traces.size(); ++wire) {
        const PinTrace& trace = traces[wire];
        if (trace.begin >= trace.end || trace.begin >= end) {
            changes.push_back({0, wire, 'x'});
            continue;
        }
        if (trace.begin > 0) {
            changes.push_back({0, wire, 'x'});
        }
        bool level = trace.initial_level;
        changes.push_back({units(trace.begin), wire, level ? '1' : '0'});
        for (const PinEdge& edge : trace.edges) {
            if (edge.time < trace.begin || edge.time >= trace.end || edge.time >= end) {
                continue;
            }
            if (edge.level == level) {
                continue; // not a change
            }
            level = edge.level;
            changes.push_back({units(edge.time), wire, level ? '1' : '0'});
        }
        if (trace.end < end) {
            changes.push_back({units(trace.end), wire, 'x'});
        }
    }
    // Stable: per wire, changes keep their order; several at one time keep the last.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.time < b.time; });
    return changes;
}

} // namespace

void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module) {
    out << "$version k60sim $end\n"
        << "$timescale 1 ns $end\n"
        << "$scope module " << module << " $end\n";
    std::vector<std::string> ids;
    for (std::size_t wire = 0; wire < traces.size(); ++wire) {
        ids.push_back(identifier(wire));
        out << "$var wire 1 " << ids.back() << ' ' << traces[wire].name << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n";

    const std::vector<Change> changes = changes_of(traces, end);
    std::vector<char> written(traces.size(), '?');
    const Picoseconds last_stamp = units(end);
    bool stamped = false;
    Picoseconds stamp = 0;
    for (std::size_t first = 0; first < changes.size();) {
        std::size_t last = first;
        while (last < changes.size() && changes[last].time == changes[first].time) {
            ++last;
        }
        bool stamp_written = false;
        for (std::size_t i = first; i < last; ++i) {
            const Change& change = changes[i];
            // Of several changes of one wire in one nanosecond only the last counts,
            // and only if it changes what the wire shows.
            const auto later =
                std::find_if(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             changes.begin() + static_cast<std::ptrdiff_t>(last),
                             [&](const Change& other) { return other.wire == change.wire; });
            if (later != changes.begin() + static_cast<std::ptrdiff_t>(last) ||
                written[change.wire] == change.value) {
                continue;
            }
            if (!stamp_written) {
                out << '#' << change.time << '\n';
                stamp_written = stamped = true;
                stamp = change.time;
            }
            out << change.value << ids[change.wire] << '\n';
            written[change.wire] = change.value;
        }
        first = last;
    }
    if (!stamped || last_stamp != stamp) {
        out << '#' << last_stamp << '\n';
    }
}

} // namespace k60sim::tools
