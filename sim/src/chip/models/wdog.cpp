/*
 * Keeps the watchdog's timer as a count of undivided clock cycles and asks the host for one update
 * at the moment that matters next: the timeout, or the reset that follows its interrupt. Register
 * writes, clock changes and resets all end in schedule_timeout(), which replaces that request.
 * Configuration writes pass only before configuration_until_, which a reset or a completed unlock
 * sequence moves ahead. Refresh and unlock are two-word sequences whose first word leaves a start
 * time behind for the second to be checked against.
 */
#include "chip/models/wdog.hpp"

#include "chip/interrupt_lines.hpp"
#include "chip/timing.hpp"

#include <array>

namespace k60sim::models {

namespace {

// STCTRLL: INTFLG (bit 15) is write-1-to-clear, the rest reserved.
constexpr std::uint32_t intflg = 0x8000;

// STCTRLH: bit 8 is reserved (reads 1), bit 9 reserved (reads 0). REFRESH and
// UNLOCK take sequences, TMROUT shows the timer; RSTCNT's count clears where 1
// is written.
constexpr std::array registers{
    Register{Wdog::stctrlh, 2, "STCTRLH", 0x01D3, {.writable = 0x7CFF}},
    Register{Wdog::stctrll, 2, "STCTRLL", 0x0001, {.writable = 0, .w1c = intflg}},
    Register{Wdog::tovalh, 2, "TOVALH", 0x004C},
    Register{Wdog::tovall, 2, "TOVALL", 0x4B4C},
    Register{Wdog::winh, 2, "WINH", 0x0000},
    Register{Wdog::winl, 2, "WINL", 0x0010},
    Register{Wdog::refresh, 2, "REFRESH", 0xB480, read_only},
    Register{Wdog::unlock, 2, "UNLOCK", 0xD928, read_only},
    Register{Wdog::tmrouth, 2, "TMROUTH", 0x0000, read_only},
    Register{Wdog::tmroutl, 2, "TMROUTL", 0x0000, read_only},
    Register{Wdog::rstcnt, 2, "RSTCNT", 0x0000, {.writable = 0, .w1c = 0xFFFF}},
    Register{Wdog::presc, 2, "PRESC", 0x0400, {.writable = Wdog::prescval.mask()}},
};

} // namespace

Wdog::Wdog(ModelHost& host, const Clocks& clocks)
    : Block(host, "WDOG", registers), clocks_(clocks) {}

// set_reset_cause() has to come before this call, because the cause decides what happens to the
// count: power-on or no cause clears it, a watchdog reset adds one (0xFFFF wraps to 0), and other
// causes keep it.
void Wdog::reset() {
    Block::reset();
    const bool power_on = !cause_ || *cause_ == ResetCause::power_on;
    if (power_on) {
        resets_counted_ = 0;
    } else if (*cause_ == ResetCause::watchdog) {
        resets_counted_ = (resets_counted_ + 1) & 0xFFFF;
    }
    // The count is held outside the register so that it survives Block::reset(); it is copied back
    // here.
    stored(rstcnt) = resets_counted_;
    const Picoseconds now = host_.now();
    sequence_started_.reset();
    refresh_started_.reset();
    // The write-once registers are open for one configuration time after reset.
    configuration_until_ = now + bus_clocks(configuration_bus_clocks);
    // Must be cleared before restart_timer(), whose scheduling would otherwise request the old
    // pending reset again.
    reset_at_.reset();
    restart_timer(now);
    refresh_line();
}

std::uint64_t Wdog::clock_hz() const {
    return clksrc.in(stored(stctrlh)) ? clocks_.bus_hz : lpo_hz;
}

// With no bus clock this gives 0, so a configuration window opened then is closed at once.
Picoseconds Wdog::bus_clocks(std::uint64_t count) const {
    return clocks_.bus_hz ? timing::cycles_to_time(count, clocks_.bus_hz) : 0;
}

std::uint64_t Wdog::timeout_ticks() const {
    return (static_cast<std::uint64_t>(stored(tovalh)) << 16) | stored(tovall);
}

// Whole prescaled ticks, rounded down: with a divider of 5, 14 cycles read as 2.
std::uint64_t Wdog::timer_ticks(Picoseconds now) const {
    if (!enabled()) {
        return 0;
    }
    return timer_.ticks_at(now) / divider();
}

// Call it after the registers have changed: the clock source, divider and timeout are all read
// from them here.
void Wdog::restart_timer(Picoseconds now) {
    timer_ = ClockCounter(now, clock_hz());
    schedule_timeout();
}

// The one timeout ahead: a disabled or reconfigured watchdog withdraws the old one.
void Wdog::schedule_timeout() {
    withdraw_updates();
    if (reset_at_) {
        host_.request_update_at(*reset_at_); // nothing holds off the reset that follows
    }
    if (!enabled() || timer_.hz() == 0 || reset_at_) {
        return;
    }
    // Multiplying by the divider undoes the division in timer_ticks(). With the reset values,
    // TOVAL is 0x004C4B4C = 5,000,012 and PRESC 0x0400 holds 4, so the timeout lies 5,000,012 * 5
    // = 25,000,060 cycles after the restart.
    host_.request_update_at(timer_.time_of(timeout_ticks() * divider()));
}

// A reset already pending in reset_at_ is an absolute time, so a new clock rate does not move it.
void Wdog::clocks_changed(Picoseconds now) {
    timer_.rebase(now, clock_hz());
    schedule_timeout();
}

// Both branches test the time again, so an update that comes early does nothing. While reset_at_
// is set the timeout branch is shut, and the interrupt is raised once per timeout.
void Wdog::update(Picoseconds now) {
    if (reset_at_ && now >= *reset_at_) {
        reset_at_.reset();
        stored(stctrlh) &= ~wdogen.mask();
        host_.chip_reset(ResetCause::watchdog);
    } else if (!reset_at_ && enabled() && timer_ticks(now) >= timeout_ticks()) {
        if (irqrsten.in(stored(stctrlh))) {
            // The interrupt first; the reset one configuration time (WCT) later.
            stored(stctrll) |= intflg;
            reset_at_ = now + bus_clocks(configuration_bus_clocks);
            refresh_line();
            schedule_timeout();
            return;
        }
        // The timer restarts with the reset; stop it so that one timeout resets once.
        stored(stctrlh) &= ~wdogen.mask();
        host_.chip_reset(ResetCause::watchdog);
    }
}

// Call it after each change of INTFLG; the host hears of the line only when its level differs from
// the last one sent.
void Wdog::refresh_line() {
    const bool high = (stored(stctrll) & intflg) != 0;
    if (high != line_) {
        line_ = high;
        host_.set_interrupt_line(irq::watchdog, high);
    }
}

bool Wdog::configuration_open(Picoseconds now) const {
    return now < configuration_until_;
}

std::uint32_t Wdog::read(std::uint32_t offset) {
    const std::uint64_t timer = timer_ticks(host_.now());
    switch (offset) {
    case tmrouth:
        return static_cast<std::uint32_t>(timer >> 16) & 0xFFFF;
    case tmroutl:
        return static_cast<std::uint32_t>(timer) & 0xFFFF;
    default:
        return stored(offset);
    }
}

void Wdog::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    // Lanes not written keep the stored bits, so a sequence word must arrive in one 16-bit write:
    // 0x20 written to the low byte of UNLOCK alone merges with the stored 0xD928 into 0xD920,
    // which is no unlock word.
    const std::uint32_t merged = (stored(offset) & ~lanes) | (value & lanes);
    switch (offset) {
    case stctrlh:
    case tovalh:
    case tovall:
    case winh:
    case winl:
    case presc:
        if (!configuration_open(now)) {
            breach(register_name(offset) + " written with " + hex(merged, 4) +
                   " while the write-once registers are locked (unlock with 0xC520, 0xD928 "
                   "first)");
            return;
        }
        write_by_rules(offset, value, lanes);
        // Each accepted configuration write starts the count from zero, even if the value is
        // unchanged.
        restart_timer(now);
        break;
    case stctrll:
        write_by_rules(offset, value, lanes);
        refresh_line();
        break;
    case rstcnt:
        // Ones clear count bits: writing 1 to a count of 5 leaves 4. The private count changes
        // too, or the next reset would bring the old one back.
        resets_counted_ = by_rules(rstcnt, resets_counted_, value, lanes);
        stored(rstcnt) = resets_counted_;
        break;
    case unlock:
        write_unlock(merged, now);
        break;
    case refresh:
        write_refresh(merged, now);
        break;
    default:
        break; // TMROUT: read-only
    }
}

void Wdog::write_unlock(std::uint32_t value, Picoseconds now) {
    if (sequence_started_) {
        const Picoseconds started = *sequence_started_;
        // The sequence ends here whatever the second word is, so the next write has to be a first
        // word again.
        sequence_started_.reset();
        if (value != unlock_second) {
            breach("WDOG_UNLOCK written with " + hex(value, 4) + " after 0xC520 (expected 0xD928)");
            return;
        }
        // Exactly 20 bus clocks still pass; only a longer gap breaks the rule.
        if (now - started > bus_clocks(sequence_bus_clocks)) {
            const std::uint64_t late = timing::ticks_until(started, clocks_.bus_hz, now);
            breach("second unlock word 0xD928 came " + std::to_string(late) +
                   " bus clocks after 0xC520 (at most 20)");
            return;
        }
        // With ALLOWUPDATE clear a correct sequence is accepted but leaves the registers locked.
        if (allowupdate.in(stored(stctrlh))) {
            configuration_until_ = now + bus_clocks(configuration_bus_clocks);
        }
        return;
    }
    if (value != unlock_first) {
        breach("WDOG_UNLOCK written with " + hex(value, 4) +
               " (the unlock sequence is 0xC520, then 0xD928)");
        return;
    }
    sequence_started_ = now;
}

void Wdog::write_refresh(std::uint32_t value, Picoseconds now) {
    if (refresh_started_) {
        const Picoseconds started = *refresh_started_;
        refresh_started_.reset();
        if (value != refresh_second || now - started > bus_clocks(sequence_bus_clocks)) {
            breach("WDOG_REFRESH sequence broken: " + hex(value, 4) +
                   " after 0xA602 (expected 0xB480 within 20 bus clocks)");
            return;
        }
        // The window counts in prescaled ticks: WIN at its reset value of 16 with a divider of 5
        // refuses a refresh in the first 80 cycles.
        if (enabled() && winen.in(stored(stctrlh))) {
            const std::uint64_t window =
                (static_cast<std::uint64_t>(stored(winh)) << 16) | stored(winl);
            if (timer_ticks(now) < window) {
                breach("WDOG refreshed before its window opened (timer below WIN)");
                return;
            }
        }
        // This does not cancel a reset pending after the interrupt: schedule_timeout() requests
        // reset_at_ again.
        restart_timer(now);
        return;
    }
    if (value != refresh_first) {
        breach("WDOG_REFRESH written with " + hex(value, 4) +
               " (the refresh sequence is 0xA602, then 0xB480)");
        return;
    }
    refresh_started_ = now;
}

// Control comes back to the caller, so each one returns right after this call and leaves the
// rejected write without effect.
void Wdog::breach(const std::string& rule) {
    host_.rule_broken("watchdog: " + rule + "; the chip resets");
    host_.chip_reset(ResetCause::watchdog);
}

} // namespace k60sim::models
