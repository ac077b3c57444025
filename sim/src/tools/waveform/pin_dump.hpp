// The VCD of a Machine's driven pins, taken and written a slice of simulated time
// at a time, so that a long run (20 million PWM edges a second) never has to sit in
// memory.
#pragma once

#include "k60sim/machine.hpp"
#include "tools/waveform/pin_capture.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace k60sim::tools {

struct DumpedPin {
    DrivenPin pin;
    Picoseconds from; // recorded over [from, to), "x" outside
    Picoseconds to;
};

// The dump from time 0 to `end`, which must not lie after the machine's present,
// in at most `max_bytes`: if it would take more, it ends early, still a whole
// dump, and the time it ends at is returned.
std::optional<Picoseconds> write_pin_dump(std::ostream& out, const Machine& machine,
                                          const std::vector<DumpedPin>& pins, Picoseconds end,
                                          std::uint64_t max_bytes);

} // namespace k60sim::tools
