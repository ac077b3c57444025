// Value Change Dump (IEEE 1364) of pin traces, for GTKWave and PulseView.
//
// Every pin is a scalar wire named by the bare pin name (sigrok names its channels
// so). The levels at time 0 are written as ordinary value changes under "#0": sigrok
// 0.5 ignores $dumpvars values. A pin is "x" where its level was not recorded.
//
// The timescale is 1 ns, times rounded to the nearest nanosecond: sigrok turns a
// dump into samples at one per time unit, and a boot of 10 ms at 1 ps would be 10^10
// of them. The firmware's clocks (100 and 50 MHz) tick in whole nanoseconds, so the
// spacing of their edges is exact; a clock that does not (48 MHz) shows up to half
// a nanosecond of jitter.
#pragma once

#include "tools/waveform/pin_trace.hpp"

#include <ostream>
#include <string_view>
#include <vector>

namespace k60sim::tools {

constexpr Picoseconds vcd_time_unit = 1'000; // 1 ns

// Writes the dump: from time 0 to `end`, one wire per trace. `module` names the
// scope ("k60").
void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module);

} // namespace k60sim::tools
