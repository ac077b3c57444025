// The recorded level of one pin over a span of simulated time: what the waveform
// writers (VCD, SVG) draw.
#pragma once

#include "k60sim/types.hpp"

#include <string>
#include <vector>

namespace k60sim::tools {

struct PinTrace {
    std::string name;           // the variable's name, e.g. "ptc17"
    std::string caption;        // what drives it, for pictures, e.g. "UART3 TX"
    Picoseconds begin = 0;      // the level is known from here ...
    Picoseconds end = 0;        // ... up to here (exclusive); unknown outside
    bool initial_level = false; // the level at `begin`
    std::vector<PinEdge> edges; // level changes inside [begin, end), in time order
};

} // namespace k60sim::tools
