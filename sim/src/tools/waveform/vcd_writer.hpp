// Value Change Dump (IEEE 1364) of pin traces, for GTKWave and PulseView.
//
// Every pin is a scalar wire named by the bare pin name (sigrok names its channels
// so). The levels at time 0 are written as ordinary value changes under "#0": sigrok
// 0.5 ignores $dumpvars values. A pin is "x" where its level was not recorded. The
// timescale is the coarsest of 1 ns, 100 ps, 10 ps and 1 ps in which every time is
// exact, so a viewer sees the simulated times unrounded.
#pragma once

#include "tools/waveform/pin_trace.hpp"

#include <ostream>
#include <string_view>
#include <vector>

namespace k60sim::tools {

// Picoseconds per time unit of the dump of `traces` ending at `end`.
Picoseconds vcd_timescale(const std::vector<PinTrace>& traces, Picoseconds end);

// Writes the dump: from time 0 to `end`, one wire per trace. `module` names the
// scope ("k60").
void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module);

} // namespace k60sim::tools
