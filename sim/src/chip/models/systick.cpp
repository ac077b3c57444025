/*
 * Computes a down counter from elapsed core cycles, so nothing has to run between events. An
 * anchor pairs a start time with a counter value, and later counts are arithmetic on the cycles
 * since then. Reads, writes and updates first call catch_up, which turns wraps not yet accounted
 * for into COUNTFLAG and a pending exception. A change of enable, reload, value or clock then sets
 * a new anchor; that zeroes the wrap count, so catching up has to come first.
 */
#include "chip/models/systick.hpp"

#include <algorithm>
#include <array>

namespace k60sim::models {

namespace {

// NOREF: no reference clock; no TENMS value.
constexpr std::uint32_t calib_value = 0x80000000;

// CSR: COUNTFLAG is the model's, CLKSOURCE fixed (the core clock). CVR shows
// the count: a write of any value clears it.
constexpr AccessRules csr_rules{.writable = SysTick::enable.mask() | SysTick::tickint.mask()};

constexpr std::array registers{
    Register{SysTick::csr, 4, "CSR", SysTick::clksource.mask(), csr_rules},
    Register{SysTick::rvr, 4, "RVR", 0, {.writable = SysTick::reload.mask()}},
    Register{SysTick::cvr, 4, "CVR", 0, read_only},
    Register{SysTick::calib, 4, "CALIB", calib_value, read_only},
};

constexpr unsigned systick_exception = 15;

} // namespace

SysTick::SysTick(ModelHost& host, ExceptionControl& exceptions, const Clocks& clocks)
    : Block(host, "SYST", registers), exceptions_(exceptions), clocks_(clocks) {}

void SysTick::reset() {
    Block::reset();
    cycles_ = CoreCycleCounter(host_.now(), clocks_.core_hz);
    anchor_value_ = 0;
    wraps_seen_ = 0;
    countflag_ = false;
    enabled_ = false;
    tickint_ = false;
    reload_ = 0;
}

bool SysTick::counting() const {
    return enabled_ && cycles_.hz() != 0;
}

std::uint64_t SysTick::cycles_since_anchor(Picoseconds now) const {
    return counting() ? cycles_.cycles_at(now) : 0;
}

// With an anchor value of 5 and a reload of 9, cycle 5 gives 0, cycle 6 gives 9 and cycle 15 gives
// 0 again. A stopped counter has no elapsed cycles, so it holds its anchor value.
std::uint32_t SysTick::counter_at(Picoseconds now) const {
    const std::uint64_t cycles = cycles_since_anchor(now);
    if (cycles <= anchor_value_) {
        return static_cast<std::uint32_t>(anchor_value_ - cycles);
    }
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    return static_cast<std::uint32_t>(reload_ - (cycles - anchor_value_ - 1) % period);
}

std::uint64_t SysTick::wraps_within(std::uint64_t cycles) const {
    // The counter reaches 0 at cycle anchor_value_ (when it counts down to it),
    // then every RVR + 1 cycles while RVR is not 0.
    if (anchor_value_ == 0 && reload_ == 0) {
        return 0;
    }
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    // An anchor at 0 is a full period away from its next wrap: with a reload of 9 that is cycle
    // 10, while an anchor at 5 wraps at cycles 5, 15 and 25.
    const Progression wraps{anchor_value_ != 0 ? anchor_value_ : period, period};
    const std::uint64_t seen = wraps.within(cycles);
    // A reload of 0 makes the period 1, which would count a wrap on every cycle, although the
    // counter reaches 0 once and stays there.
    return reload_ == 0 ? std::min<std::uint64_t>(seen, 1) : seen;
}

void SysTick::catch_up(Picoseconds now) {
    if (!counting()) {
        return;
    }
    const std::uint64_t wraps = wraps_within(cycles_since_anchor(now));
    // Several wraps since the last call collapse into one flag and one pending exception, since
    // neither can count.
    if (wraps > wraps_seen_) {
        wraps_seen_ = wraps;
        countflag_ = true;
        if (tickint_) {
            exceptions_.set_pending(systick_exception, true);
        }
    }
}

// Callers set enabled_, tickint_ and reload_ beforehand, because the wrap request made at the end
// depends on them.
void SysTick::anchor(Picoseconds now, std::uint32_t value) {
    cycles_ = CoreCycleCounter(now, clocks_.core_hz);
    anchor_value_ = value;
    wraps_seen_ = 0;
    withdraw_updates(); // the wraps asked for belong to the old count
    request_next_wrap();
}

void SysTick::request_next_wrap() {
    if (!counting() || !tickint_) {
        return;
    }
    const std::uint64_t rvr_value = reload_;
    const std::uint64_t first = anchor_value_ != 0 ? anchor_value_ : rvr_value + 1;
    if (anchor_value_ == 0 && rvr_value == 0) {
        return;
    }
    std::uint64_t cycle = first;
    if (wraps_seen_ > 0) {
        if (rvr_value == 0) {
            return;
        }
        cycle = first + wraps_seen_ * (rvr_value + 1);
    }
    host_.request_update_at(cycles_.time_of(cycle));
}

std::uint32_t SysTick::read(std::uint32_t offset) {
    const Picoseconds now = host_.now();
    catch_up(now);
    switch (offset) {
    case csr: {
        const std::uint32_t value = stored(csr) | (countflag_ ? countflag.mask() : 0);
        countflag_ = false;
        return value;
    }
    case cvr:
        return counter_at(now);
    default:
        return stored(offset);
    }
}

void SysTick::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    catch_up(now);
    // Taken before the write lands, so a new RVR leaves the running count alone and applies from
    // the next reload; clearing ENABLE freezes the counter at this value.
    const std::uint32_t counter = counter_at(now);
    write_by_rules(offset, value, lanes);
    switch (offset) {
    case csr:
        enabled_ = enable.in(stored(csr));
        tickint_ = tickint.in(stored(csr));
        anchor(now, counter);
        break;
    case rvr:
        reload_ = stored(rvr);
        anchor(now, counter);
        break;
    case cvr:
        countflag_ = false;
        anchor(now, 0);
        break;
    default:
        break;
    }
}

void SysTick::update(Picoseconds now) {
    if (!counting()) {
        return;
    }
    const std::uint64_t before = wraps_seen_;
    catch_up(now);
    if (wraps_seen_ != before) {
        request_next_wrap();
    }
}

void SysTick::clocks_changed(Picoseconds now) {
    catch_up(now);
    anchor(now, counter_at(now));
}

void SysTick::preset(std::uint32_t offset, std::uint32_t value) {
    const Picoseconds now = host_.now();
    // Unlike a write, which clears the counter, this places the given count and leaves COUNTFLAG
    // as it was.
    if (offset == cvr) {
        anchor(now, value & reload.mask());
        return;
    }
    const std::uint32_t counter = counter_at(now);
    Block::preset(offset, offset == csr ? value | clksource.mask() : value);
    enabled_ = enable.in(stored(csr));
    tickint_ = tickint.in(stored(csr));
    reload_ = stored(rvr) & reload.mask();
    anchor(now, counter);
}

} // namespace k60sim::models
