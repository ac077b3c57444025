// Time windows as people write them: "9.5ms:end", "end-100us:end". The
// durations in them are read and written by text/duration_text.hpp.
#pragma once

#include "k60sim/types.hpp"
#include "text/duration_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace k60sim::tools {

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
