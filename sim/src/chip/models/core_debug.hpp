// CoreDebug, the Cortex-M4's debug control registers in the system control space.
//   base, size  0xE000EDF0, 0x10 bytes (registers 0x0-0xF, 32-bit, byte and
//               halfword accessible)
//   interrupts  DEMCR MON_PEND pends the DebugMonitor exception (12)
//   clocks      none
//   pins        none
//
// No debugger is attached, so halting debug is off: DHCSR reads C_DEBUGEN 0
// (only a debugger can set it); a write takes effect only with DBGKEY 0xA05F in
// bits 31-16 (else it is ignored and reported) and stores C_HALT, C_STEP,
// C_MASKINTS, C_SNAPSTALL, which the core ignores while C_DEBUGEN is 0. The S_
// bits are read-only: S_RESET_ST (a reset since the last read) and S_RETIRE_ST
// (instructions retired since the last read) clear on a read; S_HALT, S_SLEEP,
// S_LOCKUP and S_REGRDY read 0 (the core that reads them runs). DCRSR and DCRDR
// are stored; a DCRSR write is reported (register transfers need Debug state).
// DEMCR: TRCENA enables the DWT's cycle counter; MON_PEND is the DebugMonitor
// exception's pending state; the VC_ bits and MON_REQ are stored (vector catch
// needs halting debug); MON_EN and MON_STEP are stored and reported once (debug
// events do not go to the DebugMonitor exception). A power-on reset resets them
// all (reset()); the core's local reset (any other: software, watchdog, pin,
// lockup) only sets S_RESET_ST and clears DEMCR's MON_ bits, and leaves the
// DWT, ITM and FPB as they are.
#pragma once

#include "chip/exception_control.hpp"
#include "chip/models/block.hpp"
#include "chip/models/debug_component.hpp"
#include "chip/models/dwt.hpp"

namespace k60sim::models {

class CoreDebug final : public Block {
  public:
    static constexpr std::uint32_t dhcsr = 0x0, dcrsr = 0x4, dcrdr = 0x8, demcr = 0xC;
    static constexpr Field dbgkey{16, 16};
    static constexpr Field s_retire_st = bit(24);
    static constexpr Field s_reset_st = bit(25);
    static constexpr Field mon_en = bit(16);
    static constexpr Field mon_pend = bit(17);
    static constexpr Field mon_step = bit(18);
    static constexpr Field mon_bits{16, 4}; // MON_EN, MON_PEND, MON_STEP, MON_REQ
    static constexpr Field trcena = bit(24);

    CoreDebug(ModelHost& host, ExceptionControl& exceptions, Dwt& dwt);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;
    // A reset of the core that spares the debug logic.
    void local_reset();

  private:
    void write_demcr(std::uint32_t value, std::uint32_t lanes);

    ExceptionControl& exceptions_;
    Dwt& dwt_;
    bool reset_since_read_ = true;
    Picoseconds last_read_ = 0;
    debug_component::ReportOnce reports_;
};

} // namespace k60sim::models
