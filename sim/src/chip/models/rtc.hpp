// RTC, the real-time clock.
//   base, size  0x4003D000, a 4 KB slot (registers 0x00-0x1F and WAR, RAR at
//               0x800, 0x804; 32-bit)
//   interrupts  IRQ 66 (TIF, TOF, TAF with their enables), IRQ 67 (a pulse
//               each second with TSIE)
//   clocks      its own 32.768 kHz crystal, which it passes on as ERCLK32K and
//               the 32 kHz clock out; gate SIM_SCGC6 bit 29
//   pins        none (EXTAL32 and XTAL32 are the crystal's)
//
// Modelled: TSR, TPR, TAR, TCR, CR, SR, LR, IER, WAR and RAR with their reset
// values. The time counter runs while CR OSCE and SR TCE are set and SR TIF and
// TOF are clear: the prescaler TPR counts the board's 32.768 kHz crystal (ticks
// at fixed times from power-on: the oscillator runs on its own) and TSR
// increments as TPR bit 14 falls, once a second. TSR and TPR are writable only
// while TCE is clear; a TSR write clears TIF and TOF. TAF sets as TSR
// increments from the value of TAR (a TAR write clears it), TOF as it
// increments from 0xFFFFFFFF, which stops the counter; TSR reads 0 while TIF or
// TOF is set. TIF is set at reset. The alarm interrupt line (IRQ 66) is high
// while a flag and its enable (TIIE, TOIE, TAIE) are both set, from the first
// change after a reset on (the power-on state, TIF with TIIE, does not raise it
// by itself: see reset()); the seconds line (IRQ 67) pulses at each increment
// of TSR while IER TSIE is set. LR's lock bits, once cleared, make TCR, CR, SR
// and LR ignore writes. CR SWR resets every register but CR SWR, WAR and RAR.
// The RTC keeps its state across every reset of the chip but the power-on reset
// (its own supply domain). With OSCE set and CR CLKO clear the 32 kHz clock
// goes to the chip (ERCLK32K when SIM_SOPT1 OSC32KSEL = 1). Not modelled, and
// reported when used: the time compensation (TCR CIR, TCR), the update mode (CR
// UM), the supervisor access rule (CR SUP: the chip does not see the core's
// privilege) and the access control registers WAR and RAR (stored). The
// oscillator's start-up time and the load capacitors (CR SCxP) are not
// modelled: the 32 kHz clock is there as soon as OSCE is set.
#pragma once

#include "chip/models/block.hpp"

#include <optional>

namespace k60sim::models {

class Rtc final : public Block {
  public:
    static constexpr std::uint32_t tsr = 0x00, tpr = 0x04, tar = 0x08, tcr = 0x0C, cr = 0x10,
                                   sr = 0x14, lr = 0x18, ier = 0x1C, war = 0x800, rar = 0x804;

    static constexpr Field sc2p = bit(13), sc4p = bit(12), sc8p = bit(11), sc16p = bit(10),
                           clko = bit(9), osce = bit(8), um = bit(3), sup = bit(2), wpe = bit(1),
                           swr = bit(0);                                               // CR
    static constexpr Field tce = bit(4), taf = bit(2), tof = bit(1), tif = bit(0);     // SR
    static constexpr Field lrl = bit(6), srl = bit(5), crl = bit(4), tcl = bit(3);     // LR
    static constexpr Field tsie = bit(4), taie = bit(2), toie = bit(1), tiie = bit(0); // IER
    static constexpr Field cir{8, 8}, compensation{0, 8};                              // TCR

    static constexpr std::uint64_t oscillator_hz = 32'768;
    static constexpr std::uint32_t ticks_per_second = 0x8000; // TPR bit 14 falls

    explicit Rtc(ModelHost& host);

    // The cause of the reset that follows: all but a power-on reset (or the
    // first boot, no cause) leave the RTC as it is.
    void set_reset_cause(std::optional<ResetCause> cause) { cause_ = cause; }

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override; // SR
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // The 32 kHz clock the RTC gives the chip, 0 while it gives none.
    std::uint64_t clock_out_hz() const;
    // Counting with an interrupt enabled: a core asleep on it waits for it.
    bool interrupt_armed() const;

  private:
    bool should_count() const;
    void advance(Picoseconds now);
    void software_reset();
    void refresh_counting(Picoseconds now);
    bool alarm_condition() const;
    void refresh_lines();
    void schedule();
    static std::optional<Field> lock_of(std::uint32_t offset);

    std::optional<ResetCause> cause_;
    bool counting_ = false;
    std::uint64_t counted_ticks_ = 0; // oscillator ticks since power-on up to TSR/TPR's values
    bool alarm_line_ = false;
};

} // namespace k60sim::models
