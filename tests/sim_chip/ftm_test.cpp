// FTM0: the counter from time, edge-aligned PWM on channel 0 and PTC1's waveform.
#include "chip_fixture.hpp"

namespace k60sim::testing {
namespace {

class FtmTest : public ChipTest {
  protected:
    // vfnFTMEdgeAligned(period, duty) with the 50 MHz bus clock of the firmware.
    void start_pwm(std::uint32_t period, std::uint32_t duty, std::uint32_t channel_control = 0x28,
                   std::uint32_t status_control = 0x08) {
        // Clocks and gates come first, since the port and timer registers need them. SC is written
        // last: it starts the counter, and MOD or C0V written after it would change a running PWM.
        bring_up_clocks();
        set_bits32(reg::sim_scgc5, 0x3E00);
        set_bits32(reg::sim_scgc6, 0x01000000);
        // Connects PTC1 to the timer; without this the pin would not carry channel 0's waveform.
        write32(reg::portc + 0x04, 0x400);
        write32(reg::ftm0_mod, period);
        write32(reg::ftm0_c0sc, channel_control);
        write32(reg::ftm0_c0v, duty);
        write32(reg::ftm0_sc, status_control);
        started = host.time;
    }

    static constexpr Picoseconds tick = nanoseconds(20);
    // The time at which count 0 began; the tests place their windows relative to it.
    Picoseconds started = 0;
};

TEST_F(FtmTest, FirmwarePwmIsTenMegahertzAtFortyPercent) {
    start_pwm(4, 2);
    // MOD 4 makes 5 counts of 20 ns, a period of 100 ns, of which 2 counts are high: 2 / 5 = 0.4.
    const PwmReport pwm = chip->pwm();
    EXPECT_TRUE(pwm.running);
    EXPECT_DOUBLE_EQ(pwm.frequency_hz, 10e6);
    EXPECT_DOUBLE_EQ(pwm.duty, 0.4);
    EXPECT_EQ(pwm.period_ticks, 5u);
    EXPECT_EQ(pwm.high_ticks, 2u);
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

TEST_F(FtmTest, Ptc1IsSetAtTheWrapAndClearedAtTheMatch) {
    start_pwm(4, 2);
    // Counts 0,1,2,3,4 then 0: the first wrap is 5 ticks after the start.
    const std::vector<PinEdge> edges = chip->pin_edges({'C', 1}, started, started + 5 * 5 * tick);
    // The 25-tick window holds rises at ticks 5, 10, 15 and 20 and falls at 7, 12, 17 and 22. The
    // match at tick 2 makes no edge because the pin is still low, and the rise at tick 25 is
    // outside the half-open window.
    ASSERT_EQ(edges.size(), 8u);
    // Walks the edges in pairs, the rise at i and its fall at i + 1; the exact count asserted
    // above keeps i + 1 in range.
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        const Picoseconds period_start = started + (i / 2 + 1) * 5 * tick;
        EXPECT_EQ(edges[i].time, period_start);
        EXPECT_TRUE(edges[i].level);
        EXPECT_EQ(edges[i + 1].time - edges[i].time, nanoseconds(40)) << "high for 40 ns";
        EXPECT_FALSE(edges[i + 1].level);
        if (i >= 2) {
            EXPECT_EQ(edges[i].time - edges[i - 2].time, nanoseconds(100)) << "100 ns period";
        }
    }
}

TEST_F(FtmTest, EdgesOfALaterWindowStartFromTheRightLevel) {
    start_pwm(4, 2);
    // A window starting inside a high phase: the first edge is the fall.
    const Picoseconds from = started + milliseconds(1) + 5 * tick + 10'000;
    const std::vector<PinEdge> edges = chip->pin_edges({'C', 1}, from, from + nanoseconds(100));
    // 1 ms is exactly 10'000 periods, so the window opens 10 ns after a rise and closes 110 ns
    // after it. The fall at 40 ns and the next rise at 100 ns are inside.
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[0].time, from - 10'000 + nanoseconds(40));
    EXPECT_TRUE(edges[1].level);
}

TEST_F(FtmTest, CounterAndOverflowFlagFollowTime) {
    start_pwm(4, 2);
    // 50 ns is two and a half ticks, and the count shows the whole ones.
    run_until(started + nanoseconds(50));
    EXPECT_EQ(read32(reg::ftm0_cnt), 2u);
    EXPECT_EQ(read32(reg::ftm0_sc), 0x08u) << "no wrap yet";
    run_until(started + nanoseconds(100));
    EXPECT_EQ(read32(reg::ftm0_cnt), 0u);
    EXPECT_EQ(read32(reg::ftm0_sc), 0x88u) << "TOF";
    // The read just before has returned TOF set, which is what allows this 0 to clear it. The
    // clock select stays as it was, so the counter goes on.
    write32(reg::ftm0_sc, 0x08);
    EXPECT_EQ(read32(reg::ftm0_sc), 0x08u) << "TOF cleared by writing 0";
    run_until(started + nanoseconds(130));
    // At 130 ns the count has reached 1, so the 0 read back comes from the write, whose value is
    // ignored.
    write32(reg::ftm0_cnt, 0x1234);
    EXPECT_EQ(read32(reg::ftm0_cnt), 0u) << "a write restarts at CNTIN";
}

// A channel setting and the high time it should give in a period of 5 counter ticks.
struct Duty {
    std::uint32_t channel_control;
    std::uint32_t duty;
    std::uint64_t high_ticks;
    std::uint32_t prescaler = 0; // SC PS: the counter ticks every 2^PS bus clocks
};

TEST_F(FtmTest, DutyFromChannelValueAndPolarity) {
    const Duty table[] = {
        {0x28, 2, 2},                     // high-true
        {0x24, 2, 3},                     // low-true: high for the rest of the period
        {0x28, 0, 0},                     // C0V = CNTIN: 0 %
        {0x28, 5, 5},                     // C0V > MOD: 100 %
        {0x28, 4, 4},    {0x28, 2, 2, 1}, // bus / 2
        {0x24, 2, 3, 3},                  // bus / 8
        {0x28, 1, 1, 7},                  // bus / 128
    };
    for (const Duty& row : table) {
        // Packs the row into one number for the failure message: control 0x28 (40), duty 2 and
        // prescaler 1 give 14002.
        SCOPED_TRACE(row.channel_control * 100 + row.duty + row.prescaler * 10'000);
        restart();
        start_pwm(4, row.duty, row.channel_control, 0x08 | row.prescaler);
        const Picoseconds counter_tick = tick << row.prescaler;
        const PwmReport pwm = chip->pwm();
        EXPECT_EQ(pwm.period_ticks, 5u);
        EXPECT_EQ(pwm.high_ticks, row.high_ticks);
        EXPECT_DOUBLE_EQ(pwm.frequency_hz, 10e6 / (1 << row.prescaler));
        // The waveform over one full period after the first wrap agrees.
        const Picoseconds from = started + 5 * counter_tick;
        Picoseconds high = 0;
        // Finds the level at the start of the measured period. The window reaches one picosecond
        // past it to include an edge at exactly that time; no edge at all means the pin has stayed
        // low.
        const std::vector<PinEdge> before = chip->pin_edges({'C', 1}, 0, from + 1);
        bool level = !before.empty() && before.back().level;
        Picoseconds last = from;
        // Starts one picosecond later so that the edge already counted in level is not seen twice.
        for (const PinEdge& edge : chip->pin_edges({'C', 1}, from + 1, from + 5 * counter_tick)) {
            high += level ? edge.time - last : 0;
            level = edge.level;
            last = edge.time;
        }
        // Adds the high time after the last edge. At 100 % there is no edge inside the period, and
        // this line alone supplies all 5 ticks.
        high += level ? from + 5 * counter_tick - last : 0;
        EXPECT_EQ(high, row.high_ticks * counter_tick);
    }
}

TEST_F(FtmTest, StoppedCounterChangesNothing) {
    bring_up_clocks();
    set_bits32(reg::sim_scgc6, 0x01000000);
    write32(reg::ftm0_mod, 4);
    write32(reg::ftm0_c0sc, 0x28);
    write32(reg::ftm0_c0v, 2);
    // The clock select in SC was not written, so even a whole millisecond must leave the counter
    // at 0.
    run_for(milliseconds(1));
    EXPECT_FALSE(chip->pwm().running);
    EXPECT_EQ(read32(reg::ftm0_cnt), 0u);
    EXPECT_TRUE(host.unimplemented_uses.empty()) << "MOD and C0V written before the clock";
}

TEST_F(FtmTest, PastWindowsKeepTheirClock) {
    start_pwm(4, 2);
    run_for(microseconds(10));
    // The bus tick doubles to 40 ns, so the same 5 counts take 200 ns, or 5 MHz. Windows before
    // this moment must still show the old 100 ns.
    write32(reg::sim_clkdiv1, 0x03130000); // bus 25 MHz from now on
    const Picoseconds changed = host.time;
    EXPECT_DOUBLE_EQ(chip->pwm().frequency_hz, 5e6);
    // Measures the distance between the first two rises in the microsecond from `at`, or 0 when
    // there are fewer than two.
    auto period_near = [&](Picoseconds at) {
        const std::vector<PinEdge> edges = chip->pin_edges({'C', 1}, at, at + microseconds(1));
        std::vector<Picoseconds> rises;
        for (const PinEdge& edge : edges) {
            if (edge.level) {
                rises.push_back(edge.time);
            }
        }
        return rises.size() >= 2 ? rises[1] - rises[0] : 0;
    };
    // This window ends 2 us before the change, and so does not mix the two clocks.
    EXPECT_EQ(period_near(changed - microseconds(3)), nanoseconds(100));
    EXPECT_EQ(period_near(changed + microseconds(3)), nanoseconds(200));
}

TEST_F(FtmTest, UnmodelledModesAreReported) {
    start_pwm(4, 2);
    write32(reg::ftm0_mod, 9);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "FTM0_MOD written while the counter runs"));
    // The new MOD of 9 gives 10 ticks straight away instead of at the next wrap, which is part of
    // what the report is about.
    EXPECT_EQ(chip->pwm().period_ticks, 10u) << "taking effect at once";
    // In SC, 0x28 is the system clock select plus bit 5, the up-down mode; the same number in C0SC
    // selects high-true PWM. The PWM report must then say it is not running, not give a wrong
    // frequency.
    write32(reg::ftm0_sc, 0x28); // CPWMS
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "up-down counting"));
    EXPECT_FALSE(chip->pwm().running);
    write32(reg::ftm0_sc, 0x10); // fixed-frequency clock
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "only the system clock"));
}

} // namespace
} // namespace k60sim::testing
