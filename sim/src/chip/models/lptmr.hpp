// LPTMR0, the low-power timer.
//   base, size  0x40040000, a 4 KB slot (registers 0x0-0xF, 32-bit)
//   interrupts  IRQ 85: TCF with TIE
//   clocks      one of MCGIRCLK, the 1 kHz LPO, ERCLK32K and OSCERCLK (PSR PCS);
//               gate SIM_SCGC5 bit 0
//   pins        none (the pulse inputs are not modelled)
//
// Modelled: the time counter mode (CSR TMS = 0). While CSR TEN is set the
// 16-bit counter CNR counts the clock PSR PCS selects (0 MCGIRCLK, 1 LPO 1 kHz,
// 2 ERCLK32K, 3 OSCERCLK), divided by 2^(PRESCALE + 1) or undivided with PBYP.
// TCF sets at the count after CNR equals CMR; CNR then restarts at 0 (TFC = 0)
// or goes on to wrap at 0xFFFF (TFC = 1). TCF is write 1 to clear; clearing TEN
// stops the timer, clears CNR and TCF. The interrupt line (IRQ 85) is high
// while TCF and TIE are set. CNR reads the counter directly, as on rev 1
// silicon; it is read-only there (later revisions latch the count on a write to
// CNR, which this model reports). Times are computed, not counted: an update is
// asked for only where TCF will set. Not modelled, and reported when used: the
// pulse counter mode (TMS = 1, TPS, TPP, the glitch filter) and a selected
// clock the model does not give (OSC32KCLK as ERCLK32K). The one or two clocks
// of synchronisation before the first count are not modelled. PSR, CMR, TMS and
// TFC changed while TEN is set take effect at once; the manual asks for TEN = 0
// (CMR: or TCF = 1), and such a write is reported.
#pragma once

#include "chip/counter.hpp"
#include "chip/models/block.hpp"
#include "chip/reference_clocks.hpp"

#include <optional>

namespace k60sim::models {

class Lptmr final : public Block {
  public:
    static constexpr std::uint32_t csr = 0x0, psr = 0x4, cmr = 0x8, cnr = 0xC;

    static constexpr Field tcf = bit(7), tie = bit(6), tps{4, 2}, tpp = bit(3), tfc = bit(2),
                           tms = bit(1), ten = bit(0);               // CSR
    static constexpr Field prescale{3, 4}, pbyp = bit(2), pcs{0, 2}; // PSR
    static constexpr Field count{0, 16};                             // CMR, CNR
    static constexpr std::uint32_t source_mcgirclk = 0, source_lpo = 1, source_erclk32k = 2,
                                   source_oscerclk = 3;
    static constexpr std::uint64_t lpo_hz = 1'000;

    Lptmr(ModelHost& host, const ReferenceClocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override; // CSR
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // The selected reference clock may have changed at `now`.
    void reference_clocks_changed(Picoseconds now);
    // Counting with the interrupt enabled: a core asleep on it waits for it.
    bool interrupt_armed() const;

  private:
    // The count since the source's anchor: its ticks on top of those already
    // in the prescaler there (the source's base); CNR increments every
    // `divider` ticks. From increment `base` on (CNR `base_value` there) TCF
    // sets at the compares' counts.
    struct Count {
        bool running = false;
        ClockCounter source;
        std::uint64_t divider = 1;
        std::uint64_t base = 0;
        std::uint32_t base_value = 0;
        Progression compares;
        std::uint64_t done = 0; // increments since the anchor, counted so far
    };

    bool counting() const; // enabled in time counter mode
    std::uint64_t source_hz() const;
    std::uint64_t divider() const;
    std::uint64_t increments_until(Picoseconds t) const;
    std::uint32_t value() const;
    void advance(Picoseconds now);
    void restart(Picoseconds now);
    void rebase_compare(std::uint32_t counter_now);
    void rebase_clock(Picoseconds now);
    void refresh_line();
    void schedule();
    void report_unmodelled(std::uint32_t offset, bool was_enabled);

    const ReferenceClocks& clocks_;
    Count count_;
    bool line_ = false;
};

} // namespace k60sim::models
