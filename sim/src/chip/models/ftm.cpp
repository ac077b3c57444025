/*
 * Simulates a timer counter and its channel 0 PWM by arithmetic on time instead of stepping each
 * tick. The register values that shape the count are copied into a segment when they change, and
 * counts, wraps, matches and pin edges are worked out from the segment in force. Flags are folded
 * in lazily: reads, writes and updates first account for the time since the last fold, and writes
 * and updates then refresh the interrupt line and request the next update. reset() supplies the
 * first segment, so it must run before anything that looks at the latest one.
 */
#include "chip/models/ftm.hpp"

#include "chip/interrupt_lines.hpp"
#include "chip/pin_levels.hpp"
#include "chip/timing.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace k60sim::models {

namespace {

// CLKS covers 0x18 and the system clock is 0x08, so the first mask leaves bit 4, the bit that CLKS
// = 2 and CLKS = 3 share.
constexpr std::array sc_unmodelled{
    UnmodelledField{Ftm::clks.mask() & ~Ftm::clks.put(Ftm::clock_system),
                    "only the system clock (CLKS = 1) is modelled"},
    UnmodelledField{Ftm::cpwms.mask(), "up-down counting is not modelled"},
};
constexpr std::array mode_unmodelled{
    UnmodelledField{Ftm::ftmen.mask(), "the FTM-specific features (FTMEN) are not modelled"},
};

// TOF and CHF clear when written 0 (the read of the flag that the manual asks
// for first is not checked). CNT: any write restarts the count, whatever its
// value; STATUS shows the channels' CHF.
constexpr AccessRules value_rules{.writable = Ftm::count.mask()};
// Bits 6-0 are plain storage; CHF (bit 7) can only be cleared by a write, never set by one.
constexpr AccessRules channel_rules{.writable = 0x7F, .w0c = Ftm::chf.mask()};

// The eight-channel FTM0 and the two-channel FTM1 and FTM2 differ only in
// the channel registers: C2SC-C7V are absent on the small ones.
constexpr std::array counter_registers{
    Register{Ftm::sc,
             4,
             "SC",
             0,
             {.writable = 0x7F, .w0c = Ftm::tof.mask(), .unmodelled = sc_unmodelled}},
    Register{Ftm::cnt, 4, "CNT", 0, read_only},
    Register{Ftm::mod, 4, "MOD", 0, value_rules},
};

// CnSC and CnV alternate in channel order, so the first 2 * Channels entries are exactly the
// registers of the first Channels channels.
constexpr std::array channel_registers{
    Register{0x0C, 4, "C0SC", 0, channel_rules}, Register{0x10, 4, "C0V", 0, value_rules},
    Register{0x14, 4, "C1SC", 0, channel_rules}, Register{0x18, 4, "C1V", 0, value_rules},
    Register{0x1C, 4, "C2SC", 0, channel_rules}, Register{0x20, 4, "C2V", 0, value_rules},
    Register{0x24, 4, "C3SC", 0, channel_rules}, Register{0x28, 4, "C3V", 0, value_rules},
    Register{0x2C, 4, "C4SC", 0, channel_rules}, Register{0x30, 4, "C4V", 0, value_rules},
    Register{0x34, 4, "C5SC", 0, channel_rules}, Register{0x38, 4, "C5V", 0, value_rules},
    Register{0x3C, 4, "C6SC", 0, channel_rules}, Register{0x40, 4, "C6V", 0, value_rules},
    Register{0x44, 4, "C7SC", 0, channel_rules}, Register{0x48, 4, "C7V", 0, value_rules},
};

constexpr std::array control_registers{
    Register{Ftm::cntin, 4, "CNTIN", 0, value_rules},
    Register{Ftm::status, 4, "STATUS", 0, read_only},
    Register{Ftm::mode, 4, "MODE", 0x00000004, {.writable = 0xFF, .unmodelled = mode_unmodelled}},
    Register{0x58, 4, "SYNC", 0},
    Register{0x5C, 4, "OUTINIT", 0},
    Register{0x60, 4, "OUTMASK", 0},
    Register{0x64, 4, "COMBINE", 0},
    Register{0x68, 4, "DEADTIME", 0},
    Register{0x6C, 4, "EXTTRIG", 0},
    Register{0x70, 4, "POL", 0},
    Register{0x74, 4, "FMS", 0},
    Register{0x78, 4, "FILTER", 0},
    Register{0x7C, 4, "FLTCTRL", 0},
    Register{0x80, 4, "QDCTRL", 0},
    Register{0x84, 4, "CONF", 0},
    Register{0x88, 4, "FLTPOL", 0},
    Register{0x8C, 4, "SYNCONF", 0},
    Register{0x90, 4, "INVCTRL", 0},
    Register{0x94, 4, "SWOCTRL", 0},
    Register{0x98, 4, "PWMLOAD", 0},
};

// The register table of an FTM with `Channels` channels.
template <std::size_t Channels>
constexpr auto registers_with_channels() {
    // The size must equal what the three loops fill: 3 + 16 + 20 = 39 registers with eight
    // channels, 3 + 4 + 20 = 27 with two. The parts are joined in rising offset order.
    std::array<Register, counter_registers.size() + 2 * Channels + control_registers.size()>
        table{};
    std::size_t at = 0;
    for (const Register& r : counter_registers) {
        table[at++] = r;
    }
    for (std::size_t i = 0; i < 2 * Channels; ++i) {
        table[at++] = channel_registers[i];
    }
    for (const Register& r : control_registers) {
        table[at++] = r;
    }
    return table;
}

// Both tables have static storage, so the spans that registers_for() hands out stay valid for the
// whole run.
constexpr auto eight_channel_registers = registers_with_channels<8>();
constexpr auto two_channel_registers = registers_with_channels<2>();

std::span<const Register> registers_for(unsigned channels) {
    if (channels == 8) {
        return eight_channel_registers;
    }
    if (channels == 2) {
        return two_channel_registers;
    }
    // The constructor calls this while initialising its base class, so a bad channel count throws
    // before any FTM exists.
    throw std::invalid_argument("an FTM has 8 or 2 channels, not " + std::to_string(channels));
}

bool is_channel_control(std::uint32_t offset, unsigned channels) {
    // Control registers lie 8 bytes apart from 0x0C: 0x14 (C1SC) gives remainder 0 and is
    // accepted, 0x10 (C0V) gives 4 and is not.
    return offset >= Ftm::channel_sc(0) && offset <= Ftm::channel_sc(channels - 1) &&
           (offset - Ftm::channel_sc(0)) % 8 == 0;
}

// A channel whose CHF the counter sets: output compare (MSB:MSA = 01) or
// edge-aligned PWM (MSB = 1). Input capture needs an input the model lacks.
bool compares(std::uint32_t channel_control) {
    return Ftm::msb.in(channel_control) || Ftm::msa.in(channel_control);
}

} // namespace

std::uint32_t Ftm::Segment::period() const {
    // CNTIN 0 with MOD 999 gives 1000 ticks. MOD below CNTIN gives 1, which keeps the divisions
    // and remainders by the period valid.
    return mod >= cntin ? mod - cntin + 1 : 1;
}

std::uint64_t Ftm::Segment::first_wrap() const {
    // The position is always below the period, so this is at least 1: a wrap never falls on tick 0
    // of a segment.
    return period() - position;
}

bool Ftm::Segment::has_match() const {
    // C0V equal to CNTIN is left out: that match would coincide with the wrap, and the output is
    // then 0 % anyway.
    return c0v > cntin && c0v <= mod;
}

std::uint64_t Ftm::Segment::first_match() const {
    // Call this only when has_match() holds, otherwise the subtraction can wrap around. A counter
    // already at or past the match waits for the next round: CNTIN 0, MOD 9, C0V 4 and position 6
    // give 4 + 10 - 6 = 8 ticks.
    const std::uint32_t match = c0v - cntin;
    return position < match ? match - position : match + period() - position;
}

bool Ftm::Segment::set_at_wrap() const {
    return c0v > cntin;
}

std::uint32_t Ftm::Segment::count_at(Picoseconds t) const {
    const std::uint64_t k = ticks.ticks_at(t);
    return cntin + static_cast<std::uint32_t>((position + k) % period());
}

std::uint64_t Ftm::Segment::wraps_until(Picoseconds t) const {
    const std::uint64_t k = ticks.ticks_at(t);
    const std::uint64_t first = first_wrap();
    // The first wrap counts as one, and each full period after it adds another: with period 10 and
    // the first wrap at tick 10, tick 25 gives (25 - 10) / 10 + 1 = 2.
    return k >= first ? (k - first) / period() + 1 : 0;
}

std::uint64_t Ftm::Segment::first_match_of(std::uint32_t value) const {
    // Unlike has_match(), a value equal to CNTIN is allowed here; the result is then the tick of
    // the first wrap. The callers have already ruled out values outside CNTIN to MOD.
    const std::uint32_t match = value - cntin;
    return position < match ? match - position : match + period() - position;
}

std::optional<std::uint64_t> Ftm::Segment::next_match_tick(std::uint32_t value,
                                                           std::uint64_t after) const {
    // A stopped counter, or a value it never passes through, has no next match.
    if (ticks.hz() == 0 || value < cntin || value > mod) {
        return std::nullopt;
    }
    // The search starts one tick later, so a match at `after` itself, already folded into the
    // flags, is not returned again.
    return Progression{first_match_of(value), period()}.next_from(after + 1);
}

std::uint64_t Ftm::Segment::matches_until(std::uint32_t value, Picoseconds t) const {
    if (ticks.hz() == 0 || value < cntin || value > mod) {
        return 0;
    }
    const std::uint64_t k = ticks.ticks_at(t);
    const std::uint64_t first = first_match_of(value);
    return k >= first ? (k - first) / period() + 1 : 0;
}

bool Ftm::Segment::set_at(Picoseconds t) const {
    const std::uint64_t k = ticks.ticks_at(t);
    // Outside PWM, or before the first tick, the output holds the state it had when the segment
    // began.
    if (!pwm || k == 0) {
        return set;
    }
    if (k >= first_wrap()) {
        // Since the last wrap the output was set (unless 0 %) until the match.
        const std::uint32_t now_position = static_cast<std::uint32_t>((position + k) % period());
        if (!set_at_wrap()) {
            return false;
        }
        return !has_match() || now_position < c0v - cntin;
    }
    // Before the first wrap the inherited state lasts until the match clears it, so a change in
    // mid-period does not disturb the output by itself.
    return has_match() && k >= first_match() ? false : set;
}

Ftm::Ftm(ModelHost& host, unsigned index, unsigned channels, const Clocks& clocks)
    : Block(host, "FTM" + std::to_string(index), registers_for(channels)), clocks_(clocks),
      index_(index), channels_(channels) {}

void Ftm::reset() {
    // The stored registers go back to their reset values first; the stopped segment pushed below
    // then agrees with them.
    Block::reset();
    const Picoseconds now = host_.now();
    // The history stays: the output goes low and the counter stops at the reset.
    Segment stopped{now, ClockCounter(now, 0), 0, 0, 0, 0, 0, false, false, false};
    // A segment that began at this very moment is replaced, which keeps the start times in the
    // history distinct.
    if (!segments_.empty() && segments_.back().start == now) {
        segments_.back() = stopped;
    } else {
        segments_.push_back(stopped, now);
    }
    // Without this, the next fold could reach back to before the reset.
    flags_counted_from_ = now;
    line_ = false;
    host_.set_interrupt_line(irq::ftm(index_), false);
}

std::uint64_t Ftm::counter_hz() const {
    const std::uint32_t control = stored(sc);
    // PS divides by a power of two through the shift: 48 MHz with PS = 3 gives 6 MHz. Any CLKS
    // other than the system clock yields 0, a stopped counter.
    return clks.get(control) == clock_system ? clocks_.bus_hz >> ps.get(control) : 0;
}

void Ftm::begin_segment(Picoseconds now, std::optional<std::uint32_t> restart_count) {
    // After a write this does nothing, as write() has already folded up to the same time. It does
    // the work for a clock change or a preset.
    fold_flags(now);
    const Segment& current = segments_.back();
    const std::uint32_t channel = stored(c0sc);
    Segment next{};
    next.start = now;
    next.ticks = ClockCounter(now, counter_hz());
    next.cntin = stored(cntin);
    next.mod = stored(mod);
    next.c0v = stored(c0v);
    next.pwm = msb.in(channel) && (elsb.in(channel) || elsa.in(channel)) && !cpwms.in(stored(sc));
    next.low_true = elsa.in(channel);
    // The output state carries over from the old segment, so a new segment sets or clears nothing
    // on its own; only the polarity can alter the level.
    next.set = current.set_at(now);
    const std::uint32_t count_now = restart_count ? *restart_count : current.count_at(now);
    if (!restart_count && next.ticks.hz() == current.ticks.hz() && current.ticks.hz() != 0) {
        // The prescaler goes on: the ticks keep their phase, from the last one.
        next.ticks = ClockCounter(current.ticks.last_tick_at(now), current.ticks.hz());
    }
    // A count outside the new range starts again at CNTIN: at count 800, lowering MOD to 499 gives
    // position 0.
    next.position = count_now >= next.cntin && count_now <= next.mod ? count_now - next.cntin : 0;
    // Several changes at one time leave a single segment. The starts thus keep rising, which the
    // binary search in channel0_edges() relies on.
    if (current.start == now) {
        segments_.back() = next;
    } else {
        segments_.push_back(next, now);
    }
}

// TOF and the comparing channels' CHF for the counts since they were last
// folded; the segment in force is the one since then.
void Ftm::fold_flags(Picoseconds now) {
    const Segment& current = segments_.back();
    const Picoseconds from = std::max(flags_counted_from_, current.start);
    if (now > from) {
        // Comparing the totals at both ends counts only wraps after `from`. With wraps at ticks 10
        // and 20, a fold from tick 12 to 18 sees 1 and 1, so a TOF cleared at tick 12 stays clear.
        if (current.wraps_until(now) > current.wraps_until(from)) {
            stored(sc) |= tof.mask();
        }
        for (unsigned n = 0; n < channels_; ++n) {
            std::uint32_t& control = stored(channel_sc(n));
            // Compare values come from the registers, not from the segment, which holds only
            // channel 0's. This is why a fold must precede a write to any CnV.
            const std::uint32_t value = count.get(stored(channel_v(n)));
            if (compares(control) &&
                current.matches_until(value, now) > current.matches_until(value, from)) {
                control |= chf.mask();
            }
        }
    }
    flags_counted_from_ = now;
}

// Derives the line from the stored flags, so they must be folded first. The host hears of it only
// when the level changes.
void Ftm::refresh_line() {
    bool high = toie.in(stored(sc)) && tof.in(stored(sc));
    for (unsigned n = 0; n < channels_; ++n) {
        const std::uint32_t control = stored(channel_sc(n));
        high = high || (chie.in(control) && chf.in(control));
    }
    if (high != line_) {
        line_ = high;
        host_.set_interrupt_line(irq::ftm(index_), high);
    }
}

// An update at the next tick where an enabled flag that is clear will set,
// and none otherwise: the delivered PWM, without interrupts, needs none.
void Ftm::schedule(Picoseconds now) {
    withdraw_updates();
    const Segment& current = segments_.back();
    if (current.ticks.hz() == 0) {
        return;
    }
    const std::uint64_t ticks_now = current.ticks.ticks_at(now);
    std::optional<std::uint64_t> next;
    auto consider = [&next](std::optional<std::uint64_t> tick) {
        if (tick && (!next || *tick < *next)) {
            next = tick;
        }
    };
    const std::uint32_t control = stored(sc);
    if (toie.in(control) && !tof.in(control)) {
        // Starts one tick on, because everything up to ticks_now is already in the flags. A flag
        // that is set asks for no update until a write clears it, and that write schedules again.
        consider(Progression{current.first_wrap(), current.period()}.next_from(ticks_now + 1));
    }
    for (unsigned n = 0; n < channels_; ++n) {
        const std::uint32_t channel = stored(channel_sc(n));
        if (chie.in(channel) && !chf.in(channel) && compares(channel)) {
            consider(current.next_match_tick(count.get(stored(channel_v(n))), ticks_now));
        }
    }
    if (next) {
        host_.request_update_at(current.ticks.time_of(*next));
    }
}

void Ftm::update(Picoseconds now) {
    // The order matters: the line needs the folded flags, and schedule() skips those already set.
    fold_flags(now);
    refresh_line();
    schedule(now);
}

void Ftm::clocks_changed(Picoseconds now) {
    // The old segment carries its own clock, so the time up to now is still folded at the old rate
    // even though counter_hz() reads the current one.
    begin_segment(now);
    refresh_line();
    schedule(now);
}

bool Ftm::interrupt_armed() const {
    if (segments_.back().ticks.hz() == 0) {
        return false;
    }
    // Looks at the enables alone; a flag that is already set still counts as armed.
    bool armed = toie.in(stored(sc));
    for (unsigned n = 0; n < channels_; ++n) {
        const std::uint32_t control = stored(channel_sc(n));
        armed = armed || (chie.in(control) && compares(control));
    }
    return armed;
}

std::uint32_t Ftm::read(std::uint32_t offset) {
    const Picoseconds now = host_.now();
    // Brings TOF and CHF up to this moment, so that a polling loop sees them without any update
    // having been requested.
    fold_flags(now);
    if (offset == cnt) {
        // The count is computed from the segment; the stored CNT word is not used.
        return segments_.back().count_at(now);
    }
    if (offset == status) {
        std::uint32_t flags = 0; // STATUS shows every channel's CHF
        for (unsigned n = 0; n < channels_; ++n) {
            // Channel n shows at bit n: CHF set on channels 0 and 3 reads as 0x09.
            flags |= chf.in(stored(channel_sc(n))) ? 1u << n : 0;
        }
        return flags;
    }
    return stored(offset);
}

void Ftm::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    const bool counting = segments_.back().ticks.hz() != 0;
    // Must come before the registers change: the elapsed time belongs to the old compare values,
    // and a flag that set before this write has to be there for the write to clear.
    fold_flags(now);
    write_by_rules(offset, value, lanes);
    switch (offset) {
    case cnt:
        // Whatever was written, the count restarts at CNTIN. Passing a count also restarts the
        // prescaler's phase at this moment.
        begin_segment(now, stored(cntin));
        break;
    case mod:
    case cntin:
    case c0v:
        if (counting) {
            host_.unimplemented(register_name(offset) +
                                " written while the counter runs: the buffered update is not "
                                "modelled, the value takes effect at once");
        }
        begin_segment(now);
        break;
    case sc:
    case c0sc:
        // Clock choice, prescaler and channel 0's mode are part of the segment. A write that only
        // clears a flag also begins one, but count, phase and output carry on.
        begin_segment(now);
        break;
    case status:
        // A flag written 0 clears that channel's CHF.
        for (unsigned n = 0; n < channels_; ++n) {
            // Only flags whose bit lies in the written lanes are touched: a byte write of 0xFE to
            // the lowest byte clears channel 0's CHF and keeps the others.
            if ((lanes & (1u << n)) != 0 && (value & (1u << n)) == 0) {
                stored(channel_sc(n)) &= ~chf.mask();
            }
        }
        break;
    default:
        break;
    }
    if (is_channel_control(offset, channels_)) {
        report_unmodelled_output(offset);
    }
    refresh_line();
    schedule(now);
}

void Ftm::preset(std::uint32_t offset, std::uint32_t value) {
    Block::preset(offset, value);
    if (offset == cnt) {
        // Here the count itself is taken, unlike in write(), if it lies between CNTIN and MOD. The
        // segment copies the registers as they stand, so preset those before CNT.
        begin_segment(host_.now(), value & count.mask());
    }
}

// A channel's outputs: only FTM0's channel 0 in edge-aligned PWM drives a pin.
void Ftm::report_unmodelled_output(std::uint32_t offset) {
    const std::uint32_t reg = stored(offset);
    const bool output = elsb.in(reg) || elsa.in(reg);
    std::string what;
    // With neither MSB nor MSA, the edge bits select input capture. FTM0's C0SC = 0x28 (MSB and
    // ELSB) passes both tests silently, while the same value in C1SC is reported by the second.
    if (!compares(reg) && output) {
        what = "input capture is not modelled, CHF never sets";
    } else if (output && (!msb.in(reg) || offset != c0sc || index_ != 0)) {
        what = "only FTM0's channel 0 in edge-aligned PWM drives a pin";
    }
    if (!what.empty()) {
        host_.unimplemented(register_name(offset) + " = " + hex(reg, 8) + ": " + what);
    }
}

void Ftm::follow(const HistoryPolicy* policy) {
    segments_.follow(policy);
}

Ftm::Pwm Ftm::channel0() const {
    const Segment& current = segments_.back();
    Pwm report;
    report.running = current.ticks.hz() != 0 && current.pwm;
    report.counter_hz = current.ticks.hz();
    report.period_ticks = current.period();
    // With CNTIN 0 and MOD 999, C0V = 250 gives 250 set ticks, C0V = 0 gives none and C0V = 1000
    // gives all 1000. Low-true polarity turns 250 into 750 high ticks.
    const std::uint64_t set_ticks = !current.set_at_wrap() ? 0
                                    : current.has_match()  ? current.c0v - current.cntin
                                                           : current.period();
    report.high_ticks = current.low_true ? report.period_ticks - set_ticks : set_ticks;
    return report;
}

// Walks the segments that touch the window and, within each running PWM segment, merges its wraps
// and matches in time order into level changes.
std::vector<PinEdge> Ftm::channel0_edges(Picoseconds from, Picoseconds to) const {
    // The segment in force at `from - 1` gives the level just before the window.
    const std::vector<Segment>& segments = segments_.entries();
    auto in_force = [&segments](Picoseconds t) {
        auto after =
            std::upper_bound(segments.begin(), segments.end(), t,
                             [](Picoseconds time, const Segment& s) { return time < s.start; });
        // The segment before the first later start is the one in force; end() means that `t` lies
        // before the history begins.
        return after == segments.begin() ? segments.end() : after - 1;
    };
    bool before = false;
    if (from > 0) {
        const auto seg = in_force(from - 1);
        before = seg != segments.end() && seg->level(seg->set_at(from - 1));
    }
    PinLevels line(from, to, before);
    auto seg = in_force(from);
    // A window that opens before the history starts with its oldest segment.
    if (seg == segments.end()) {
        seg = segments.begin();
    }
    for (; seg != segments.end() && !line.past_window(seg->start); ++seg) {
        const Picoseconds end = seg + 1 != segments.end() ? (seg + 1)->start : to;
        const Picoseconds a = std::max(from, seg->start);
        const Picoseconds b = std::min(to, end);
        if (seg->start >= from) {
            // Set even without a tick, since the write that began the segment may have changed the
            // polarity.
            line.set(seg->start, seg->level(seg->set));
        }
        if (seg->ticks.hz() == 0 || !seg->pwm || a >= b) {
            continue;
        }
        const std::uint64_t k_low = seg->ticks.next_tick_from(a);
        // The window end `b` is exclusive. A tick exactly at the next segment's start is already
        // contained in that segment's initial state.
        const std::uint64_t k_high = seg->ticks.ticks_at(b - 1);
        const std::uint64_t period = seg->period();
        std::uint64_t wrap = Progression{seg->first_wrap(), period}.next_from(k_low);
        // Without a match the maximum value keeps this side from ever being the smaller, so only
        // wraps are produced.
        std::uint64_t match = seg->has_match()
                                  ? Progression{seg->first_match(), period}.next_from(k_low)
                                  : UINT64_MAX;
        // A match lies strictly inside the period, so the two are never equal. With CNTIN 0, MOD
        // 9, C0V 4 and position 0, wraps come at 10 and 20 and matches at 4 and 14: set at 10,
        // cleared at 14.
        while (std::min(wrap, match) <= k_high) {
            if (wrap < match) {
                line.set(seg->ticks.time_of(wrap), seg->level(seg->set_at_wrap()));
                wrap += period;
            } else {
                line.set(seg->ticks.time_of(match), seg->level(false));
                match += period;
            }
        }
    }
    return line.take();
}

} // namespace k60sim::models
