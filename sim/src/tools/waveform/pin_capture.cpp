#include "tools/waveform/pin_capture.hpp"

#include "text/plain_text.hpp"

#include <array>
#include <optional>

namespace k60sim::tools {
namespace {

constexpr std::array<DrivenPin, 4> pins{{
    {{'C', 1}, "ptc1", "FTM0 CH0 (PWM)", false},
    {{'C', 17}, "ptc17", "UART3 TX", false},
    {{'A', 6}, "pta6", "TRACE_CLKOUT", true},
    {{'C', 3}, "ptc3", "CLKOUT (FlexBus)", true},
}};

// Shown when asked for: the console's receive line and the board's LEDs and buttons.
constexpr std::array<DrivenPin, 7> board_pins{{
    {{'C', 16}, "ptc16", "UART3 RX", false},
    {{'A', 11}, "pta11", "LED orange (lit low)", false},
    {{'A', 28}, "pta28", "LED yellow (lit low)", false},
    {{'A', 29}, "pta29", "LED green (lit low)", false},
    {{'A', 10}, "pta10", "LED blue (lit low)", false},
    {{'A', 19}, "pta19", "SW1 (low pressed)", false},
    {{'E', 26}, "pte26", "SW2 (low pressed)", false},
}};

// The level just before `time`, from the last change before it; nullopt if the pin
// has not changed since power-on. Looks back over growing spans, so a fast clock
// costs a few edges, not the whole run's.
std::optional<bool> level_before(const Machine& machine, Pin pin, Picoseconds time) {
    Picoseconds span = microseconds(1);
    Picoseconds from = time;
    while (from > 0) {
        const Picoseconds start = span >= from ? 0 : from - span;
        const auto edges = machine.pin_edges(pin, start, from);
        if (!edges.empty()) {
            return edges.back().level;
        }
        from = start;
        span *= 16;
    }
    return std::nullopt;
}

} // namespace

std::span<const DrivenPin> driven_pins() {
    return pins;
}

std::optional<DrivenPin> driven_pin(std::string_view name) {
    for (const auto& table :
         {std::span<const DrivenPin>(pins), std::span<const DrivenPin>(board_pins)}) {
        for (const DrivenPin& pin : table) {
            if (equals_ignoring_case(name, pin.name)) {
                return pin;
            }
        }
    }
    return std::nullopt;
}

PinTrace capture_pin(const Machine& machine, const DrivenPin& pin, Picoseconds from,
                     Picoseconds to) {
    PinTrace trace;
    trace.name = pin.name;
    trace.caption = pin.caption;
    trace.begin = from;
    trace.end = to;
    if (from < to) {
        trace.edges = machine.pin_edges(pin.pin, from, to);
    }
    // Edges are changes: a pin that has not changed yet is at the level its first
    // change leaves (a UART line idles high until its first start bit).
    const std::optional<bool> before = level_before(machine, pin.pin, from);
    trace.initial_level = before ? *before : (!trace.edges.empty() && !trace.edges.front().level);
    return trace;
}

} // namespace k60sim::tools
