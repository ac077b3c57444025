// MCG, the multipurpose clock generator.
//   base, size  0x40064000, a 4 KB slot (registers 0x00-0x0B, 8-bit)
//   interrupts  IRQ 84: LOLS with C6 LOLIE
//   clocks      the board's reference on EXTAL and the internal references;
//               gives MCGOUTCLK, which SIM_CLKDIV1 divides, and MCGIRCLK; no gate
//   pins        none (EXTAL is the board's)
//
// Modelled: the clock source selection of C1 (FLL, internal reference, external
// reference), the FLL (reference from the 32.768 kHz slow internal clock or the
// divided external reference, C4's DCO range and DMX32 factor; a DCO without
// reference keeps its last rate), the PLL (C5 PRDIV, C6 VDIV and PLLS; LOCK
// after the settings' lock time, only with a reference in the 2-4 MHz input
// range and the VCO in 48-100 MHz), and the status register S following them
// (IREFST, CLKST once the selected clock is there, PLLST, LOCK, OSCINIT,
// IRCST). MCGOUTCLK follows CLKST, that is the clock actually selected. S LOLS
// (write 1 to clear) sets when a locked PLL's dividers change while it stays
// enabled, the one loss of lock the model can have (the reference never fails);
// with C6 LOLIE it holds the interrupt line (IRQ 84) high. Not modelled, and
// reported when enabled: the clock monitor (C6 CME), low-power bypass (C2 LP)
// and the auto trim machine (ATC ATME); the trims of C3/C4 are stored only.
#pragma once

#include "chip/models/block.hpp"
#include "k60sim/settings.hpp"

#include <optional>

namespace k60sim::models {

class Mcg final : public Block {
  public:
    static constexpr std::uint32_t c1 = 0x00, c2 = 0x01, c3 = 0x02, c4 = 0x03, c5 = 0x04, c6 = 0x05,
                                   s = 0x06, atc = 0x08, atcvh = 0x0A, atcvl = 0x0B;

    static constexpr Field clks{6, 2}, frdiv{3, 3}, irefs = bit(2), irclken = bit(1); // C1
    static constexpr Field range{4, 2}, erefs = bit(2), lp = bit(1), ircs = bit(0);   // C2
    static constexpr Field dmx32 = bit(7), drst_drs{5, 2};                            // C4
    static constexpr Field pllclken = bit(6), pllsten = bit(5), prdiv{0, 5};          // C5
    static constexpr Field lolie = bit(7), plls = bit(6), cme = bit(5), vdiv{0, 5};   // C6
    static constexpr Field lols = bit(7), lock = bit(6), pllst = bit(5), irefst = bit(4),
                           clkst{2, 2}, oscinit = bit(1), ircst = bit(0); // S
    static constexpr Field atme = bit(7), atms = bit(6);                  // ATC

    // CLKS / CLKST values.
    static constexpr std::uint32_t source_fll_or_pll = 0, source_internal = 1, source_external = 2,
                                   source_pll = 3;

    static constexpr std::uint64_t slow_irc_hz = 32'768;
    static constexpr std::uint64_t fast_irc_hz = 4'000'000;

    Mcg(ModelHost& host, const ChipSettings& settings);

    void reset() override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override;
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    std::uint64_t mcgout_hz() const;
    // MCGIRCLK: the slow or fast internal reference (C2 IRCS) while C1 IRCLKEN is set.
    std::uint64_t mcgirclk_hz() const;

  private:
    struct PllConfig {
        bool enabled;
        std::uint32_t prdiv;
        std::uint32_t vdiv;
        friend bool operator==(const PllConfig&, const PllConfig&) = default;
    };

    PllConfig pll_config() const;
    // Why the PLL as configured cannot lock, or "" if it can.
    std::string pll_lock_obstacle() const;
    std::uint64_t pll_hz() const;
    std::uint64_t fll_hz() const;
    void restart_pll_if_changed();
    void update_status();
    void report_unmodelled();
    void refresh_line();

    const ChipSettings& settings_;
    PllConfig pll_;
    bool locked_ = false;
    std::optional<Picoseconds> lock_at_;
    std::uint64_t last_fll_hz_ = 0;
    bool lost_lock_ = false; // S LOLS
    bool line_ = false;
};

} // namespace k60sim::models
