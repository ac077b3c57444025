/*
 * Keeps a log of clock rates and pin selections and computes pin edges from it on request, so no
 * edge is stored. record() appends a state when something changed; each pin has a function that
 * turns a state into a rate in hertz, and square_wave() applies it to the states that overlap the
 * window asked for. A rate of 0 means the pin is low. States must be recorded in time order, since
 * the window's start is found by binary search.
 */
#include "chip/clock_outputs.hpp"

#include "chip/models/sim.hpp"
#include "chip/pin_levels.hpp"
#include "chip/timing.hpp"

#include <algorithm>

namespace k60sim {

namespace {

constexpr std::uint64_t lpo_hz = 1'000;

bool same(const Clocks& a, const Clocks& b) {
    return a.mcgout_hz == b.mcgout_hz && a.core_hz == b.core_hz && a.bus_hz == b.bus_hz &&
           a.flexbus_hz == b.flexbus_hz && a.flash_hz == b.flash_hz;
}

} // namespace

void ClockOutputs::record(Picoseconds time, const Clocks& clocks, std::uint32_t sopt2,
                          bool flexbus_gate) {
    if (!history_.empty()) {
        const State& last = history_.back();
        // An unchanged state must not be logged: each entry restarts the wave high, so a repeated
        // one would shift the pin's later edges.
        if (same(last.clocks, clocks) && last.sopt2 == sopt2 && last.flexbus_gate == flexbus_gate) {
            return;
        }
        // Several changes at one instant leave one entry, the last, so no state has zero length.
        if (last.time == time) {
            history_.back() = {time, clocks, sopt2, flexbus_gate};
            return;
        }
    }
    history_.push_back({time, clocks, sopt2, flexbus_gate}, time);
}

void ClockOutputs::follow(const HistoryPolicy* policy) {
    history_.follow(policy);
}

std::uint64_t ClockOutputs::trace_pin_hz(const State& state) {
    const std::uint64_t trace_hz =
        models::Sim::traceclksel.in(state.sopt2) ? state.clocks.core_hz : state.clocks.mcgout_hz;
    return trace_hz / 2;
}

std::uint64_t ClockOutputs::clkout_pin_hz(const State& state) {
    switch (models::Sim::clkoutsel.get(state.sopt2)) {
    case models::Sim::clkout_flexbus:
        return state.flexbus_gate ? state.clocks.flexbus_hz : 0;
    case models::Sim::clkout_flash:
        return state.clocks.flash_hz;
    case models::Sim::clkout_lpo:
        return lpo_hz;
    default:
        return 0;
    }
}

std::vector<PinEdge> ClockOutputs::trace_clock_edges(Picoseconds from, Picoseconds to) const {
    return square_wave(from, to, &trace_pin_hz);
}

std::vector<PinEdge> ClockOutputs::clkout_edges(Picoseconds from, Picoseconds to) const {
    return square_wave(from, to, &clkout_pin_hz);
}

// In a state of pin rate f from time ts, edge j (j >= 0) is at ts + j / (2 f),
// rising for even j: the wave restarts high at every change.
std::vector<PinEdge> ClockOutputs::square_wave(Picoseconds from, Picoseconds to,
                                               std::uint64_t (*pin_hz)(const State&)) const {
    const std::vector<State>& history = history_.entries();
    if (from >= to || history.empty()) {
        return {};
    }
    // Level at t, counting edge 0 at the state's start. With f = 1000 the edges are 500 us apart:
    // 600 us in, one tick has passed, edges is 2 and the pin is low.
    auto level_at = [&](const State& state, Picoseconds t) {
        const std::uint64_t f = pin_hz(state);
        if (f == 0) {
            return false;
        }
        const std::uint64_t edges = 1 + timing::ticks_until(state.time, 2 * f, t);
        return edges % 2 == 1;
    };
    auto after = std::upper_bound(history.begin(), history.end(), from,
                                  [](Picoseconds t, const State& s) { return t < s.time; });
    // The state in force at `from`, or the first one when the window starts before the log does.
    auto current = after == history.begin() ? history.begin() : after - 1;
    bool before = false;
    if (from > 0 && current->time <= from - 1) {
        before = level_at(*current, from - 1);
    } else if (current != history.begin()) {
        // Here the current state starts exactly at `from`, so the level just before it comes from
        // the preceding state.
        before = level_at(*(current - 1), from - 1);
    }
    PinLevels pin(from, to, before);
    for (auto state = current; state != history.end() && !pin.past_window(state->time); ++state) {
        const Picoseconds end = state + 1 != history.end() ? (state + 1)->time : to;
        const Picoseconds a = std::max(from, state->time);
        const Picoseconds b = std::min(to, end);
        const std::uint64_t f = pin_hz(*state);
        if (f == 0) {
            pin.set(a, false);
            continue;
        }
        if (a >= b) {
            continue;
        }
        const std::uint64_t first =
            a <= state->time ? 0 : timing::first_tick_from(state->time, 2 * f, a);
        // b is exclusive: an edge at b belongs to the next state or lies outside the window.
        const std::uint64_t last = timing::ticks_until(state->time, 2 * f, b - 1);
        for (std::uint64_t j = first; j <= last; ++j) {
            pin.set(j == 0 ? state->time : timing::tick_time(state->time, 2 * f, j), j % 2 == 0);
        }
    }
    return pin.take();
}

} // namespace k60sim
