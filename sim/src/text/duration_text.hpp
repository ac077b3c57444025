// Simulated durations as text, read and written in one table of units: ps, ns,
// us (or µs), ms and s. Exact to the picosecond both ways.
#pragma once

#include "k60sim/types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace k60sim {

// How a duration may be written. Both want a unit right after the number.
enum class DurationNotation {
    // One command-line word: "20ms", "1.5us"; a point needs digits on both sides.
    compact,
    // As people type it in a longer text: blanks around the number and before the
    // unit, and a fraction or whole part alone (".5ns", "5.ns").
    relaxed,
};

// Why a text is no duration.
enum class DurationFault {
    none,
    no_unit,               // "20", "5min"; compact: no digit before it, as in "20 ms"
    not_a_number,          // "1,5ms", "1.2.3us"; relaxed: "ms"
    finer_than_picosecond, // "0.0001ns"
    too_large,             // more than Picoseconds holds
};

struct DurationReading {
    Picoseconds value = 0; // with DurationFault::none
    DurationFault fault = DurationFault::none;
};

DurationReading read_duration(std::string_view text, DurationNotation notation);

// The relaxed notation, nullopt for any fault: "12.5us", "100 ns", "8.68µs".
std::optional<Picoseconds> parse_duration(std::string_view text);

// The unit names as a reader is told them: "ps, ns, us or µs, ms, s".
extern const char* const duration_unit_names;

// The shortest exact text in the largest unit that keeps the number at 1 or
// above: 8'680'000 -> "8.68 µs", 0 -> "0 s".
std::string format_duration(Picoseconds time);
// To four significant digits, for titles: 8'956'867'655 -> "8.957 ms".
std::string format_duration_approximately(Picoseconds time);
// Three decimals, truncated, in the same unit as format_duration but "us" for
// microseconds, as the run's log writes it: "812.345 us", "10.843 ms", "1.000 s".
std::string format_time(Picoseconds time);
// In milliseconds to three decimals, rounded, for the run's summary: "20.000 ms".
std::string format_milliseconds(Picoseconds time);
// Exact, in microseconds with six decimals: "10843.210123 us".
std::string format_time_exact(Picoseconds time);

} // namespace k60sim
