// SysTick, the Cortex-M4's 24-bit system timer.
//   base, size  0xE000E010, 0x10 bytes (registers 0x0-0xF, 32-bit)
//   interrupts  the SysTick exception (15), pended in the exception state: no IRQ line
//   clocks      the core clock
//   pins        none
//
// Modelled: SYST_CSR (ENABLE, TICKINT, CLKSOURCE reads 1: the K60 gives SysTick
// no reference clock, so it counts the core clock; COUNTFLAG, cleared by a read
// of CSR and by a write of CVR), SYST_RVR (RELOAD, 24 bits), SYST_CVR (the
// counter; a write of any value clears it), SYST_CALIB (NOREF set, no TENMS).
// The counter decrements once per core clock cycle while enabled; when it
// reaches 0 COUNTFLAG sets and, with TICKINT, the SysTick exception (15) is
// pending; the next cycle reloads RVR, so the period is RVR + 1 cycles. A
// reload of 0 stops the counter at 0. The counter is computed from simulated
// time, not stepped: the model asks for an update only at a wrap that pends the
// exception.
#pragma once

#include "chip/counter.hpp"
#include "chip/exception_control.hpp"
#include "chip/models/block.hpp"

namespace k60sim::models {

class SysTick final : public Block {
  public:
    static constexpr std::uint32_t csr = 0x0, rvr = 0x4, cvr = 0x8, calib = 0xC;
    static constexpr Field enable = bit(0);
    static constexpr Field tickint = bit(1);
    static constexpr Field clksource = bit(2);
    static constexpr Field countflag = bit(16);
    static constexpr Field reload{0, 24};

    SysTick(ModelHost& host, ExceptionControl& exceptions, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    void clocks_changed(Picoseconds now) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;

    // Counting with TICKINT: the exception will come.
    bool interrupt_armed() const {
        return counting() && tickint_ && (reload_ != 0 || anchor_value_ != 0);
    }

  private:
    bool counting() const;
    std::uint64_t cycles_since_anchor(Picoseconds now) const;
    std::uint32_t counter_at(Picoseconds now) const;
    // Wraps (the counter reaching 0) in the first `cycles` cycles after the anchor.
    std::uint64_t wraps_within(std::uint64_t cycles) const;
    // The counter from now on counts from `value` (a write, a clock change).
    void anchor(Picoseconds now, std::uint32_t value);
    void catch_up(Picoseconds now);
    void request_next_wrap();

    ExceptionControl& exceptions_;
    const Clocks& clocks_;
    CoreCycleCounter cycles_; // since the anchor
    bool enabled_ = false;    // CSR.ENABLE, kept here: every chip access asks
    bool tickint_ = false;    // CSR.TICKINT
    std::uint32_t reload_ = 0;
    std::uint32_t anchor_value_ = 0; // the counter at the anchor
    std::uint64_t wraps_seen_ = 0;   // wraps since the anchor already accounted for
    bool countflag_ = false;
};

} // namespace k60sim::models
