// The timers' counting arithmetic on its own: a clock's ticks against
// simulated time, rebases across rate changes, and the progressions of wraps
// and matches that the timer models schedule their updates by.
#include "chip/counter.hpp"
#include "core/cycle_clock.hpp"

#include <gtest/gtest.h>

namespace {

using k60sim::ClockCounter;
using k60sim::CoreCycleCounter;
using k60sim::Picoseconds;
using k60sim::Progression;

struct ProgressionCase {
    Progression events;
    std::uint64_t count;
    std::uint64_t within;
    std::uint64_t next_from;
};

TEST(ProgressionTest, CountsAndFindsItsTerms) {
    const ProgressionCase cases[] = {
        {{5, 3}, 0, 0, 5},
        {{5, 3}, 4, 0, 5},
        {{5, 3}, 5, 1, 5},
        {{5, 3}, 6, 1, 8},
        {{5, 3}, 8, 2, 8},
        {{5, 3}, 10, 2, 11},
        {{1, 1}, 7, 7, 7},
        {{1, 65536}, 65537, 2, 65537},
        {{1, 65536}, 65538, 2, 131073},
    };
    for (const ProgressionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.events.first << " period "
                                        << c.events.period << " count " << c.count);
        EXPECT_EQ(c.events.within(c.count), c.within);
        EXPECT_EQ(c.events.next_from(c.count), c.next_from);
    }
}

struct Clock {
    Picoseconds anchor;
    std::uint64_t hz;
    std::uint64_t base;
};

class ClockCounterTest : public testing::TestWithParam<Clock> {};

// Tick k falls at the anchor plus floor(k / f): the count changes exactly there.
TEST_P(ClockCounterTest, CountChangesExactlyAtEachTick) {
    const ClockCounter counter(GetParam().anchor, GetParam().hz, GetParam().base);
    EXPECT_EQ(counter.ticks_at(GetParam().anchor), GetParam().base);
    for (std::uint64_t k = GetParam().base + 1; k < GetParam().base + 2000; k += 7) {
        const Picoseconds at = counter.time_of(k);
        ASSERT_EQ(counter.ticks_at(at), k);
        ASSERT_EQ(counter.ticks_at(at - 1), k - 1);
        ASSERT_EQ(counter.next_tick_from(at), k);
        ASSERT_EQ(counter.next_tick_from(at + 1), k + 1);
        ASSERT_EQ(counter.last_tick_at(at + 1), at);
    }
    const std::uint64_t one_second = GetParam().base + GetParam().hz;
    EXPECT_EQ(counter.time_of(one_second), GetParam().anchor + 1'000'000'000'000);
}

// A rate change keeps the count and restarts the phase at the change.
TEST_P(ClockCounterTest, RebaseKeepsTheCountAcrossARateChange) {
    ClockCounter counter(GetParam().anchor, GetParam().hz, GetParam().base);
    const Picoseconds change = counter.time_of(GetParam().base + 10) + 1;
    counter.rebase(change, GetParam().hz * 2);
    EXPECT_EQ(counter.ticks_at(change), GetParam().base + 10);
    EXPECT_EQ(counter.anchor(), change);
    EXPECT_EQ(counter.time_of(GetParam().base + 10 + GetParam().hz * 2),
              change + 1'000'000'000'000);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClockCounterTest,
                         testing::Values(Clock{0, 32'768, 0}, Clock{123'456, 1'000, 0},
                                         Clock{5, 48'000'000, 17}, Clock{77, 3, 0},
                                         Clock{1'000'000, 99'999'989, 4}));

TEST(ClockCounterTest, AStoppedClockKeepsItsCount) {
    const ClockCounter stopped(1'000, 0, 42);
    EXPECT_EQ(stopped.ticks_at(1'000'000'000'000), 42u);
}

// The core-clock counters agree with the instructions the core has timed,
// at any frequency, however the picoseconds round.
TEST(CoreCycleCounterTest, AgreesWithTheCoreClockCycleForCycle) {
    for (const std::uint64_t hz : {100'000'000ull, 96'000'000ull, 20'971'520ull, 7ull}) {
        SCOPED_TRACE(hz);
        k60sim::core::CycleClock clock;
        clock.set_frequency(hz);
        clock.advance(3); // the anchor need not fall on a whole picosecond of the cycle
        const CoreCycleCounter counter(clock.now(), hz);
        for (std::uint64_t cycles = 1; cycles < 5000; ++cycles) {
            clock.tick();
            ASSERT_EQ(counter.cycles_at(clock.now()), cycles);
            ASSERT_LE(counter.time_of(cycles), clock.now());
            ASSERT_LT(counter.cycles_at(counter.time_of(cycles) - 1), cycles);
        }
    }
}

} // namespace
