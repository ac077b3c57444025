// FTM0-FTM2, the FlexTimers (FTM0 has channels 0-7, FTM1 and FTM2 channels 0-1).
//   base, size  0x40038000, 0x40039000, 0x400B8000, a 4 KB slot each
//               (registers 0x00-0x9B, 32-bit)
//   interrupts  IRQ 62 + n for FTMn: TOF with TOIE, a CHnF with its CHnIE
//   clocks      the bus clock; gates SIM_SCGC6 bits 24 and 25, SIM_SCGC3 bit 24
//   pins        FTM0 channel 0's PWM on PTC1 (MUX 4)
//
// Modelled: the counter in up-counting mode, clocked by the bus clock divided
// by 2^PS while SC CLKS = 1, from CNTIN to MOD and around again, computed from
// time (no per-tick events; a history of segments, one per change of the
// registers or of the bus clock, keeps past windows right; a write that leaves
// the rate keeps the prescaler's phase); TOF at each wrap; CNT reading the
// count, writing it restarting at CNTIN; CHnF of a channel in output compare
// (MSB:MSA = 01) or edge-aligned PWM (MSB = 1) at each tick the counter reaches
// CnV; FTMn's interrupt line (IRQ 62 + n) high while TOF and TOIE, or a CHnF
// and its CHnIE, are set, an update asked for only where an enabled flag will
// set (none for a PWM without interrupts). TOF and CHnF clear when written 0
// (the read of the flag that the manual asks for first is not checked). FTM0's
// channel 0 in edge-aligned PWM (ELSB high-true, ELSA low-true) drives PTC1:
// set at the wrap to CNTIN and cleared at the match with C0V, 0 % with C0V <=
// CNTIN and 100 % with C0V > MOD. Writes of MOD, CNTIN and CnV take effect at
// once. Not modelled, and reported when used: the fixed-frequency and external
// clocks, up-down counting (CPWMS), the FTM-specific features behind MODE FTMEN
// (synchronisation, buffered updates, combine, dead time, faults, quadrature
// decoding), input capture (CHnF never sets), and every other channel output
// than FTM0 channel 0's PWM. The other registers are stored only.
#pragma once

#include "chip/bounded_history.hpp"
#include "chip/counter.hpp"
#include "chip/models/block.hpp"

#include <optional>
#include <vector>

namespace k60sim::models {

class Ftm final : public Block {
  public:
    static constexpr std::uint32_t sc = 0x00, cnt = 0x04, mod = 0x08, c0sc = 0x0C, c0v = 0x10,
                                   cntin = 0x4C, status = 0x50, mode = 0x54;
    static constexpr std::uint32_t channel_sc(unsigned n) { return 0x0C + 8 * n; }
    static constexpr std::uint32_t channel_v(unsigned n) { return 0x10 + 8 * n; }

    static constexpr Field tof = bit(7), toie = bit(6), cpwms = bit(5), clks{3, 2}, ps{0, 3}; // SC
    static constexpr Field chf = bit(7), chie = bit(6), msb = bit(5), msa = bit(4), elsb = bit(3),
                           elsa = bit(2);  // CnSC
    static constexpr Field ftmen = bit(0); // MODE
    static constexpr Field count{0, 16};   // CNT, MOD, CNTIN, CnV

    static constexpr std::uint32_t clock_system = 1;

    struct Pwm {
        bool running = false;
        std::uint64_t counter_hz = 0;
        std::uint64_t period_ticks = 0;
        std::uint64_t high_ticks = 0;
    };

    // FTM`index` with `channels` channels (8 for FTM0, 2 for FTM1 and FTM2).
    Ftm(ModelHost& host, unsigned index, unsigned channels, const Clocks& clocks);

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
    void update(Picoseconds now) override;
    void clocks_changed(Picoseconds now) override;
    void preset(std::uint32_t offset, std::uint32_t value) override;

    // Counting with TOIE, or CHIE on a comparing channel: a core asleep on it waits.
    bool interrupt_armed() const;

    Pwm channel0() const;
    // Channel 0's output over [from, to); low until the counter first sets it.
    // As far back as the segments go (BoundedHistory, following `policy`).
    std::vector<PinEdge> channel0_edges(Picoseconds from, Picoseconds to) const;
    void follow(const HistoryPolicy* policy);
    std::size_t history_entries() const { return segments_.size(); }

  private:
    // The counter and channel 0 between two changes.
    struct Segment {
        Picoseconds start;
        ClockCounter ticks; // the counter's clock; its phase may predate the start; 0 Hz: stopped
        std::uint32_t cntin;
        std::uint32_t mod;
        std::uint32_t c0v;
        std::uint32_t c0sc;
        std::uint32_t position; // count - CNTIN at the start
        bool set;               // channel output state at the start (before polarity)
        bool pwm;               // channel 0 in edge-aligned PWM
        bool low_true;

        std::uint32_t period() const;
        bool level(bool channel_set) const { return low_true ? !channel_set : channel_set; }
        std::uint64_t first_wrap() const; // tick index of the first wrap
        std::uint64_t first_match() const;
        bool has_match() const;
        bool set_at_wrap() const;
        std::uint32_t count_at(Picoseconds t) const;
        bool set_at(Picoseconds t) const;
        std::uint64_t wraps_until(Picoseconds t) const;
        // The counter's reaching `value` (between CNTIN and MOD): ticks from
        // the start, and how many happened up to `t`.
        std::uint64_t first_match_of(std::uint32_t value) const;
        std::optional<std::uint64_t> next_match_tick(std::uint32_t value,
                                                     std::uint64_t after) const;
        std::uint64_t matches_until(std::uint32_t value, Picoseconds t) const;
    };
    static Picoseconds segment_start(const Segment& segment) { return segment.start; }

    std::uint64_t counter_hz() const;
    void begin_segment(Picoseconds now, std::optional<std::uint32_t> restart_count = {});
    void fold_flags(Picoseconds now);
    void refresh_line();
    void schedule(Picoseconds now);
    void report_unmodelled_output(std::uint32_t offset);

    const Clocks& clocks_;
    unsigned index_;
    unsigned channels_;
    BoundedHistory<Segment, &Ftm::segment_start> segments_;
    Picoseconds flags_counted_from_ = 0;
    bool line_ = false;
};

} // namespace k60sim::models
