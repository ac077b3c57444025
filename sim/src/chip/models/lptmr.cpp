/*
 * Computes the timer's count from elapsed time instead of stepping it. Each access or update first
 * calls advance() to bring the count and TCF up to now; register changes then restart or re-anchor
 * the count, refresh_line() passes TCF and TIE on to the interrupt line, and schedule() asks for
 * an update at the next compare. That order matters, because a change applied before advance()
 * would be taken to have held in the past as well.
 */
#include "chip/models/lptmr.hpp"

#include "chip/interrupt_lines.hpp"

#include <array>

namespace k60sim::models {

namespace {

// CNR is read-only on rev 1 silicon: it reads the counter directly.
constexpr std::array registers{
    Register{Lptmr::csr, 4, "CSR", 0, {.writable = 0x7F, .w1c = Lptmr::tcf.mask()}},
    Register{Lptmr::psr, 4, "PSR", 0, {.writable = 0x7F}},
    Register{Lptmr::cmr, 4, "CMR", 0, {.writable = Lptmr::count.mask()}},
    Register{Lptmr::cnr, 4, "CNR", 0, read_only},
};

constexpr std::uint64_t counter_range = 0x10000;

} // namespace

Lptmr::Lptmr(ModelHost& host, const ReferenceClocks& clocks)
    : Block(host, "LPTMR0", registers), clocks_(clocks) {}

void Lptmr::reset() {
    Block::reset();
    count_ = Count{};
    refresh_line();
}

bool Lptmr::counting() const {
    const std::uint32_t control = stored(csr);
    return ten.in(control) && !tms.in(control);
}

std::uint64_t Lptmr::source_hz() const {
    switch (pcs.get(stored(psr))) {
    case source_mcgirclk:
        return clocks_.mcgirclk_hz;
    case source_lpo:
        return lpo_hz;
    case source_erclk32k:
        return clocks_.erclk32k_hz;
    default:
        return clocks_.oscerclk_hz;
    }
}

// PRESCALE 0 divides by 2 and PRESCALE 15 by 65536; PBYP counts the clock undivided.
std::uint64_t Lptmr::divider() const {
    const std::uint32_t prescaler = stored(psr);
    return pbyp.in(prescaler) ? 1 : std::uint64_t{2} << prescale.get(prescaler);
}

std::uint64_t Lptmr::increments_until(Picoseconds t) const {
    return count_.source.ticks_at(t) / count_.divider;
}

std::uint32_t Lptmr::value() const {
    if (!count_.running) {
        return 0;
    }
    const std::uint64_t n = count_.done - count_.base;
    // Up to the first compare the counter runs on from base_value. After it, with TFC = 0, it
    // repeats from 0: started from 0 with CMR = 4, first and period are both 5, so increment 4
    // reads 4, increment 5 reads 0 and increment 9 reads 4.
    if (n < count_.compares.first || tfc.in(stored(csr))) {
        return static_cast<std::uint32_t>((count_.base_value + n) % counter_range);
    }
    return static_cast<std::uint32_t>((n - count_.compares.first) % count_.compares.period);
}

void Lptmr::advance(Picoseconds now) {
    if (!count_.running) {
        return;
    }
    const std::uint64_t done = increments_until(now);
    const std::uint64_t before = count_.done - count_.base;
    const std::uint64_t after = done - count_.base;
    // Counting the compares on both sides finds one that fell between two calls, however far apart
    // they are. Several in one step still set TCF once.
    if (count_.compares.within(after) > count_.compares.within(before)) {
        stored(csr) |= tcf.mask();
    }
    count_.done = done;
}

// TCF next sets at the count after CNR equals CMR: once from the value now,
// then every CMR + 1 counts (CNR restarts at 0) or every 2^16 (free running).
void Lptmr::rebase_compare(std::uint32_t counter_now) {
    count_.base_value = counter_now;
    count_.base = count_.done;
    const std::uint64_t compare = count.get(stored(cmr));
    // Adding the range before the modulo handles a counter already past CMR: from 10 with CMR = 4
    // it has to wrap first, so TCF sets after 65531 increments.
    count_.compares = Progression{(compare + counter_range - count_.base_value) % counter_range + 1,
                                  tfc.in(stored(csr)) ? counter_range : compare + 1};
}

// The count goes on from now at the source and divider as they are now; the
// prescaler keeps what it had counted unless its divider changed.
void Lptmr::rebase_clock(Picoseconds now) {
    const std::uint64_t next_divider = divider();
    // With a divider of 8 and 21 ticks counted, 5 ticks stay in the prescaler and the next
    // increment comes 3 ticks later.
    const std::uint64_t residue =
        next_divider == count_.divider ? count_.source.ticks_at(now) % next_divider : 0;
    // This has to come before the source is replaced: value() still needs the old base and done.
    // The base and done it leaves are then zeroed, because increments are counted from the new
    // anchor.
    rebase_compare(value());
    count_.source = ClockCounter(now, source_hz(), residue);
    count_.divider = next_divider;
    count_.base = 0;
    count_.done = 0;
}

void Lptmr::restart(Picoseconds now) {
    count_ = Count{}; // not running yet: CNR starts from 0
    count_.source = ClockCounter(now, source_hz());
    count_.divider = divider();
    rebase_compare(0);
    count_.running = true;
}

void Lptmr::refresh_line() {
    const std::uint32_t control = stored(csr);
    const bool high = tie.in(control) && tcf.in(control);
    // The host hears of changes only, so line_ must match the level it was last given.
    if (high != line_) {
        line_ = high;
        host_.set_interrupt_line(irq::low_power_timer, high);
    }
}

void Lptmr::schedule() {
    withdraw_updates();
    // While TCF is set, a further compare changes nothing, so no update is needed. The write that
    // clears TCF ends in schedule() and asks again.
    if (!count_.running || count_.source.hz() == 0 || tcf.in(stored(csr))) {
        return;
    }
    const std::uint64_t n = count_.done - count_.base;
    const std::uint64_t next = count_.compares.next_from(n + 1);
    // The request is in source ticks: with base 0, a next compare at increment 5 and a divider of
    // 2, the update falls on tick 10.
    host_.request_update_at(count_.source.time_of((count_.base + next) * count_.divider));
}

void Lptmr::update(Picoseconds now) {
    advance(now);
    refresh_line();
    schedule();
}

void Lptmr::reference_clocks_changed(Picoseconds now) {
    // A change in a clock that is not selected leaves the count alone. Otherwise the time up to
    // now is counted at the old rate before the new one is taken.
    if (count_.running && source_hz() != count_.source.hz()) {
        advance(now);
        rebase_clock(now);
        schedule();
    }
}

std::uint32_t Lptmr::read(std::uint32_t offset) {
    advance(host_.now());
    return offset == cnr ? value() : stored(offset);
}

void Lptmr::write(std::uint32_t offset, std::uint32_t value_written, std::uint32_t lanes) {
    const Picoseconds now = host_.now();
    // A compare that has already passed must set TCF before the write is applied, or a write of 1
    // to TCF would miss it and the flag would come up afterwards.
    advance(now);
    const std::uint32_t control_before = stored(csr);
    const bool was_counting = counting();
    // value() looks at TFC, so it has to run before the write: with CMR = 4, increment 7 from 0
    // reads 2 with TFC = 0 but would read 7 with TFC = 1.
    const std::uint32_t counter_before = value(); // under the TFC it counted with
    write_by_rules(offset, value_written, lanes);
    switch (offset) {
    case csr:
        if (!ten.in(stored(csr))) {
            stored(csr) &= ~tcf.mask(); // a disabled timer holds CNR and TCF clear
            count_ = Count{};
        } else if (counting() && !was_counting) {
            restart(now);
        } else if (counting() && tfc.in(control_before) != tfc.in(stored(csr))) {
            rebase_compare(counter_before);
        }
        if (!counting()) {
            // Setting TMS with TEN left on ends up here: the counter reads 0, but TCF keeps its
            // state.
            count_.running = false;
        }
        break;
    case psr:
        if (count_.running) {
            rebase_clock(now);
        }
        break;
    case cmr:
        if (count_.running) {
            // CMR already holds its new value, but value() works from the old compares until
            // rebase_compare() replaces them, so the count does not jump.
            rebase_compare(value());
        }
        break;
    default:
        host_.guest_error("LPTMR0_CNR is read-only on rev 1 silicon, which reads the counter "
                          "directly; the write (which latches the count on later revisions) "
                          "does nothing");
        break;
    }
    report_unmodelled(offset, ten.in(control_before));
    refresh_line();
    schedule();
}

void Lptmr::report_unmodelled(std::uint32_t offset, bool was_enabled) {
    const std::uint32_t control = stored(csr);
    if (was_enabled && ten.in(control) && (offset == psr || (offset == cmr && !tcf.in(control)))) {
        host_.guest_error(register_name(offset) +
                          " written while the timer is enabled (the manual asks for TEN = 0" +
                          (offset == cmr ? " or TCF = 1" : "") +
                          "): the value takes effect at once");
    }
    if (!ten.in(control)) {
        return;
    }
    if (tms.in(control)) {
        host_.unimplemented("LPTMR0_CSR TMS = 1: the pulse counter mode is not modelled, the "
                            "counter stays at 0");
    } else if (pcs.get(stored(psr)) == source_erclk32k && !clocks_.erclk32k_from_rtc) {
        host_.unimplemented("LPTMR0_PSR PCS = 2 selects ERCLK32K from OSC32KCLK (SIM_SOPT1 "
                            "OSC32KSEL = 0), which is not modelled: the counter does not count");
    }
}

bool Lptmr::read_is_steady(std::uint32_t offset) const {
    // CSR changes through writes and requested updates, while CNR moves with time alone.
    return offset == csr;
}

std::string Lptmr::never_changes(std::uint32_t offset, std::uint32_t polled) const {
    // With TCF set in the polled value there is nothing left to wait for. The checks below name
    // the first cause that keeps it clear, and an empty string means it can still set.
    if (offset != csr || tcf.in(polled)) {
        return {};
    }
    if (!ten.in(stored(csr))) {
        return "TCF (bit 7) never sets: the timer is off (LPTMR0_CSR TEN = 0)";
    }
    if (tms.in(stored(csr))) {
        return "TCF (bit 7) never sets: the pulse counter mode is not modelled";
    }
    if (count_.source.hz() == 0) {
        static constexpr std::array names{"MCGIRCLK", "the LPO", "ERCLK32K", "OSCERCLK"};
        return std::string("TCF (bit 7) never sets: the selected clock (") +
               names[pcs.get(stored(psr))] + ", LPTMR0_PSR PCS) is off";
    }
    return {};
}

bool Lptmr::interrupt_armed() const {
    // A selected clock at 0 Hz never reaches a compare, so it does not count as armed.
    return counting() && count_.source.hz() != 0 && tie.in(stored(csr));
}

} // namespace k60sim::models
