/*
 * Keeps a seconds counter and its prescaler up to date on demand, from the crystal ticks that have
 * passed since the last catch-up. advance() does the catching up and sets the alarm and overflow
 * flags; reads, writes and host updates start with it, so they work on current values. After a
 * write or an update, refresh_lines() turns the flags into an interrupt level and schedule() asks
 * the host for one wake-up at the next second that matters. TSR and TPR are valid as of
 * counted_ticks_, so the three must move together.
 */
#include "chip/models/rtc.hpp"

#include "chip/counter.hpp"
#include "chip/interrupt_lines.hpp"

#include <array>

namespace k60sim::models {

namespace {

constexpr std::uint32_t access_bits = 0xFF;

constexpr std::array tcr_unmodelled{
    UnmodelledField{Rtc::cir.mask() | Rtc::compensation.mask(),
                    "the time compensation is not modelled"},
};
constexpr std::array cr_unmodelled{
    UnmodelledField{Rtc::um.mask(), "the update mode (UM) is not modelled"},
    UnmodelledField{Rtc::sup.mask(), "the supervisor access rule (SUP) is not modelled"},
};
constexpr std::array access_unmodelled{
    UnmodelledField{access_bits, "the access control registers are stored only", access_bits},
};

// TCR: CIR and TCR (CIC and TCV count, read-only). LR: a lock bit once cleared
// stays so until a reset.
constexpr std::array registers{
    Register{Rtc::tsr, 4, "TSR", 0},
    Register{Rtc::tpr, 4, "TPR", 0, {.writable = 0xFFFF}},
    Register{Rtc::tar, 4, "TAR", 0},
    Register{Rtc::tcr, 4, "TCR", 0, {.writable = 0xFFFF, .unmodelled = tcr_unmodelled}},
    Register{Rtc::cr, 4, "CR", 0, {.writable = 0x3F0F, .unmodelled = cr_unmodelled}},
    Register{Rtc::sr, 4, "SR", 0x00000001, {.writable = Rtc::tce.mask()}},
    Register{Rtc::lr, 4, "LR", 0x000000FF, {.writable = 0, .w0c = 0x78}},
    Register{Rtc::ier, 4, "IER", 0x00000007, {.writable = 0x17}},
    Register{
        Rtc::war, 4, "WAR", 0x000000FF, {.writable = access_bits, .unmodelled = access_unmodelled}},
    Register{
        Rtc::rar, 4, "RAR", 0x000000FF, {.writable = access_bits, .unmodelled = access_unmodelled}},
};

// One past the largest TSR value, in 64 bits so that sums with the counter can be compared before
// they wrap.
constexpr std::uint64_t seconds_range = std::uint64_t{1} << 32;

// Oscillator ticks since power-on: the crystal's phase is its own.
constexpr ClockCounter crystal{0, Rtc::oscillator_hz};

std::uint64_t ticks_at(Picoseconds t) {
    return crystal.ticks_at(t);
}

Picoseconds time_of_tick(std::uint64_t tick) {
    return crystal.time_of(tick);
}

} // namespace

Rtc::Rtc(ModelHost& host) : Block(host, "RTC", registers) {}

void Rtc::reset() {
    const bool power_on = !cause_ || *cause_ == ResetCause::power_on;
    // Another reset of the chip leaves the RTC's supply domain: time and registers.
    std::array<std::uint32_t, registers.size()> kept{};
    // The values are copied out before Block::reset() puts the reset values in. On the path that
    // restores them, counting_ and counted_ticks_ are left alone, so the next advance() adds the
    // time that passed meanwhile.
    for (std::size_t i = 0; i < registers.size(); ++i) {
        kept[i] = stored(registers[i].offset);
    }
    Block::reset();
    if (power_on) {
        counting_ = false;
    } else {
        for (std::size_t i = 0; i < registers.size(); ++i) {
            stored(registers[i].offset) = kept[i];
        }
    }
    // The line is taken as it stands, not raised: the NVIC resets with the
    // chip, and a line high from every reset (TIF and TIIE at power-on) would
    // keep IRQ 66 pending through every run. It rises at the next change.
    alarm_line_ = alarm_condition();
    schedule();
}

// SWR survives its own reset, so the guest has to clear it; until then each accepted CR write that
// keeps it set lands here again. OSCE and TCE fall to 0 and TIF returns to 1, which makes
// refresh_counting() at the end of write() stop the counter.
void Rtc::software_reset() {
    const std::uint32_t keep_swr = stored(cr) & swr.mask();
    const std::uint32_t access_writes = stored(war), access_reads = stored(rar);
    Block::reset();
    stored(cr) = keep_swr;
    stored(war) = access_writes;
    stored(rar) = access_reads;
}

bool Rtc::should_count() const {
    const std::uint32_t status = stored(sr);
    return osce.in(stored(cr)) && tce.in(status) && !tif.in(status) && !tof.in(status);
}

std::uint64_t Rtc::clock_out_hz() const {
    const std::uint32_t control = stored(cr);
    return osce.in(control) && !clko.in(control) ? oscillator_hz : 0;
}

// TSR, TPR and the flags up to `now`.
void Rtc::advance(Picoseconds now) {
    if (!counting_) {
        return;
    }
    std::uint64_t ticks = ticks_at(now) - counted_ticks_;
    const std::uint32_t prescaler = stored(tpr);
    const std::uint64_t seconds_now = stored(tsr);
    // Ticks until TSR steps past its last value. With TSR = 0xFFFFFFFF and TPR = 0x7FFF this is 1
    // * 32768 - 32767 = 1 tick. Ticks beyond that point are dropped, because the counter stops
    // there.
    const std::uint64_t to_overflow =
        (seconds_range - seconds_now) * ticks_per_second - prescaler % ticks_per_second;
    const bool overflows = ticks >= to_overflow;
    if (overflows) {
        ticks = to_overflow;
    }
    // Only the low 15 bits of TPR count towards the next second: TPR = 0x7FF0 plus 20 ticks gives
    // 32772 / 32768 = 1 second.
    const std::uint64_t seconds = (prescaler % ticks_per_second + ticks) / ticks_per_second;
    const std::uint64_t alarm = stored(tar);
    // TAF belongs to the step away from TAR, so the range holds the old TSR but not the new one.
    // Going from 10 to 12 matches TAR = 10 or 11; TAR = 12 has to wait for the next second.
    if (seconds != 0 && alarm >= seconds_now && alarm < seconds_now + seconds) {
        stored(sr) |= taf.mask();
    }
    // TPR runs through 16 bits, twice the ticks of a second, so the wrap at 0x10000 leaves the
    // phase within the second unchanged.
    stored(tpr) = static_cast<std::uint32_t>((prescaler + ticks) & 0xFFFF);
    stored(tsr) = static_cast<std::uint32_t>((seconds_now + seconds) % seconds_range);
    counted_ticks_ += ticks;
    if (seconds != 0 && tsie.in(stored(ier))) {
        // An edge-sensitive source: one pulse per increment pends it once.
        host_.set_interrupt_line(irq::rtc_seconds, true);
        host_.set_interrupt_line(irq::rtc_seconds, false);
    }
    if (overflows) {
        stored(sr) |= tof.mask();
        counting_ = false;
    }
}

void Rtc::refresh_counting(Picoseconds now) {
    const bool count = should_count();
    // The ticks that passed while the counter stood still must not be counted, so the base moves
    // to now on a start. A counter that is already running keeps its base.
    if (count && !counting_) {
        counted_ticks_ = ticks_at(now);
    }
    counting_ = count;
}

bool Rtc::alarm_condition() const {
    const std::uint32_t status = stored(sr), enables = stored(ier);
    return (tiie.in(enables) && tif.in(status)) || (toie.in(enables) && tof.in(status)) ||
           (taie.in(enables) && taf.in(status));
}

void Rtc::refresh_lines() {
    const bool high = alarm_condition();
    // The host hears of changes only, so repeated calls with the same flags are harmless.
    if (high != alarm_line_) {
        alarm_line_ = high;
        host_.set_interrupt_line(irq::rtc_alarm, high);
    }
}

// An update at the next second while the seconds interrupt is on, else at the
// second where TAF or TOF will set: SR changes only at updates.
void Rtc::schedule() {
    // Withdrawn before the check below, so that stopping the counter also cancels a wake-up asked
    // for earlier.
    withdraw_updates();
    if (!counting_) {
        return;
    }
    const std::uint64_t seconds_now = stored(tsr);
    std::uint64_t seconds_ahead = seconds_range - seconds_now; // the overflow
    if (tsie.in(stored(ier))) {
        seconds_ahead = 1;
    } else if (!taf.in(stored(sr)) && stored(tar) >= seconds_now) {
        // The + 1 is there because TAF sets as TSR leaves TAR: TSR = 100 and TAR = 104 give 5
        // seconds. A TAR below TSR is left out, since the counter would stop at the overflow
        // before reaching it.
        seconds_ahead = std::min<std::uint64_t>(seconds_ahead, stored(tar) - seconds_now + 1);
    }
    // The part of the current second already spent is taken off. For 5 seconds ahead and TPR =
    // 0x4000 this is 163840 - 16384 = 147456 ticks.
    const std::uint64_t ticks = seconds_ahead * ticks_per_second - stored(tpr) % ticks_per_second;
    host_.request_update_at(time_of_tick(counted_ticks_ + ticks));
}

void Rtc::update(Picoseconds now) {
    advance(now);
    refresh_lines();
    schedule();
}

std::uint32_t Rtc::read(std::uint32_t offset) {
    advance(host_.now());
    if (offset == tsr && (tif.in(stored(sr)) || tof.in(stored(sr)))) {
        return 0; // the time is invalid
    }
    return stored(offset);
}

// The lock bit in RTC_LR that guards register `offset`, or none.
std::optional<Field> Rtc::lock_of(std::uint32_t offset) {
    switch (offset) {
    case tcr:
        return tcl;
    case cr:
        return crl;
    case sr:
        return srl;
    case lr:
        return lrl;
    default:
        return std::nullopt;
    }
}

void Rtc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    // The time up to now is counted under the old settings; only then may the write change them.
    advance(now);
    const std::optional<Field> lock = lock_of(offset);
    if (lock && !lock->in(stored(lr))) {
        host_.guest_error(register_name(offset) + " written while RTC_LR locks it: ignored");
    } else if ((offset == tsr || offset == tpr) && tce.in(stored(sr))) {
        host_.guest_error(register_name(offset) +
                          " written while the time counter is on (RTC_SR TCE = 1): ignored");
    } else {
        write_by_rules(offset, value, lanes);
        if (offset == tsr) {
            stored(sr) &= ~(tif.mask() | tof.mask());
        } else if (offset == tar) {
            stored(sr) &= ~taf.mask();
        } else if (offset == cr && swr.in(stored(cr))) {
            // Tested on the stored value, after the lock check and the write rules, so a locked CR
            // cannot start a reset.
            software_reset();
        }
    }
    refresh_counting(now);
    refresh_lines();
    schedule();
}

bool Rtc::read_is_steady(std::uint32_t offset) const {
    // TSR and TPR move with time between updates, so a poll of them cannot be skipped in the same
    // way.
    return offset == sr;
}

std::string Rtc::never_changes(std::uint32_t offset, std::uint32_t value) const {
    if (offset != sr || taf.in(value) || counting_) {
        return {};
    }
    if (!osce.in(stored(cr))) {
        return "TAF (bit 2) never sets: the 32 kHz oscillator is off (RTC_CR OSCE = 0)";
    }
    if (tif.in(stored(sr)) || tof.in(stored(sr))) {
        return "TAF (bit 2) never sets: the time is invalid (RTC_SR TIF or TOF: write RTC_TSR)";
    }
    // With the oscillator on and the time valid, a clear TCE is the only condition of
    // should_count() left to blame.
    return "TAF (bit 2) never sets: the time counter is off (RTC_SR TCE = 0)";
}

bool Rtc::interrupt_armed() const {
    const std::uint32_t enables = stored(ier);
    // TIIE is left out: TIF is clear while the counter runs, and counting never sets it.
    return counting_ && (tsie.in(enables) || taie.in(enables) || toie.in(enables));
}

} // namespace k60sim::models
