// Simulated times as people write them: "8.68us", "100 ns", "2ms". Used by the
// command line (time windows) and by the pictures (axis labels).
#pragma once

#include "k60sim/types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace k60sim::tools {

// A duration with its unit: ps, ns, us (or µs), ms or s, e.g. "12.5us". Exact in
// picoseconds: nullopt for an unknown unit, a missing number, a value finer than
// 1 ps or one that does not fit.
std::optional<Picoseconds> parse_duration(std::string_view text);

// The shortest exact text for `time` in the largest unit that keeps it readable,
// e.g. 8'680'000 ps -> "8.68 µs", 0 -> "0 s".
std::string format_duration(Picoseconds time);

// The same to four significant digits, for messages: 8'956'867'655 ps -> "8.957 ms".
std::string format_duration_approximately(Picoseconds time);

// A window as its length and its start, the start to a tenth of the length:
// [9'136'867'655, 9'136'867'655 + 400'000) -> "400 ns from 9.13687 ms".
std::string describe_window(Picoseconds from, Picoseconds to);

// A span of simulated time whose bounds may be given relative to the moment a run
// ended: "END", "END-100us", "END+1us" or an absolute duration ("9.5ms").
struct TimeBound {
    bool from_end = false;
    bool negative = false; // END minus the offset
    Picoseconds offset = 0;

    // False if END plus the offset does not fit in Picoseconds.
    bool fits(Picoseconds end) const;
    // Throws k60sim::Error if it does not fit.
    Picoseconds resolve(Picoseconds end) const;
    // Before `other` whatever the end, for two bounds of the same kind.
    bool before(const TimeBound& other) const;
};

struct TimeWindow {
    TimeBound from;
    TimeBound to;
};

// "FROM:TO", each bound as TimeBound describes ("end" in any case). nullopt if the
// text is not of that form.
std::optional<TimeWindow> parse_time_window(std::string_view text);

} // namespace k60sim::tools
