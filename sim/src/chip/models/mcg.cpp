/*
 * Turns the MCG control registers into clock rates and into the status the guest polls. After each
 * write the PLL is restarted if its setup changed, S is rebuilt from the control registers and the
 * lock state, and the loss-of-lock interrupt line follows. The PLL locks later, in an update
 * requested for the end of the lock time. The output rate is read back from CLKST in S, so S has
 * to be current before mcgout_hz() is asked.
 */
#include "chip/models/mcg.hpp"

#include "chip/clock_tree.hpp"
#include "chip/interrupt_lines.hpp"

#include <array>

namespace k60sim::models {

namespace {

// S shows the clock state (its LOLS, write 1 to clear, is the model's state).
constexpr AccessRules c5_rules{.writable =
                                   Mcg::pllclken.mask() | Mcg::pllsten.mask() | Mcg::prdiv.mask()};
// ATC: ATMF (bit 5) is write-1-to-clear.
constexpr AccessRules atc_rules{.writable = Mcg::atme.mask() | Mcg::atms.mask(), .w1c = 0x20};

constexpr std::array registers{
    Register{Mcg::c1, 1, "C1", 0x04},           Register{Mcg::c2, 1, "C2", 0x00},
    Register{Mcg::c3, 1, "C3", 0x00},           Register{Mcg::c4, 1, "C4", 0x00},
    Register{Mcg::c5, 1, "C5", 0x00, c5_rules}, Register{Mcg::c6, 1, "C6", 0x00},
    Register{Mcg::s, 1, "S", 0x10, read_only},  Register{Mcg::atc, 1, "ATC", 0x00, atc_rules},
    Register{Mcg::atcvh, 1, "ATCVH", 0x00},     Register{Mcg::atcvl, 1, "ATCVL", 0x00},
};

constexpr std::uint64_t pll_reference_min_hz = 2'000'000;
constexpr std::uint64_t pll_reference_max_hz = 4'000'000;
constexpr std::uint64_t vco_min_hz = 48'000'000;
constexpr std::uint64_t vco_max_hz = 100'000'000;
constexpr std::uint32_t vdiv_offset = 24; // the PLL multiplies by VDIV + 24
constexpr std::uint32_t prdiv_max = 24;   // 25-31 are reserved

// The FLL locks to references of 31.25-39.0625 kHz; its DCO range and factor
// come from C4 DRST_DRS and DMX32.
constexpr std::uint64_t fll_reference_min_hz_x16 = 500'000; // 31.25 kHz * 16
// The references are held times 16 so that 31.25 and 39.0625 kHz are whole numbers.
constexpr std::uint64_t fll_reference_max_hz_x16 = 625'000; // 39.0625 kHz * 16
constexpr std::array<std::uint64_t, 4> fll_factor_wide{640, 1280, 1920, 2560};
constexpr std::array<std::uint64_t, 4> fll_factor_dmx32{732, 1464, 2197, 2929};

} // namespace

Mcg::Mcg(ModelHost& host, const ChipSettings& settings)
    : Block(host, "MCG", registers), settings_(settings), pll_{false, 0, 0} {}

void Mcg::reset() {
    Block::reset();
    // Taken from the reset register values, so that the first write is compared with the real
    // setup and does not restart an unchanged PLL.
    pll_ = pll_config();
    locked_ = false;
    lost_lock_ = false;
    line_ = false;
    host_.set_interrupt_line(irq::mcg, false);
    lock_at_.reset();
    last_fll_hz_ = slow_irc_hz * fll_factor_wide[0];
    update_status();
}

void Mcg::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
    write_by_rules(offset, value, lanes);
    // S is read-only to write_by_rules(), so the write of 1 that clears LOLS is handled here, and
    // only if its byte lane was written.
    if (offset == s && (value & lanes & lols.mask()) != 0) {
        lost_lock_ = false;
    }
    if (offset == c1 && clks.get(stored(c1)) == 3) {
        host_.guest_error("MCG_C1 CLKS = 3 is reserved: the output clock stays as it is");
    }
    report_unmodelled();
    // The order matters: the restart may clear locked_ and set lost_lock_, which update_status()
    // shows in S and refresh_line() turns into the interrupt.
    restart_pll_if_changed();
    update_status();
    refresh_line();
}

void Mcg::refresh_line() {
    const bool high = lolie.in(stored(c6)) && lost_lock_;
    if (high != line_) {
        line_ = high;
        host_.set_interrupt_line(irq::mcg, high);
    }
}

void Mcg::update(Picoseconds now) {
    // Without a pending lock time an update does nothing. Locking leaves lost_lock_ as it is, so
    // the interrupt line needs no refresh here.
    if (lock_at_ && now >= *lock_at_) {
        lock_at_.reset();
        locked_ = true;
        update_status();
    }
}

void Mcg::report_unmodelled() {
    if (cme.in(stored(c6))) {
        host_.unimplemented("MCG_C6 CME: the clock monitor is not modelled");
    }
    if (lp.in(stored(c2))) {
        host_.unimplemented("MCG_C2 LP: the low-power bypass modes are not modelled");
    }
    if (atme.in(stored(atc))) {
        host_.unimplemented("MCG_ATC ATME: the auto trim machine is not modelled");
    }
}

Mcg::PllConfig Mcg::pll_config() const {
    // PLLCLKEN runs the PLL without selecting it, so LOCK can set while the FLL still drives the
    // output.
    return {plls.in(stored(c6)) || pllclken.in(stored(c5)), prdiv.get(stored(c5)),
            vdiv.get(stored(c6))};
}

// The lock delay starts afresh whenever the PLL's enable or dividers change.
void Mcg::restart_pll_if_changed() {
    const PllConfig config = pll_config();
    if (config == pll_) {
        return;
    }
    // A locked PLL whose dividers change while it stays on loses its lock.
    if (locked_ && pll_.enabled && config.enabled) {
        lost_lock_ = true;
    }
    pll_ = config;
    locked_ = false;
    lock_at_.reset();
    // The update asked for under the old setup is dropped, or it would stay requested for a lock
    // time that no longer holds.
    withdraw_updates();
    // With an obstacle, lock_at_ stays empty and the PLL never locks; never_changes() relies on
    // this to name the reason.
    if (pll_.enabled && pll_lock_obstacle().empty()) {
        lock_at_ = host_.now() + settings_.pll_lock_time;
        host_.request_update_at(*lock_at_);
    }
}

std::string Mcg::pll_lock_obstacle() const {
    if (!pll_.enabled) {
        return "the PLL is off (C6 PLLS = 0, C5 PLLCLKEN = 0)";
    }
    if (!settings_.reference_present) {
        return "no external reference clock";
    }
    if (settings_.pll_never_locks) {
        return "the PLL does not lock (fault setting)";
    }
    if (pll_.prdiv > prdiv_max) {
        return "C5 PRDIV " + std::to_string(pll_.prdiv) + " is reserved (0-24 divide the " +
               "reference by 1-25)";
    }
    const std::uint64_t divider = pll_.prdiv + 1;
    const std::uint64_t ref = settings_.reference_hz;
    // The limits are multiplied by the divider instead of dividing the reference, which would
    // round down: 8,000,001 Hz over 2 would come out as exactly 4 MHz and pass.
    if (ref < pll_reference_min_hz * divider || ref > pll_reference_max_hz * divider) {
        return "PLL reference " + megahertz(ref / divider) + " (external " + megahertz(ref) +
               " / (PRDIV " + std::to_string(pll_.prdiv) + " + 1)) is outside 2-4 MHz";
    }
    // An 8 MHz reference with PRDIV 1 and VDIV 0 gives 192 MHz here, which over the divider of 2
    // is a 96 MHz VCO, inside the range.
    const std::uint64_t multiplied = ref * (pll_.vdiv + vdiv_offset);
    if (multiplied < vco_min_hz * divider || multiplied > vco_max_hz * divider) {
        return "VCO " + megahertz(multiplied / divider) + " (VDIV " + std::to_string(pll_.vdiv) +
               " + 24 times the PLL reference) is outside 48-100 MHz";
    }
    return {};
}

std::uint64_t Mcg::pll_hz() const {
    // Lock is not checked here: the rate is the one the dividers ask for, and 0 without the PLL or
    // its reference.
    if (!pll_.enabled || !settings_.reference_present) {
        return 0;
    }
    return settings_.reference_hz * (pll_.vdiv + vdiv_offset) / (pll_.prdiv + 1);
}

std::uint64_t Mcg::fll_hz() const {
    return last_fll_hz_;
}

void Mcg::update_status() {
    const std::uint32_t control1 = stored(c1);
    const std::uint32_t control2 = stored(c2);
    const std::uint32_t control4 = stored(c4);

    // The FLL follows its reference; without one its DCO keeps the last rate.
    std::uint64_t reference_x16 = 0;
    if (irefs.in(control1)) {
        reference_x16 = slow_irc_hz * 16;
    } else if (settings_.reference_present) {
        // With RANGE other than 0 and FRDIV 3 the divider is 32 << 3 = 256, which brings 8 MHz
        // down to 31.25 kHz; with RANGE 0 it would be 8.
        const std::uint64_t divider = (range.get(control2) == 0 ? 1u : 32u) << frdiv.get(control1);
        reference_x16 = settings_.reference_hz * 16 / divider;
    }
    if (reference_x16 != 0) {
        const std::size_t drs = drst_drs.get(control4);
        const std::uint64_t factor =
            dmx32.in(control4) ? fll_factor_dmx32[drs] : fll_factor_wide[drs];
        // A reference outside the lock range is taken as the nearest limit, so the rate stays
        // within what the chosen factor gives for 31.25 to 39.0625 kHz.
        std::uint64_t clamped = reference_x16;
        if (clamped < fll_reference_min_hz_x16) {
            clamped = fll_reference_min_hz_x16;
        } else if (clamped > fll_reference_max_hz_x16) {
            clamped = fll_reference_max_hz_x16;
        }
        // 500,000 (31.25 kHz times 16) with factor 640 gives 20 MHz.
        last_fll_hz_ = clamped * factor / 16;
    }

    // Starting from the source now shown keeps CLKST where it is when a switch cannot complete:
    // the PLL is not locked yet, the external reference is absent, or CLKS is 3.
    std::uint32_t source = clkst.get(stored(s));
    switch (clks.get(control1)) {
    case source_fll_or_pll:
        if (!plls.in(stored(c6))) {
            source = source_fll_or_pll;
        } else if (locked_) {
            source = source_pll;
        }
        break;
    case source_internal:
        source = source_internal;
        break;
    case source_external:
        if (settings_.reference_present) {
            source = source_external;
        }
        break;
    default:
        break;
    }

    // S is built anew each time, so a flag with a memory of its own, such as LOLS, has to live in
    // a member.
    std::uint32_t status = clkst.put(source);
    if (lost_lock_) {
        status |= lols.mask();
    }
    if (locked_) {
        status |= lock.mask();
    }
    if (plls.in(stored(c6))) {
        status |= pllst.mask();
    }
    if (irefs.in(control1)) {
        status |= irefst.mask();
    }
    if (erefs.in(control2) && settings_.reference_present) {
        status |= oscinit.mask();
    }
    if (ircs.in(control2)) {
        status |= ircst.mask();
    }
    stored(s) = status;
}

std::uint64_t Mcg::mcgout_hz() const {
    // The source is the one CLKST shows, not the one CLKS asks for, so the old rate holds until
    // the switch has happened. The default case is CLKST 3, the PLL.
    switch (clkst.get(stored(s))) {
    case source_fll_or_pll:
        return fll_hz();
    case source_internal:
        return ircs.in(stored(c2)) ? fast_irc_hz : slow_irc_hz;
    case source_external:
        return settings_.reference_present ? settings_.reference_hz : 0;
    default:
        return pll_hz();
    }
}

std::uint64_t Mcg::mcgirclk_hz() const {
    if (!irclken.in(stored(c1))) {
        return 0;
    }
    return ircs.in(stored(c2)) ? fast_irc_hz : slow_irc_hz;
}

// S follows the control registers at once and LOCK at the lock time (an update).
bool Mcg::read_is_steady(std::uint32_t offset) const {
    return offset == s;
}

std::string Mcg::never_changes(std::uint32_t offset, std::uint32_t value) const {
    // No verdict is given if the polled value differs from S as it is now, or while a lock is
    // pending, since the poll may still end.
    if (offset != s || value != stored(s) || lock_at_) {
        return {};
    }
    const std::uint32_t selected = clks.get(stored(c1));
    const std::uint32_t shown = clkst.get(stored(s));
    // update_status() leaves the external source unselected only when the reference is absent, so
    // that is the one reason to give.
    if (selected == source_external && shown != source_external) {
        return "CLKST (bits 3-2) never reaches 2: no external reference clock";
    }
    // No lock is pending at this point, so a PLL that is on but not locked has an obstacle to
    // report.
    if (pll_.enabled && !locked_) {
        const std::string waited =
            selected == source_fll_or_pll && plls.in(stored(c6))
                ? "CLKST (bits 3-2) never reaches 3 and LOCK (bit 6) never sets: "
                : "LOCK (bit 6) never sets: ";
        return waited + pll_lock_obstacle();
    }
    return "no clock change is under way, so no status bit changes";
}

} // namespace k60sim::models
