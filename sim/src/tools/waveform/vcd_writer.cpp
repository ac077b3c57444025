#include "tools/waveform/vcd_writer.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace k60sim::tools {
namespace {

// One change of one wire in the dump: a level, or 'x' where recording stops.
struct Change {
    Picoseconds time;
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
        changes.push_back({trace.begin, wire, level ? '1' : '0'});
        for (const PinEdge& edge : trace.edges) {
            if (edge.time < trace.begin || edge.time >= trace.end || edge.time >= end) {
                continue;
            }
            if (edge.level == level) {
                continue; // not a change
            }
            level = edge.level;
            changes.push_back({edge.time, wire, level ? '1' : '0'});
        }
        if (trace.end < end) {
            changes.push_back({trace.end, wire, 'x'});
        }
    }
    // Stable: per wire, changes keep their order; several at one time keep the last.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.time < b.time; });
    return changes;
}

} // namespace

Picoseconds vcd_timescale(const std::vector<PinTrace>& traces, Picoseconds end) {
    Picoseconds scale = 1000;
    const auto fits = [&scale](Picoseconds time) {
        while (scale > 1 && time % scale != 0) {
            scale /= 10;
        }
    };
    fits(end);
    for (const Change& change : changes_of(traces, end)) {
        fits(change.time);
    }
    return scale;
}

void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module) {
    const Picoseconds scale = vcd_timescale(traces, end);
    static constexpr std::array<std::string_view, 4> scale_names{"1 ps", "10 ps", "100 ps", "1 ns"};
    std::size_t scale_index = 0;
    for (Picoseconds s = scale; s > 1; s /= 10) {
        ++scale_index;
    }

    out << "$version k60sim $end\n"
        << "$timescale " << scale_names[scale_index] << " $end\n"
        << "$scope module " << module << " $end\n";
    for (std::size_t wire = 0; wire < traces.size(); ++wire) {
        out << "$var wire 1 " << identifier(wire) << ' ' << traces[wire].name << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n";

    std::vector<std::string> ids;
    for (std::size_t wire = 0; wire < traces.size(); ++wire) {
        ids.push_back(identifier(wire));
    }
    const std::vector<Change> changes = changes_of(traces, end);
    bool stamped = false;
    Picoseconds stamp = 0;
    for (std::size_t first = 0; first < changes.size();) {
        std::size_t last = first;
        while (last < changes.size() && changes[last].time == changes[first].time) {
            ++last;
        }
        out << '#' << changes[first].time / scale << '\n';
        stamped = true;
        stamp = changes[first].time;
        for (std::size_t i = first; i < last; ++i) {
            // Of several changes of one wire at one time only the last counts.
            const auto later =
                std::find_if(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             changes.begin() + static_cast<std::ptrdiff_t>(last),
                             [&](const Change& other) { return other.wire == changes[i].wire; });
            if (later == changes.begin() + static_cast<std::ptrdiff_t>(last)) {
                out << changes[i].value << ids[changes[i].wire] << '\n';
            }
        }
        first = last;
    }
    if (!stamped || end != stamp) {
        out << '#' << end / scale << '\n';
    }
}

} // namespace k60sim::tools
