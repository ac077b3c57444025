// The chip's clock output pins over time: TRACE_CLKOUT on PTA6 (the trace
// clock, core clock or MCGOUTCLK by SIM_SOPT2 TRACECLKSEL, divided by 2) and
// CLKOUT on PTC3 (by SIM_SOPT2 CLKOUTSEL: the FlexBus clock while its gate is
// on, the flash clock or the 1 kHz LPO). A history of the changes of the clocks
// and of those selections keeps the edges of past windows right, as far back as
// it goes (BoundedHistory).
#pragma once

#include "chip/bounded_history.hpp"
#include "k60sim/types.hpp"

#include <cstdint>
#include <vector>

namespace k60sim {

class ClockOutputs {
  public:
    // The clocks and selections from `time` on; ignored if nothing changed.
    void record(Picoseconds time, const Clocks& clocks, std::uint32_t sopt2, bool flexbus_gate);

    std::vector<PinEdge> trace_clock_edges(Picoseconds from, Picoseconds to) const;
    std::vector<PinEdge> clkout_edges(Picoseconds from, Picoseconds to) const;
    void follow(const HistoryPolicy* policy);
    std::size_t history_entries() const { return history_.size(); }

  private:
    struct State {
        Picoseconds time;
        Clocks clocks;
        std::uint32_t sopt2;
        bool flexbus_gate;
    };
    static Picoseconds state_time(const State& state) { return state.time; }

    static std::uint64_t trace_pin_hz(const State& state);
    static std::uint64_t clkout_pin_hz(const State& state);
    std::vector<PinEdge> square_wave(Picoseconds from, Picoseconds to,
                                     std::uint64_t (*pin_hz)(const State&)) const;

    BoundedHistory<State, &ClockOutputs::state_time> history_;
};

} // namespace k60sim
