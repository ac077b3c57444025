// PIT, the periodic interrupt timer.
//   base, size  0x40037000, a 4 KB slot (registers 0x000-0x13F, 32-bit)
//   interrupts  IRQ 68-71: channel n's TIF with its TIE on IRQ 68 + n
//   clocks      the bus clock; gate SIM_SCGC6 bit 23
//   pins        none
//
// Modelled: MCR MDIS (the timers run only while it is 0; reset 1) and FRZ
// (stored: no debugger halts the core); for each of the four channels LDVAL,
// CVAL, TCTRL (TEN, TIE, CHN) and TFLG (TIF, write 1 to clear). A running
// channel counts CVAL down at the bus clock from LDVAL; at the tick after 0 it
// sets TIF and reloads LDVAL, so a period is LDVAL + 1 bus clocks; LDVAL
// written while it runs takes effect at the next reload. Setting TEN (or
// clearing MDIS) loads LDVAL afresh; clearing it stops the channel with CVAL
// kept. A chained channel (CHN, channels 1-3) counts the expiries of the
// channel before it instead of clock ticks, and only while that one runs;
// channel 0 cannot chain (its CHN is stored with no effect). Channel n's
// interrupt line is high while TIF and TIE are set. Times are computed, not
// counted: an update is asked for only where a clear flag will set. Not
// modelled: the DMA and ADC triggers, and the lifetime timer (absent on this
// part).
#pragma once

#include "chip/counter.hpp"
#include "chip/models/block.hpp"

#include <array>
#include <optional>

namespace k60sim::models {

class Pit final : public Block {
  public:
    static constexpr unsigned channels = 4;
    static constexpr std::uint32_t mcr = 0x000;
    static constexpr std::uint32_t ldval(unsigned n) { return 0x100 + 0x10 * n; }
    static constexpr std::uint32_t cval(unsigned n) { return 0x104 + 0x10 * n; }
    static constexpr std::uint32_t tctrl(unsigned n) { return 0x108 + 0x10 * n; }
    static constexpr std::uint32_t tflg(unsigned n) { return 0x10C + 0x10 * n; }

    static constexpr Field mdis = bit(1), frz = bit(0);              // MCR
    static constexpr Field chn = bit(2), tie = bit(1), ten = bit(0); // TCTRL
    static constexpr Field tif = bit(0);                             // TFLG

    Pit(ModelHost& host, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    void clocks_changed(Picoseconds now) override;
    bool read_is_steady(std::uint32_t offset) const override; // TFLGn
    std::string never_changes(std::uint32_t offset, std::uint32_t value) const override;

    // A channel runs with its interrupt enabled: a core asleep on it waits for it.
    bool interrupt_armed() const;

  private:
    // A channel's count. A free-running channel's expiries fall on ticks
    // `first`, `first + period`, ... of the bus clock counted by `clock`; a
    // chained one's on expiries `first`, `first + period`, ... of the channel
    // before it, counted from the last rebase. The period is LDVAL + 1 from
    // the first reload on.
    struct Count {
        bool running = false;
        ClockCounter clock;
        Progression expiries;
        std::uint64_t done = 0; // units (ticks or expiries) since the rebase
        std::uint32_t stopped_value = 0;
    };

    bool chained(unsigned n) const;
    bool should_run(unsigned n) const;
    void advance(Picoseconds now);
    std::uint64_t expire(unsigned n, std::uint64_t units);
    std::uint32_t value(unsigned n) const;
    void rebase(unsigned n, Picoseconds now, std::uint64_t first);
    void refresh_running(Picoseconds now);
    void schedule();
    void refresh_lines();
    std::optional<Picoseconds> next_expiry(unsigned n) const;

    const Clocks& clocks_;
    std::array<Count, channels> counts_{};
    std::array<bool, channels> lines_{};
};

} // namespace k60sim::models
