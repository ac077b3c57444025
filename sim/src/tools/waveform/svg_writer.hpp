// A timing diagram of pin traces as an SVG picture, for users without a waveform
// viewer: one row per pin over a short window, a time axis below.
//
// Where edges come closer than a viewer could tell apart (a 100 MHz clock over
// microseconds), the row shows a filled band labelled with the frequency and duty
// measured from the edges, as logic analysers do. Where a level was not recorded
// the row is hatched. The output depends only on its inputs.
#pragma once

#include "tools/waveform/pin_trace.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace k60sim::tools {

struct SvgDiagram {
    std::string title;
    Picoseconds from = 0; // the window drawn, [from, to)
    Picoseconds to = 0;
    std::vector<PinTrace> traces;
};

// Writes the picture. Throws Error if the window is empty.
void write_svg(std::ostream& out, const SvgDiagram& diagram);

// Text of a frequency and duty measured from edges: "10 MHz, 40 %". Exposed for
// tests; empty if the edges hold fewer than two rising edges.
std::string describe_clock(const std::vector<PinEdge>& edges);

} // namespace k60sim::tools
