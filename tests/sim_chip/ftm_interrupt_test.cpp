// FTM0-FTM2: the two-channel FTM1 and FTM2 at their addresses and gates, and
// the interrupt lines: TOF with TOIE at each wrap, CHnF with CHnIE at each
// match of a comparing channel, exact in simulated time; updates are asked
// for only while an interrupt is enabled.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

constexpr std::uint32_t ftm_base[3] = {0x40038000, 0x40039000, 0x400B8000};
constexpr std::uint32_t sc = 0x00, mod = 0x08, mode = 0x54;
// Each channel takes 8 bytes, control first and value 4 bytes after it: csc(1) is 0x14 and cv(1)
// is 0x18.
constexpr std::uint32_t csc(unsigned n) {
    return 0x0C + 8 * n;
}
constexpr std::uint32_t cv(unsigned n) {
    return 0x10 + 8 * n;
}
// TOF and CHnF are both bit 7, and TOIE and CHnIE both bit 6, but in different registers: the
// first of each pair in SC, the second in the channel's CnSC.
constexpr std::uint32_t tof = 1u << 7, toie = 1u << 6, clks_system = 1u << 3;
constexpr std::uint32_t chf = 1u << 7, chie = 1u << 6, msb = 1u << 5, msa = 1u << 4, elsb = 1u << 3,
                        elsa = 1u << 2;
constexpr Picoseconds tick = nanoseconds(20); // the 50 MHz bus clock

// The clock gate of one timer, as a register and its bit, because FTM2's gate is in another
// register than those of the other two.
struct Gate {
    std::uint32_t scgc;
    std::uint32_t mask;
};
constexpr Gate gates[3] = {
    {reg::sim_scgc6, 1u << 24}, {reg::sim_scgc6, 1u << 25}, {0x40048030, 1u << 24}}; // SCGC3

// Helpers that take the timer's number, so the same test body can run on any of the three.
class FtmInterruptTest : public ChipTest {
  protected:
    std::uint32_t at(unsigned timer, std::uint32_t offset) { return ftm_base[timer] + offset; }
    void open(unsigned timer) { set_bits32(gates[timer].scgc, gates[timer].mask); }
    bool line(unsigned timer) { return host.lines[irq::ftm(timer)]; }
};

TEST_F(FtmInterruptTest, Ftm1AndFtm2HaveTwoChannelsBehindTheirGates) {
    for (unsigned timer = 1; timer < 3; ++timer) {
        std::uint32_t value = 0;
        // With the gate closed the address is mapped but the access fails with bus_fault, unlike
        // the unmapped result of an address where nothing is.
        EXPECT_EQ(chip->read(at(timer, sc), 4, value), AccessStatus::bus_fault) << timer;
        open(timer);
        EXPECT_EQ(read32(at(timer, mode)), 0x04u);
        EXPECT_EQ(chip->register_name(at(timer, cv(1))), "FTM" + std::to_string(timer) + "_C1V");
        // On these two timers channel 2 would start at 0x1C; the read gives 0 and is reported as a
        // guest error.
        EXPECT_EQ(read32(at(timer, csc(2))), 0u);
        EXPECT_TRUE(any_contains(host.guest_errors,
                                 "FTM" + std::to_string(timer) + " has no register there"))
            << "C2SC is absent on a two-channel FTM";
    }
    open(0);
    EXPECT_EQ(chip->register_name(at(0, cv(7))), "FTM0_C7V");
}

// One interrupt source with its expected timing in bus clock ticks. The test adds CHnIE or TOIE
// itself, so a row's channel_control holds just the mode bits.
struct FlagCase {
    const char* name;
    unsigned timer;
    std::uint32_t mod;
    unsigned channel;
    std::uint32_t channel_control; // 0: the overflow flag
    std::uint32_t value;
    std::uint64_t first_ticks;  // to the first flag
    std::uint64_t period_ticks; // between flags
};

class FtmFlag : public FtmInterruptTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FtmFlag, RaisesItsLineAtTheTickTheFlagSets) {
    const FlagCase& c = GetParam();
    bring_up_clocks();
    // The gate has to be open before the registers are written, and MOD and the channel are set up
    // before SC starts the counter, so that the first period already runs with the final values.
    open(c.timer);
    write32(at(c.timer, mod), c.mod);
    const bool overflow = c.channel_control == 0;
    if (!overflow) {
        write32(at(c.timer, csc(c.channel)), c.channel_control | chie);
        write32(at(c.timer, cv(c.channel)), c.value);
    }
    const std::uint32_t flag_register = overflow ? sc : csc(c.channel);
    const std::uint32_t flag = overflow ? tof : chf;
    // The SC write below starts the counter with no time passing in between, so count 0 begins at
    // t0.
    const Picoseconds t0 = host.time;
    write32(at(c.timer, sc), clks_system | (overflow ? toie : 0));
    EXPECT_EQ(chip->next_update(), t0 + c.first_ticks * tick) << "an update where the flag sets";
    // One picosecond early the line must still be low; together with the next check this pins the
    // flag to its exact tick.
    run_until(t0 + c.first_ticks * tick - 1);
    EXPECT_FALSE(line(c.timer));
    run_until(t0 + c.first_ticks * tick);
    EXPECT_TRUE(line(c.timer)) << "raised at the flag's tick, without an access";
    const std::uint32_t flagged = read32(at(c.timer, flag_register));
    EXPECT_EQ(flagged & flag, flag);
    // Keeps the other bits as read, so that clearing TOF in SC stops neither the clock nor the
    // interrupt enable.
    write32(at(c.timer, flag_register), flagged & ~flag); // read, then write 0 to clear
    EXPECT_FALSE(line(c.timer));
    // Measured from t0 and not from the clearing access: handling the flag must not shift the next
    // one.
    run_until(t0 + (c.first_ticks + c.period_ticks) * tick - 1);
    EXPECT_FALSE(line(c.timer));
    run_until(t0 + (c.first_ticks + c.period_ticks) * tick);
    EXPECT_TRUE(line(c.timer)) << "one period later";
    for (unsigned other = 0; other < 3; ++other) {
        EXPECT_EQ(host.lines[irq::ftm(other)], other == c.timer) << "FTM" << other << "'s line";
    }
    // The message is evaluated only when the check fails, so front() is not reached with an empty
    // list.
    EXPECT_TRUE(host.unimplemented_uses.empty()) << host.unimplemented_uses.front();
}

// A period is MOD + 1 counts: 49'999 gives 50'000 ticks of 20 ns, 1 ms. The compare at 0 first
// matches after 100 ticks, at the wrap, because starting at count 0 is no match. The PWM row
// matches at tick 2 and then every 5 ticks, at 7 and 12.
INSTANTIATE_TEST_SUITE_P(
    Flags, FtmFlag,
    ::testing::Values(FlagCase{"ftm1_overflow_1ms", 1, 49'999, 0, 0, 0, 50'000, 50'000},
                      FlagCase{"ftm2_overflow", 2, 999, 0, 0, 0, 1'000, 1'000},
                      FlagCase{"ftm0_overflow", 0, 4, 0, 0, 0, 5, 5},
                      FlagCase{"ftm2_ch1_output_compare", 2, 49'999, 1, msa, 10'000, 10'000,
                               50'000},
                      FlagCase{"ftm1_ch0_output_compare_at_0", 1, 99, 0, msa, 0, 100, 100},
                      FlagCase{"ftm0_ch0_edge_aligned_pwm", 0, 4, 0, msb | elsb, 2, 2, 5}),
    [](const ::testing::TestParamInfo<FlagCase>& param) { return std::string(param.param.name); });

TEST_F(FtmInterruptTest, NoUpdatesWithoutAnEnabledInterrupt) {
    bring_up_clocks();
    open(0);
    // Taken with the timer still stopped, as the value that starting it without interrupts must
    // leave alone.
    const Picoseconds before = chip->next_update();
    write32(at(0, mod), 4); // the delivered firmware's 10 MHz PWM
    write32(at(0, csc(0)), msb | elsb);
    write32(at(0, cv(0)), 2);
    write32(at(0, sc), clks_system);
    EXPECT_EQ(chip->next_update(), before) << "a PWM without interrupts asks for no update";
    // Ten PWM periods of 100 ns go by, so both flags have been set by the time they are read.
    run_for(microseconds(1));
    EXPECT_EQ(read32(at(0, sc)) & tof, tof) << "the flags are still computed on a read";
    EXPECT_EQ(read32(at(0, csc(0))) & chf, chf);
    constexpr std::uint32_t status = 0x50;
    EXPECT_EQ(read32(at(0, status)), 0x01u) << "STATUS shows CH0F";
    // Bit 0 is written 0 to clear CH0F, the other channels' bits are written 1 to leave them
    // alone. The read of STATUS just before has seen the flag set.
    write32(at(0, status), 0xFE);
    EXPECT_EQ(read32(at(0, csc(0))) & chf, 0u) << "CH0F written 0 in STATUS clears it";
    EXPECT_FALSE(line(0)) << "TOIE and CH0IE are clear";
    // Enabling the interrupt with the flag already set must raise the line at once, without
    // waiting for the next wrap. Writing TOF as 0 here would clear it after the earlier read.
    write32(at(0, sc), tof | clks_system | toie); // TOF written 1 stays
    EXPECT_TRUE(line(0)) << "TOF was already set";
}

TEST_F(FtmInterruptTest, AWriteThatKeepsTheRateKeepsThePrescalersPhase) {
    bring_up_clocks();
    open(1);
    write32(at(1, mod), 99);
    constexpr std::uint32_t divide_by_128 = 7;
    const Picoseconds counter_tick = 128 * tick;
    const Picoseconds t0 = host.time;
    write32(at(1, sc), clks_system | divide_by_128 | toie);
    // Stops at 1.5 counter ticks: 3.84 us, with one tick being 128 * 20 ns = 2.56 us.
    run_until(t0 + counter_tick + counter_tick / 2);
    write32(at(1, sc), clks_system | divide_by_128 | toie); // half a count in
    write32(at(1, csc(0)), msa);
    // Had the second SC write restarted the prescaler, the wrap would move by half a count from t0
    // + 256 us.
    EXPECT_EQ(chip->next_update(), t0 + 100 * counter_tick) << "the wrap where it was";
    run_until(t0 + 100 * counter_tick);
    EXPECT_TRUE(line(1));
}

TEST_F(FtmInterruptTest, InputCaptureIsReported) {
    open(1);
    // With both mode select bits 0, an edge select bit makes the channel an input capture.
    write32(at(1, csc(1)), elsa | chie);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "input capture is not modelled"));
    // The mode itself is modelled, but on FTM1 no pin follows it, so a guest that expects a
    // waveform gets a report.
    write32(at(1, csc(0)), msb | elsb);
    EXPECT_TRUE(any_contains(host.unimplemented_uses,
                             "only FTM0's channel 0 in edge-aligned PWM drives a pin"));
}

} // namespace
} // namespace k60sim::testing
