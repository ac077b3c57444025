// The recorded level of one pin over a span of simulated time: what the waveform
// writers (VCD, SVG) draw.
#pragma once

#include "k60sim/types.hpp"

#include <string>
#include <vector>

namespace k60sim::tools {

// A span of a trace with what it carries, e.g. one UART character.
struct TraceLabel {
    Picoseconds from;
    Picoseconds to;
    std::string text;
};

struct PinTrace {
    std::string name;               // the variable's name, e.g. "ptc17"
    std::string caption;            // what drives it, for pictures, e.g. "UART3 TX"
    Picoseconds begin = 0;          // the level is known from here ...
    Picoseconds end = 0;            // ... up to here (exclusive); unknown outside
    bool initial_level = false;     // the level at `begin`
    std::vector<PinEdge> edges;     // level changes inside [begin, end), in time order
    std::vector<TraceLabel> labels; // for pictures: what the edges carry
};

} // namespace k60sim::tools
