// The time model's arithmetic: one cycle per instruction, exact over any
// number of cycles, at whatever frequency the core runs.
#include "core/cycle_clock.hpp"

#include <gtest/gtest.h>

namespace {

using k60sim::Picoseconds;
using k60sim::core::CycleClock;

// Checks that simulated time stays exact although a cycle is often not a whole number of
// picoseconds. Each row feeds three tests: ticking one by one, advancing many cycles at once, and
// finding how many cycles fit before a given time. A last test changes the rate midway and tries
// to jump backwards.
struct Rate {
    std::uint64_t hz;
    std::uint64_t cycles;
    Picoseconds expected;
};

class CycleClockRates : public ::testing::TestWithParam<Rate> {};

TEST_P(CycleClockRates, AddUpWithoutDrift) {
    CycleClock clock;
    clock.set_frequency(GetParam().hz);
    for (std::uint64_t i = 0; i < GetParam().cycles; ++i) {
        clock.tick();
    }
    EXPECT_EQ(clock.now(), GetParam().expected);
}

// At 20,971,520 Hz a cycle lasts about 47,683.7 ps: one tick shows 47,683, yet a full second of
// ticks must give exactly 10^12.
INSTANTIATE_TEST_SUITE_P(CoreClocks, CycleClockRates,
                         ::testing::Values(Rate{100'000'000, 1, 10'000},
                                           Rate{100'000'000, 100'000'000, 1'000'000'000'000},
                                           Rate{96'000'000, 3, 31'250},
                                           Rate{96'000'000, 96'000'000, 1'000'000'000'000},
                                           Rate{20'971'520, 20'971'520, 1'000'000'000'000},
                                           Rate{20'971'520, 1, 47'683}));

TEST_P(CycleClockRates, AdvanceManyAtOnceAsTickByTick) {
    CycleClock ticked;
    ticked.set_frequency(GetParam().hz);
    ticked.tick(); // a carry under way
    CycleClock advanced = ticked;
    // The remainder keeps the loop between 7 and 1006 ticks, even for rows with millions of
    // cycles.
    for (std::uint64_t i = 0; i < GetParam().cycles % 1000 + 7; ++i) {
        ticked.tick();
    }
    advanced.advance(GetParam().cycles % 1000 + 7);
    EXPECT_EQ(advanced.now(), ticked.now());
    ticked.tick();
    advanced.tick();
    EXPECT_EQ(advanced.now(), ticked.now()) << "the carry goes on alike";
}

TEST_P(CycleClockRates, CyclesBeforeATimeStopJustShortOfIt) {
    CycleClock clock;
    clock.set_frequency(GetParam().hz);
    clock.tick();
    // With the first row, now is 10,000 and the bound 20,000: one more cycle would land on the
    // bound, so the answer is 0.
    const Picoseconds bound = clock.now() + GetParam().expected;
    const std::uint64_t cycles = clock.cycles_before(bound);
    EXPECT_LT(clock.after(cycles), bound);
    EXPECT_GE(clock.after(cycles + 1), bound);
    EXPECT_EQ(clock.cycles_before(clock.now()), 0u);
}

TEST(CycleClock, ChangesRateFromTheCurrentTimeOnAndJumpsOnlyForward) {
    CycleClock clock;
    clock.set_frequency(50'000'000);
    clock.tick();
    clock.set_frequency(100'000'000);
    clock.tick();
    EXPECT_EQ(clock.now(), 20'000u + 10'000u);
    clock.jump_to(1'000'000);
    EXPECT_EQ(clock.now(), 1'000'000u);
    // A target in the past leaves the time unchanged.
    clock.jump_to(10);
    EXPECT_EQ(clock.now(), 1'000'000u);
}

} // namespace
