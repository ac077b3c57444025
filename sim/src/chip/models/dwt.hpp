// DWT, the Cortex-M4's data watchpoint and trace unit.
//   base, size  0xE0001000, 4 KB (32-bit registers)
//   interrupts  none
//   clocks      the core clock (CYCCNT)
//   pins        none
//
// Modelled: DWT_CTRL (reads NUMCOMP = 4 comparators and every NOTRCPKT,
// NOEXTTRIG, NOCYCCNT, NOPRFCNT bit 0: the Cortex-M4 has them all; the control
// bits are stored) and DWT_CYCCNT, which counts core clock cycles while
// DEMCR.TRCENA (CoreDebug) and CTRL.CYCCNTENA are both set, is writable and
// wraps at 32 bits. Like SysTick it is computed from simulated time and the
// core clock at the moment of the read, so two reads k instructions apart
// differ by k (the time model's one cycle per instruction), sleep included.
// Stored only, with their reset values, and reported once when set to do
// something: the profiling counters CPICNT, EXCCNT, SLEEPCNT, LSUCNT, FOLDCNT
// (their CTRL enables), PC sampling (PCSR, PCSAMPLENA), exception trace and the
// cycle tap's packets, the comparators COMP0-3, MASK0-3, FUNCTION0-3 (no
// watchpoint, trace or CYCCNT match is made: MATCHED never sets). A poll of
// CYCCNT while it does not count is stuck. LAR/LSR (no lock on the Cortex-M4's
// DWT) and the identification registers read the Cortex-M4 values.
#pragma once

#include "chip/counter.hpp"
#include "chip/models/block.hpp"
#include "chip/models/debug_component.hpp"

namespace k60sim::models {

class Dwt final : public Block {
  public:
    static constexpr std::uint32_t ctrl = 0x00, cyccnt = 0x04, cpicnt = 0x08, exccnt = 0x0C,
                                   sleepcnt = 0x10, lsucnt = 0x14, foldcnt = 0x18, pcsr = 0x1C;
    static constexpr unsigned comparators = 4;
    static constexpr std::uint32_t comp(unsigned n) { return 0x20 + 16 * n; }
    static constexpr std::uint32_t mask(unsigned n) { return 0x24 + 16 * n; }
    static constexpr std::uint32_t function(unsigned n) { return 0x28 + 16 * n; }

    static constexpr Field cyccntena = bit(0);
    static constexpr Field numcomp{28, 4};

    Dwt(ModelHost& host, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void clocks_changed(Picoseconds now) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;
    // A delay loop on a cycle counter that does not count waits for ever.
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // DEMCR.TRCENA, the global enable of the DWT and the ITM.
    void set_trace_enabled(bool on);

  private:
    bool counting() const;
    std::uint32_t cycle_count(Picoseconds now) const;
    // CYCCNT from now on counts from `value` (a write, an enable, a clock change).
    void anchor(Picoseconds now, std::uint32_t value);
    void report_control(std::uint32_t value);

    const Clocks& clocks_;
    bool trace_enabled_ = false;
    CoreCycleCounter cycles_;        // since the anchor
    std::uint32_t anchor_value_ = 0; // CYCCNT at the anchor
    debug_component::ReportOnce reports_;
};

} // namespace k60sim::models
