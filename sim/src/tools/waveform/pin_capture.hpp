// The pins the firmware drives, and their traces taken from a Machine.
#pragma once

#include "k60sim/machine.hpp"
#include "tools/waveform/pin_trace.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace k60sim::tools {

struct DrivenPin {
    Pin pin;
    std::string_view name;    // the waveform's variable name, e.g. "ptc17"
    std::string_view caption; // what drives the pin
    bool fast_clock;          // a clock output: too many edges to keep over a whole run
};

// PTC1 (FTM0 channel 0, the PWM), PTC17 (UART3 transmit), PTA6 (trace clock) and
// PTC3 (FlexBus clock), in that order.
std::span<const DrivenPin> driven_pins();

// The driven pin of that name ("ptc1", "PTC17", ...), or one of the pins shown
// only when named: ptc16 (UART3 RX), the LEDs pta11, pta28, pta29, pta10 and the
// buttons pta19, pte26; or nullopt.
std::optional<DrivenPin> driven_pin(std::string_view name);

// The pin's trace over [from, to): its level at `from` and its changes. `to` must
// not lie after the machine's present time.
PinTrace capture_pin(const Machine& machine, const DrivenPin& pin, Picoseconds from,
                     Picoseconds to);

} // namespace k60sim::tools
