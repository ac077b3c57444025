/*
 * Four down-counters worked out from time instead of being stepped. Reads, writes, updates and
 * clock changes first run advance, which turns the time into units per channel, hands expiries
 * down the chain and sets TIF; only then does a write or a clock change alter a count, through
 * rebase or refresh_running. A count is a start, a progression of expiries and the units done,
 * from which value derives CVAL. After a change, schedule asks the host for the next update that
 * can set a flag.
 */
#include "chip/models/pit.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::models {

namespace {

constexpr AccessRules mcr_rules{.writable = Pit::mdis.mask() | Pit::frz.mask()};
// CVAL shows the count.
constexpr AccessRules cval_rules = read_only;
constexpr AccessRules tctrl_rules{.writable = Pit::chn.mask() | Pit::tie.mask() | Pit::ten.mask()};
constexpr AccessRules tflg_rules{.writable = 0, .w1c = Pit::tif.mask()};

constexpr std::array registers{
    Register{Pit::mcr, 4, "MCR", 0x00000002, mcr_rules},
    Register{Pit::ldval(0), 4, "LDVAL0", 0},
    Register{Pit::cval(0), 4, "CVAL0", 0, cval_rules},
    Register{Pit::tctrl(0), 4, "TCTRL0", 0, tctrl_rules},
    Register{Pit::tflg(0), 4, "TFLG0", 0, tflg_rules},
    Register{Pit::ldval(1), 4, "LDVAL1", 0},
    Register{Pit::cval(1), 4, "CVAL1", 0, cval_rules},
    Register{Pit::tctrl(1), 4, "TCTRL1", 0, tctrl_rules},
    Register{Pit::tflg(1), 4, "TFLG1", 0, tflg_rules},
    Register{Pit::ldval(2), 4, "LDVAL2", 0},
    Register{Pit::cval(2), 4, "CVAL2", 0, cval_rules},
    Register{Pit::tctrl(2), 4, "TCTRL2", 0, tctrl_rules},
    Register{Pit::tflg(2), 4, "TFLG2", 0, tflg_rules},
    Register{Pit::ldval(3), 4, "LDVAL3", 0},
    Register{Pit::cval(3), 4, "CVAL3", 0, cval_rules},
    Register{Pit::tctrl(3), 4, "TCTRL3", 0, tctrl_rules},
    Register{Pit::tflg(3), 4, "TFLG3", 0, tflg_rules},
};

} // namespace

Pit::Pit(ModelHost& host, const Clocks& clocks) : Block(host, "PIT", registers), clocks_(clocks) {}

void Pit::reset() {
    Block::reset();
    counts_.fill(Count{});
    // lines_ still holds the levels from before the reset, so this call sees the difference and
    // takes down a line that was high.
    refresh_lines();
}

// Channel 0 has no channel before it: its CHN does nothing.
bool Pit::chained(unsigned n) const {
    return n > 0 && chn.in(stored(tctrl(n)));
}

bool Pit::should_run(unsigned n) const {
    return !mdis.in(stored(mcr)) && ten.in(stored(tctrl(n)));
}

// Every channel's count up to `now`: the free-running ones by the bus clock's
// ticks, each chained one by the expiries of the channel before it.
void Pit::advance(Picoseconds now) {
    // Channels go in rising order because a chained one needs the expiries its predecessor made in
    // this same call. A stopped channel carries 0, so one chained to it stands still.
    std::uint64_t carried = 0;
    for (unsigned n = 0; n < channels; ++n) {
        Count& count = counts_[n];
        if (!count.running) {
            carried = 0;
            continue;
        }
        const std::uint64_t units = chained(n) ? count.done + carried : count.clock.ticks_at(now);
        carried = expire(n, units);
    }
}

std::uint64_t Pit::expire(unsigned n, std::uint64_t units) {
    Count& count = counts_[n];
    // Several expiries may fall in one leap. With first 4 and period 4, going from 3 to 9 units
    // passes 4 and 8: TIF is set once, but 2 is returned for the next channel to count.
    const std::uint64_t expiries = count.expiries.within(units) - count.expiries.within(count.done);
    count.done = units;
    if (expiries != 0) {
        stored(tflg(n)) |= tif.mask();
    }
    return expiries;
}

std::uint32_t Pit::value(unsigned n) const {
    const Count& count = counts_[n];
    if (!count.running) {
        return count.stopped_value;
    }
    // With LDVAL 3 a fresh start has first 4 and period 4: done 0 gives 3, done 3 gives 0, and
    // done 4 is the reload and gives 3 again.
    const auto [first, period] = count.expiries;
    if (count.done < first) {
        return static_cast<std::uint32_t>(first - 1 - count.done);
    }
    return static_cast<std::uint32_t>(period - 1 - (count.done - first) % period);
}

// The count goes on from now: `first` units to the next reload, then periods
// of LDVAL + 1, at the bus clock as it is now.
void Pit::rebase(unsigned n, Picoseconds now, std::uint64_t first) {
    Count& count = counts_[n];
    if (!chained(n)) {
        // From the last tick, so that the partial tick before now still counts.
        const Picoseconds from =
            count.running && count.done > 0 ? count.clock.time_of(count.done) : now;
        count.clock = ClockCounter(from, clocks_.bus_hz);
    }
    // The sum is made in 64 bits, so LDVAL 0xFFFFFFFF gives a period of 2^32 and not 0.
    count.expiries = Progression{first, std::uint64_t{stored(ldval(n))} + 1};
    count.done = 0;
    count.running = true;
}

void Pit::refresh_running(Picoseconds now) {
    for (unsigned n = 0; n < channels; ++n) {
        Count& count = counts_[n];
        const bool run = should_run(n);
        if (run && !count.running) {
            rebase(n, now, std::uint64_t{stored(ldval(n))} + 1);
        } else if (!run && count.running) {
            // Taken before running is cleared, since value returns stopped_value for a channel
            // that does not run.
            count.stopped_value = value(n);
            count.running = false;
        }
    }
}

std::optional<Picoseconds> Pit::next_expiry(unsigned n) const {
    const Count& count = counts_[n];
    if (!count.running || chained(n) || count.clock.hz() == 0) {
        return std::nullopt;
    }
    // From done + 1, because expire has already handed out an expiry that falls on done.
    return count.clock.time_of(count.expiries.next_from(count.done + 1));
}

// An update where a flag will set: at the next expiry of the free-running
// channel that heads its chain, while a flag of the chain is clear. So TFLG
// changes only at updates, and a poll of it may skip ahead.
void Pit::schedule() {
    withdraw_updates();
    for (unsigned head = 0; head < channels; ++head) {
        if (chained(head)) {
            continue;
        }
        bool wanted = false;
        // The walk covers the head and the chained channels directly after it. If TIF0 is set but
        // chained channel 1 has TIF clear, updates go on at the expiries of channel 0, as the next
        // may be the one that sets TIF1.
        for (unsigned n = head; n < channels && (n == head || chained(n)); ++n) {
            wanted = wanted || !tif.in(stored(tflg(n)));
        }
        if (wanted) {
            if (const std::optional<Picoseconds> at = next_expiry(head)) {
                host_.request_update_at(*at);
            }
        }
    }
}

void Pit::refresh_lines() {
    for (unsigned n = 0; n < channels; ++n) {
        const bool high = tie.in(stored(tctrl(n))) && tif.in(stored(tflg(n)));
        if (high != lines_[n]) {
            lines_[n] = high;
            host_.set_interrupt_line(irq::pit(n), high);
        }
    }
}

void Pit::update(Picoseconds now) {
    advance(now);
    refresh_lines();
    schedule();
}

void Pit::clocks_changed(Picoseconds now) {
    // The counters keep the rate they were built with, so this still counts at the old rate up to
    // now. The rebase with CVAL + 1 units then keeps the count: CVAL 3 gives first 4, which reads
    // 3 again. Chained channels count expiries and need no rebase.
    advance(now);
    for (unsigned n = 0; n < channels; ++n) {
        if (counts_[n].running && !chained(n)) {
            rebase(n, now, std::uint64_t{value(n)} + 1);
        }
    }
    schedule();
}

std::uint32_t Pit::read(std::uint32_t offset) {
    advance(host_.now());
    for (unsigned n = 0; n < channels; ++n) {
        if (offset == cval(n)) {
            return value(n);
        }
    }
    return stored(offset);
}

void Pit::write(std::uint32_t offset, std::uint32_t value_written, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    advance(now);
    const std::uint32_t before = stored(offset);
    write_by_rules(offset, value_written, lanes);
    for (unsigned n = 0; n < channels; ++n) {
        // value works from the old progression although the new LDVAL is already stored. With 9
        // left and 99 written, first is 10 and the period after it 100.
        if (offset == ldval(n) && counts_[n].running) {
            rebase(n, now, std::uint64_t{value(n)} + 1); // the new value at the next reload
        } else if (offset == tctrl(n) && counts_[n].running &&
                   (n > 0 && chn.in(before)) != chained(n)) {
            // Chained or unchained: the channel counts something else from now on.
            rebase(n, now, std::uint64_t{stored(ldval(n))} + 1);
        }
    }
    refresh_running(now);
    refresh_lines();
    schedule();
}

bool Pit::read_is_steady(std::uint32_t offset) const {
    return offset >= tflg(0) && (offset - tflg(0)) % 0x10 == 0;
}

// Only a TFLG polled with TIF clear is judged; an empty answer gives no reason to stop polling.
std::string Pit::never_changes(std::uint32_t offset, std::uint32_t polled) const {
    for (unsigned n = 0; n < channels; ++n) {
        if (offset != tflg(n) || tif.in(polled)) {
            continue;
        }
        const std::string channel = std::to_string(n);
        if (mdis.in(stored(mcr))) {
            return "TIF (bit 0) never sets: the PIT is off (PIT_MCR MDIS = 1)";
        }
        if (!ten.in(stored(tctrl(n)))) {
            return "TIF (bit 0) never sets: channel " + channel + " is off (PIT_TCTRL" + channel +
                   " TEN = 0)";
        }
        if (!chained(n) && clocks_.bus_hz == 0) {
            return "TIF (bit 0) never sets: the bus clock is stopped";
        }
    }
    return {};
}

bool Pit::interrupt_armed() const {
    if (mdis.in(stored(mcr))) {
        return false;
    }
    for (unsigned n = 0; n < channels; ++n) {
        const std::uint32_t control = stored(tctrl(n));
        if (ten.in(control) && tie.in(control)) {
            return true;
        }
    }
    return false;
}

} // namespace k60sim::models
