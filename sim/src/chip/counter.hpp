// Counters that run from a clock, for the timer models: the arithmetic of an
// anchor, a frequency and the ticks since, exact to the picosecond, written
// once (chip/timing.hpp has the tick rule they follow).
#pragma once

#include "chip/core_cycles.hpp"
#include "chip/timing.hpp"
#include "k60sim/types.hpp"

#include <cstdint>

namespace k60sim {

// Events at counts first, first + period, first + 2 period, ... (first >= 1,
// period >= 1): a timer's wraps, expiries or compare matches.
struct Progression {
    std::uint64_t first = 1;
    std::uint64_t period = 1;

    // How many fall at or before `count`.
    constexpr std::uint64_t within(std::uint64_t count) const {
        return count < first ? 0 : 1 + (count - first) / period;
    }
    // The first that falls at or after `count`.
    constexpr std::uint64_t next_from(std::uint64_t count) const {
        return count <= first ? first : first + (count - first + period - 1) / period * period;
    }
};

// The ticks of a peripheral clock of `hz` since `anchor` (tick k at
// anchor + floor(k * 1e12 / hz)), on top of `base` ticks counted before the
// anchor at earlier rates. A clock of 0 Hz does not tick.
class ClockCounter {
  public:
    constexpr ClockCounter() = default;
    constexpr ClockCounter(Picoseconds anchor, std::uint64_t hz, std::uint64_t base = 0)
        : anchor_(anchor), hz_(hz), base_(base) {}

    constexpr Picoseconds anchor() const { return anchor_; }
    constexpr std::uint64_t hz() const { return hz_; }
    constexpr std::uint64_t base() const { return base_; }

    // The count at `t`: every tick at or before it.
    std::uint64_t ticks_at(Picoseconds t) const {
        return base_ + timing::ticks_until(anchor_, hz_, t);
    }
    // When the count reaches `count` (the anchor for a count it already had); hz != 0.
    Picoseconds time_of(std::uint64_t count) const {
        return count <= base_ ? anchor_ : timing::tick_time(anchor_, hz_, count - base_);
    }
    // The last tick at or before `t` (the anchor if none came since it).
    Picoseconds last_tick_at(Picoseconds t) const { return time_of(ticks_at(t)); }
    // The count of the first tick at or after `t`.
    std::uint64_t next_tick_from(Picoseconds t) const {
        return t <= anchor_ ? base_ + 1 : ticks_at(t - 1) + 1;
    }

    // From `now` on at `hz`, keeping the count so far; the tick in progress is lost.
    void rebase(Picoseconds now, std::uint64_t hz) {
        base_ = ticks_at(now);
        anchor_ = now;
        hz_ = hz;
    }

  private:
    Picoseconds anchor_ = 0;
    std::uint64_t hz_ = 0;
    std::uint64_t base_ = 0;
};

// The core clock's cycles since `anchor`, counted as the instructions are
// timed (chip/core_cycles.hpp): for the counters on the core clock.
class CoreCycleCounter {
  public:
    constexpr CoreCycleCounter() = default;
    constexpr CoreCycleCounter(Picoseconds anchor, std::uint64_t hz) : anchor_(anchor), hz_(hz) {}

    constexpr Picoseconds anchor() const { return anchor_; }
    constexpr std::uint64_t hz() const { return hz_; }

    std::uint64_t cycles_at(Picoseconds t) const { return core_cycles_between(anchor_, t, hz_); }
    // The first instant at which cycles_at() reaches `cycles` (>= 1); hz != 0.
    Picoseconds time_of(std::uint64_t cycles) const {
        const Picoseconds offset = timing::cycles_to_time(cycles, hz_);
        return anchor_ + offset - (offset < core_cycle_slack ? offset : core_cycle_slack);
    }

  private:
    Picoseconds anchor_ = 0;
    std::uint64_t hz_ = 0;
};

} // namespace k60sim
