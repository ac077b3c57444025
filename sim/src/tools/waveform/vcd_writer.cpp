/*
 * Writes level changes as VCD text, merging those that round to the same time unit. VcdWriter
 * keeps two values per wire, the one last written and the one pending for the current unit;
 * change() fills the pending one and flush() writes what differs once time moves on. Calls to
 * change() must come in time order, with finish() last, or the final unit is lost. write_vcd does
 * this for whole traces held in memory, using changes_of to merge and sort them.
 */
#include "tools/waveform/vcd_writer.hpp"

#include <algorithm>
#include <string>

namespace k60sim::tools {
namespace {

// Short identifiers from the printable range, as VCD allows: "!", "\"", ...
std::string identifier(std::size_t wire) {
    // Counts in base 94, lowest digit first, so each wire gets a distinct name: wire 93 is "~",
    // and wire 94 is "!" followed by a double quote.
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

// One change of one wire in a trace: a level, or 'x' where recording stops.
struct Change {
    Picoseconds time;
    std::size_t wire;
    char value;
};

std::vector<Change> changes_of(const std::vector<PinTrace>& traces, Picoseconds end) {
    std::vector<Change> changes;
    for (std::size_t wire = 0; wire < traces.size(); ++wire) {
        const PinTrace& trace = traces[wire];
        // Unknown from time 0. If the trace begins at 0 its level follows at the same time and
        // replaces the 'x' before anything is written.
        changes.push_back({0, wire, 'x'});
        if (trace.begin >= trace.end || trace.begin >= end) {
            continue;
        }
        changes.push_back({trace.begin, wire, trace.initial_level ? '1' : '0'});
        for (const PinEdge& edge : trace.edges) {
            if (edge.time >= trace.begin && edge.time < trace.end && edge.time < end) {
                changes.push_back({edge.time, wire, edge.level ? '1' : '0'});
            }
        }
        // A trace that lasts to the dump's end or beyond needs no closing 'x'.
        if (trace.end < end) {
            changes.push_back({trace.end, wire, 'x'});
        }
    }
    // Stable: per wire, changes keep their order.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.time < b.time; });
    return changes;
}

} // namespace

VcdWriter::VcdWriter(std::ostream& out, const std::vector<std::string>& wires,
                     std::string_view module)
    : out_(out), shown_(wires.size(), 0), pending_(wires.size(), 0) {
    put("$version k60sim $end\n$timescale 1 ns $end\n$scope module " + std::string(module) +
        " $end\n");
    for (std::size_t wire = 0; wire < wires.size(); ++wire) {
        ids_.push_back(identifier(wire));
        put("$var wire 1 " + ids_.back() + ' ' + wires[wire] + " $end\n");
    }
    put("$upscope $end\n$enddefinitions $end\n");
}

// All output passes through here, which keeps `bytes_` equal to what was written, header included.
void VcdWriter::put(std::string_view text) {
    out_ << text;
    bytes_ += text.size();
}

std::uint64_t VcdWriter::largest_step() const {
    // Two time stamps of at most 20 digits, and each wire's value once.
    std::uint64_t values = 0;
    for (const std::string& id : ids_) {
        // Value character, identifier and newline. Four wires with one-character names give 2 * 22
        // + 4 * 3 = 56 bytes.
        values += id.size() + 2;
    }
    return 2 * (1 + 20 + 1) + values;
}

void VcdWriter::change(Picoseconds time, std::size_t wire, char value) {
    const Picoseconds unit = units(time);
    if (unit != unit_) {
        flush();
        unit_ = unit;
    }
    // The last value within a unit wins; earlier ones in that unit are never written.
    pending_[wire] = value;
}

void VcdWriter::flush() {
    bool stamp_written = false;
    for (std::size_t wire = 0; wire < pending_.size(); ++wire) {
        const char value = pending_[wire];
        // Cleared even if nothing is written, so that an old value cannot reappear in a later
        // unit. A pulse that returns to the shown level within one unit leaves no trace.
        pending_[wire] = 0;
        if (value == 0 || value == shown_[wire]) {
            continue;
        }
        // The stamp is written with the first real change, so a unit without one adds no bytes.
        if (!stamp_written) {
            put('#' + std::to_string(unit_) + '\n');
            stamp_written = stamped_ = true;
            last_stamp_ = unit_;
        }
        put(value + ids_[wire] + '\n');
        shown_[wire] = value;
    }
}

void VcdWriter::finish(Picoseconds end) {
    flush();
    // A closing stamp makes the last levels extend to `end`; it is skipped if the last flush
    // already wrote that time.
    if (!stamped_ || last_stamp_ != units(end)) {
        put('#' + std::to_string(units(end)) + '\n');
    }
}

void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module) {
    std::vector<std::string> names;
    for (const PinTrace& trace : traces) {
        names.push_back(trace.name);
    }
    VcdWriter writer(out, names, module);
    for (const Change& change : changes_of(traces, end)) {
        writer.change(change.time, change.wire, change.value);
    }
    writer.finish(end);
}

} // namespace k60sim::tools
