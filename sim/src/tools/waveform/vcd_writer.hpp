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
#include <string>
#include <string_view>
#include <vector>

namespace k60sim::tools {

constexpr Picoseconds vcd_time_unit = 1'000; // 1 ns

// Writes a dump as it goes, so that a long run never has to sit in memory: the
// header at construction, then the changes in time order, then the end.
class VcdWriter {
  public:
    // One wire per name, in this order; `module` names the scope ("k60").
    VcdWriter(std::ostream& out, const std::vector<std::string>& wires, std::string_view module);

    // Wire `wire` shows `value` ('0', '1' or 'x') from `time` on. Times never go
    // back from one call to the next. Of several values of a wire within one
    // nanosecond the last counts; a value the wire already shows writes nothing.
    void change(Picoseconds time, std::size_t wire, char value);

    // The dump ends at `end`.
    void finish(Picoseconds end);

    // Bytes written so far (the stream's own position is unknown on a pipe).
    std::uint64_t bytes_written() const { return bytes_; }

    // The most that one change() and then finish() can add: what a dump cut
    // short needs kept free below its limit.
    std::uint64_t largest_step() const;

  private:
    void flush();
    void put(std::string_view text);

    std::ostream& out_;
    std::uint64_t bytes_ = 0;
    std::vector<std::string> ids_;
    std::vector<char> shown_;   // what each wire shows in the file so far
    std::vector<char> pending_; // its value at the nanosecond in hand, or 0
    Picoseconds unit_ = 0;      // the nanosecond in hand
    bool stamped_ = false;      // a time stamp is written
    Picoseconds last_stamp_ = 0;
};

// The whole dump of `traces` from time 0 to `end`, one wire per trace.
void write_vcd(std::ostream& out, const std::vector<PinTrace>& traces, Picoseconds end,
               std::string_view module);

} // namespace k60sim::tools
