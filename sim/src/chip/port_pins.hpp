// The levels of the port pins that GPIO, the board and the pulls decide, and
// their history. A pin is driven by the chip where its PORT multiplexer selects
// GPIO (ALT1) and PDDR makes it an output; otherwise the board may hold it at a
// level (a pressed button); otherwise its PCR pull decides; a pin with none of
// these floats and reads 0. Pins that other peripherals drive (a UART's TX, the
// PWM) are the chip's business and not recorded here. Each pin's history is
// bounded (BoundedHistory): what it forgets is folded into the pin's past.
#pragma once

#include "chip/bounded_history.hpp"
#include "k60sim/types.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace k60sim {

// What the chip asks of one pin now.
struct PinControl {
    bool output = false; // GPIO function and PDDR set
    bool output_level = false;
    bool pull = false;    // PCR PE
    bool pull_up = false; // PCR PS
    bool input = false;   // the digital input buffer is on (MUX other than 0)
};

// One change of a pin: its level, and whether the chip drives it.
struct PinState {
    Picoseconds time;
    bool level;
    bool driven;
};

inline Picoseconds change_time(const PinState& state) {
    return state.time;
}

// What a pin's forgotten changes leave: the state in force where its history
// begins (at power-on: low, undriven) and how many times in them the pin began
// or ceased to be driven low (what an LED lit low shows).
struct PinPast {
    PinState state{0, false, false};
    std::uint64_t driven_low_changes = 0;
};

class PortPins {
  public:
    static constexpr unsigned ports = 5;
    static constexpr unsigned pins_per_port = 32;

    // Power-on: no history, nothing held from outside.
    PortPins();

    // The board holds `pin` at `level` from `at` on (nullopt: lets go of it).
    // Changes may be given in any order; they take effect in time order.
    void hold_from_outside(Pin pin, Picoseconds at, std::optional<bool> level);
    // The time of the next outside change not yet applied, or nullopt.
    std::optional<Picoseconds> next_outside_change() const;
    // True while an outside change of a pin of port `port` is still to come.
    bool outside_change_ahead(unsigned port) const;
    // Applies the outside changes due at or before `now` to what the board
    // holds; returns their time (the earliest first), for the caller to settle.
    std::vector<Picoseconds> take_outside_changes(Picoseconds now);

    // Recomputes the pins of port `port` (0 = A) at `now` from the chip's
    // `controls`; returns a mask of the pins whose input, as the port sees it
    // (the level where the input buffer is on, else 0), changed.
    std::uint32_t settle(unsigned port, Picoseconds now,
                         const std::array<PinControl, pins_per_port>& controls);
    // Forgets what the ports saw (a chip reset): the next settle reports every
    // input that is high.
    void forget_inputs();

    bool level(Pin pin) const;
    std::uint32_t inputs(unsigned port) const { return seen_[port]; }
    // The pin's changes in time order: since power-on, or since past(pin).state
    // once the history has reached its limit (empty: no change kept).
    const std::vector<PinState>& history(Pin pin) const;
    const PinPast& past(Pin pin) const;
    // The level changes in [from, to), as far as the history reaches back.
    std::vector<PinEdge> edges(Pin pin, Picoseconds from, Picoseconds to) const;
    // Each pin's history follows `policy` (none: keeps every change).
    void follow(const HistoryPolicy* policy);
    // Changes kept over all pins.
    std::size_t history_entries() const;

    static std::optional<unsigned> port_index(char letter);

  private:
    struct OutsideChange {
        Picoseconds at;
        unsigned pin; // port * 32 + number
        std::optional<bool> level;
    };
    static unsigned index(Pin pin);

    std::array<std::optional<bool>, ports * pins_per_port> held_{};
    std::array<PinState, ports * pins_per_port> now_{};
    std::array<BoundedHistory<PinState, &change_time>, ports * pins_per_port> history_;
    std::array<PinPast, ports * pins_per_port> past_{};
    std::array<std::uint32_t, ports> seen_{};
    std::vector<OutsideChange> pending_; // sorted by time
};

} // namespace k60sim
