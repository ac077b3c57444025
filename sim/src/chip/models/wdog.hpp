// WDOG, the watchdog timer.
//   base, size  0x40052000, a 4 KB slot (registers 0x00-0x17, 16-bit)
//   interrupts  IRQ 22: INTFLG (a timeout with IRQRSTEN); resets the chip
//   clocks      the 1 kHz LPO or the bus clock (STCTRLH CLKSRC); no gate
//   pins        none
//
// Modelled: the enable and clock source of STCTRLH (reset: enabled, bus clock,
// updates allowed), the timeout TOVAL at the watchdog clock divided by PRESC+1
// (a timeout resets the chip with the watchdog as cause), the timer TMROUT, the
// refresh sequence (0xA602, 0xB480) and window mode, the unlock sequence
// (0xC520, then 0xD928 within 20 bus clocks) opening the write-once registers
// for the 256-bus-clock configuration time (WCT, also open right after a
// reset), and RSTCNT counting watchdog resets until a power-on reset. A wrong
// unlock or refresh word, a second word too late, or a write of a write-once
// register while locked breaks a chip rule and resets the chip. With IRQRSTEN a
// timeout first sets STCTRLL INTFLG (write 1 to clear), which holds the
// interrupt line (IRQ 22) high, and resets the chip one WCT (256 bus clocks)
// later whatever the firmware does meanwhile; the other resets (a rule broken)
// stop the run at once, so they raise no interrupt. Not modelled: the test
// modes, and stop/wait/debug behaviour (the core never halts here).
#pragma once

#include "chip/counter.hpp"
#include "chip/models/block.hpp"

#include <optional>

namespace k60sim::models {

class Wdog final : public Block {
  public:
    static constexpr std::uint32_t stctrlh = 0x00, stctrll = 0x02, tovalh = 0x04, tovall = 0x06,
                                   winh = 0x08, winl = 0x0A, refresh = 0x0C, unlock = 0x0E,
                                   tmrouth = 0x10, tmroutl = 0x12, rstcnt = 0x14, presc = 0x16;

    static constexpr Field wdogen = bit(0), clksrc = bit(1), irqrsten = bit(2), winen = bit(3),
                           allowupdate = bit(4); // STCTRLH
    static constexpr Field prescval{8, 3};       // PRESC

    static constexpr std::uint32_t unlock_first = 0xC520, unlock_second = 0xD928;
    static constexpr std::uint32_t refresh_first = 0xA602, refresh_second = 0xB480;
    static constexpr std::uint64_t sequence_bus_clocks = 20;
    static constexpr std::uint64_t configuration_bus_clocks = 256;
    static constexpr std::uint64_t lpo_hz = 1'000;

    Wdog(ModelHost& host, const Clocks& clocks);

    // The cause of the reset that follows; RSTCNT counts watchdog resets and
    // clears only on a power-on reset (no cause: the first boot).
    void set_reset_cause(std::optional<ResetCause> cause) { cause_ = cause; }

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    void clocks_changed(Picoseconds now) override;
    // A timeout (or the reset after its interrupt) is still to come.
    bool timeout_ahead() const { return reset_at_.has_value() || (enabled() && timer_.hz() != 0); }

  private:
    bool enabled() const { return wdogen.in(stored(stctrlh)); }
    std::uint64_t clock_hz() const;
    std::uint64_t divider() const { return prescval.get(stored(presc)) + 1; }
    std::uint64_t timeout_ticks() const;
    std::uint64_t timer_ticks(Picoseconds now) const;
    Picoseconds bus_clocks(std::uint64_t count) const;
    void restart_timer(Picoseconds now);
    void schedule_timeout();
    bool configuration_open(Picoseconds now) const;
    void write_unlock(std::uint32_t value, Picoseconds now);
    void write_refresh(std::uint32_t value, Picoseconds now);
    void breach(const std::string& rule);
    void refresh_line();

    const Clocks& clocks_;
    std::optional<ResetCause> cause_;
    std::optional<Picoseconds> sequence_started_; // first unlock word written
    std::optional<Picoseconds> refresh_started_;  // first refresh word written
    Picoseconds configuration_until_ = 0;         // end of the WCT
    ClockCounter timer_;                          // watchdog clock cycles since the timer restarted
    std::uint32_t resets_counted_ = 0;
    std::optional<Picoseconds> reset_at_; // the reset after the interrupt (IRQRSTEN)
    bool line_ = false;
};

} // namespace k60sim::models
