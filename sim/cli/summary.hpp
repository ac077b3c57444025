// The summary that k60sim prints on standard error at exit.
#pragma once

#include "k60sim/machine.hpp"

#include <string>
#include <string_view>

namespace k60sim::cli {

// Lines for the end of a run: how it ended, clocks, pin functions, the PWM on
// PTC1, the console's rate and timing, and the board's LEDs.
// `ending`, if given, says how the run ended instead of `result`.
std::string summary_text(const Machine& machine, const RunResult& result, double wall_seconds,
                         std::string_view ending = {});

// "12.500 MHz", "115.207 kHz", "40 Hz"
std::string format_frequency(double hz);

// The standard baud rate nearest to `baud`.
unsigned nearest_standard_baud(double baud);

} // namespace k60sim::cli
