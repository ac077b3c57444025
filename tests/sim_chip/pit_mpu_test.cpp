// PIT: periods exact in simulated time, reloads, chaining and the interrupt
// lines; MPU: its registers as storage with their reset values.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

// Each test sets registers through the bus, moves simulated time with run_until() and then checks
// counts, flags and interrupt lines against figures worked out by hand. PitTest::start() has to
// come before any timing check, because it fixes the 50 MHz bus rate and turns the module on.
// Boundaries are tested one picosecond before an event and again at the event, so an expiry that
// is early or late by any amount fails. The MPU tests need no clock setup and only look at what
// the registers store and report.
constexpr std::uint32_t pit = 0x40037000, mpu = 0x4000D000;
constexpr std::uint32_t mcr = 0x000;
// Channels lie 0x10 bytes apart, so ldval(1) is 0x110 and cval(1) is 0x114.
constexpr std::uint32_t ldval(unsigned n) {
    return 0x100 + 0x10 * n;
}
constexpr std::uint32_t cval(unsigned n) {
    return 0x104 + 0x10 * n;
}
constexpr std::uint32_t tctrl(unsigned n) {
    return 0x108 + 0x10 * n;
}
constexpr std::uint32_t tflg(unsigned n) {
    return 0x10C + 0x10 * n;
}
constexpr std::uint32_t ten = 1, tie = 2, chn = 4;
constexpr std::uint32_t pit_gate = 1u << 23;

class PitTest : public ChipTest {
  protected:
    // The bus at 50 MHz: a tick is 20 ns, 50000 ticks a millisecond.
    void start() {
        // The order matters: the clocks set the tick length, and the gate must be open before
        // PIT_MCR is written, since a gated access ends in a bus fault. Writing 0 then clears
        // MDIS, which is set at reset.
        bring_up_clocks();
        set_bits32(reg::sim_scgc6, pit_gate);
        write32(pit + mcr, 0);
    }
    // A line the chip has not driven yet has no entry in the map; operator[] adds it as false, so
    // it reads as low.
    bool line(unsigned n) { return host.lines[irq::pit(n)]; }
};

TEST_F(PitTest, OffAtResetAndGated) {
    std::uint32_t value = 0;
    // Calls the chip directly because read32() expects AccessStatus::ok and would fail here.
    EXPECT_EQ(chip->read(pit + mcr, 4, value), AccessStatus::bus_fault) << "SCGC6 bit 23 is 0";
    set_bits32(reg::sim_scgc6, pit_gate);
    EXPECT_EQ(read32(pit + mcr), 2u) << "MDIS";
    // LDVAL 10 makes a period of 11 ticks, so the millisecond below would hold many expiries if
    // the module were on.
    write32(pit + ldval(0), 10);
    write32(pit + tctrl(0), ten);
    run_for(milliseconds(1));
    EXPECT_EQ(read32(pit + tflg(0)), 0u);
    // never_changes() is asked about a poll that keeps reading 0. The channel is enabled here, so
    // the reason has to be the module; after the next two writes it has to be the channel.
    EXPECT_EQ(chip->never_changes(pit + tflg(0), 0),
              "TIF (bit 0) never sets: the PIT is off (PIT_MCR MDIS = 1)");
    write32(pit + mcr, 0);
    write32(pit + tctrl(0), 0);
    EXPECT_EQ(chip->never_changes(pit + tflg(0), 0),
              "TIF (bit 0) never sets: channel 0 is off (PIT_TCTRL0 TEN = 0)");
    EXPECT_EQ(read32(pit + 0xE0), 0u) << "no lifetime timer on this part";
    EXPECT_TRUE(any_contains(host.guest_errors, "PIT has no register there"));
}

TEST_F(PitTest, APeriodIsLdvalPlusOneBusClocksExactly) {
    start();
    write32(pit + ldval(0), 49'999);
    const Picoseconds t0 = host.time;
    write32(pit + tctrl(0), ten | tie);
    // No TIF is pending, so the chip must ask for an update exactly at the first expiry: 50,000
    // ticks of 20 ns.
    EXPECT_EQ(chip->next_update(), t0 + milliseconds(1)) << "an update where TIF sets";
    // 10 us is 500 ticks, and the count goes down from LDVAL.
    run_until(t0 + microseconds(10));
    EXPECT_EQ(read32(pit + cval(0)), 49'999u - 500);
    run_until(t0 + milliseconds(1) - 1);
    EXPECT_EQ(read32(pit + tflg(0)), 0u);
    EXPECT_FALSE(line(0));
    run_until(t0 + milliseconds(1));
    EXPECT_TRUE(line(0)) << "raised at the expiry, without an access";
    EXPECT_EQ(read32(pit + tflg(0)), 1u);
    EXPECT_EQ(read32(pit + cval(0)), 49'999u) << "reloaded";
    write32(pit + tflg(0), 1);
    EXPECT_FALSE(line(0));
    // Clearing the flag must not shift the phase: the second expiry is still counted from t0.
    run_until(t0 + milliseconds(2));
    EXPECT_TRUE(line(0));

    // A new LDVAL waits for the next reload: one more 1 ms period, then 0.5 ms ones.
    write32(pit + tflg(0), 1);
    write32(pit + ldval(0), 24'999);
    run_until(t0 + milliseconds(3) - 1);
    EXPECT_FALSE(line(0));
    run_until(t0 + milliseconds(3));
    EXPECT_TRUE(line(0));
    write32(pit + tflg(0), 1);
    // The reload at 3 ms takes 24,999, which is 25,000 ticks or 0.5 ms, so the next expiry falls
    // at 3.5 ms.
    run_until(t0 + microseconds(3500));
    EXPECT_TRUE(line(0));
}

TEST_F(PitTest, ManyPeriodsBetweenAccessesAreCountedNotStepped) {
    start();
    write32(pit + ldval(1), 49); // 1 us
    const Picoseconds t0 = host.time;
    write32(pit + tctrl(1), ten);
    // TIE is off, yet the update is still needed, since the flag itself changes at the expiry.
    EXPECT_EQ(chip->next_update(), t0 + microseconds(1)) << "where the clear flag sets";
    run_until(t0 + microseconds(2));
    EXPECT_GT(chip->next_update(), t0 + milliseconds(20)) << "flag set: no update per period";
    // 10 ms is 10,000 whole periods, and 300 ns more is 15 ticks, so CVAL must be 49 - 15 = 34
    // although no update ran at each period.
    run_until(t0 + milliseconds(10) + nanoseconds(300));
    EXPECT_EQ(read32(pit + tflg(1)), 1u);
    EXPECT_EQ(read32(pit + cval(1)), 49u - 15) << "300 ns into the 10001st period";
}

TEST_F(PitTest, AChainedChannelCountsTheExpiriesBeforeIt) {
    start();
    write32(pit + ldval(0), 49'999); // 1 ms
    write32(pit + ldval(1), 2);      // every third expiry of channel 0
    // The chained channel is enabled first, so it is loaded with 2 before channel 0 starts. The
    // expiries at 1, 2 and 3 ms take it to 1, to 0, and then to a reload with TIF set.
    write32(pit + tctrl(1), ten | tie | chn);
    const Picoseconds t0 = host.time;
    write32(pit + tctrl(0), ten);
    run_until(t0 + milliseconds(1));
    EXPECT_EQ(read32(pit + cval(1)), 1u);
    run_until(t0 + milliseconds(3) - 1);
    EXPECT_FALSE(line(1));
    EXPECT_EQ(read32(pit + cval(1)), 0u);
    run_until(t0 + milliseconds(3));
    EXPECT_TRUE(line(1));
    EXPECT_EQ(read32(pit + cval(1)), 2u);
    EXPECT_EQ(read32(pit + tflg(0)), 1u) << "channel 0 set its own flag too";
}

TEST_F(PitTest, ChannelZeroCannotChainAndCountsTheBusClock) {
    start();
    write32(pit + ldval(3), 4); // every 5 bus clocks: a channel 0 chained to it would lag
    write32(pit + tctrl(3), ten);
    write32(pit + ldval(0), 49); // 1 us
    const Picoseconds t0 = host.time;
    write32(pit + tctrl(0), ten | tie | chn);
    // If CHN took effect, channel 0 would have counted two expiries of channel 3 (100 ns each) and
    // read 47 instead of 39.
    run_until(t0 + nanoseconds(200));
    EXPECT_EQ(read32(pit + cval(0)), 39u) << "10 bus clocks";
    run_until(t0 + microseconds(1) - 1);
    EXPECT_FALSE(line(0));
    run_until(t0 + microseconds(1));
    EXPECT_TRUE(line(0));
    EXPECT_EQ(read32(pit + tflg(0)), 1u);
}

TEST_F(PitTest, AChainedChannelCountsOnlyWhileTheChannelBeforeItRuns) {
    // Channel 0 expires every 1 ms; channels 1 and 2 are ten expiries long.
    const struct {
        const char* what;
        std::array<std::uint32_t, 3> tctrl;
        std::array<std::uint32_t, 3> cval; // 5.5 ms after the start
    } cases[] = {
        {"a chain of three", {ten, ten | chn, ten | chn}, {24'999, 4, 9}},
        {"channel 0 off: channel 1 holds", {0, ten | chn, ten | chn}, {0, 9, 9}},
        {"channel 1 off: channel 2 counts nothing of channel 0",
         {ten, chn, ten | chn},
         {24'999, 0, 9}},
    };
    for (const auto& c : cases) {
        restart();
        start();
        write32(pit + ldval(0), 49'999);
        write32(pit + ldval(1), 9);
        write32(pit + ldval(2), 9);
        const Picoseconds t0 = host.time;
        // Goes from the end of the chain to its start, so each channel is loaded before the one
        // feeding it runs.
        for (unsigned n : {2u, 1u, 0u}) {
            write32(pit + tctrl(n), c.tctrl[n]);
        }
        run_until(t0 + microseconds(5'500));
        for (unsigned n = 0; n < 3; ++n) {
            EXPECT_EQ(read32(pit + cval(n)), c.cval[n]) << c.what << ", channel " << n;
        }
        // Channels 1 and 2 need ten expiries before their flags set, and at most five have
        // happened.
        EXPECT_EQ(read32(pit + tflg(1)) | read32(pit + tflg(2)), 0u) << c.what;
    }

    // Stopped in the middle, channel 0's pause is no expiry of it.
    restart();
    start();
    write32(pit + ldval(0), 49'999);
    write32(pit + ldval(1), 9);
    write32(pit + tctrl(1), ten | chn);
    const Picoseconds t0 = host.time;
    write32(pit + tctrl(0), ten);
    // Expiries at 1 and 2 ms take channel 1 from 9 to 7; the half period left at the stop must not
    // count as a third.
    run_until(t0 + microseconds(2'500));
    write32(pit + tctrl(0), 0);
    run_until(t0 + milliseconds(10));
    EXPECT_EQ(read32(pit + cval(1)), 7u) << "two expiries";
    write32(pit + tctrl(0), ten);
    run_until(t0 + milliseconds(11));
    EXPECT_EQ(read32(pit + cval(1)), 6u) << "restarted from LDVAL, one more";
}

TEST_F(PitTest, StoppingKeepsTheCountAndStartingReloads) {
    start();
    write32(pit + ldval(2), 999);
    write32(pit + tctrl(2), ten);
    run_for(nanoseconds(2000)); // 100 ticks
    write32(pit + tctrl(2), 0);
    run_for(milliseconds(1));
    EXPECT_EQ(read32(pit + cval(2)), 899u);
    // TEN going from 0 to 1 loads LDVAL again, so the 899 kept while stopped is lost.
    write32(pit + tctrl(2), ten);
    EXPECT_EQ(read32(pit + cval(2)), 999u);
}

TEST_F(PitTest, ABusClockChangeKeepsTheCountAndChangesThePace) {
    start();
    write32(pit + ldval(0), 99'999);
    write32(pit + tctrl(0), ten | tie);
    const Picoseconds t0 = host.time;
    run_until(t0 + milliseconds(1));       // 50000 ticks at 50 MHz
    // The bus divider goes from 2 to 4, so a tick grows from 20 to 40 ns partway through the
    // period.
    write32(reg::sim_clkdiv1, 0x03330000); // bus 25 MHz
    run_until(t0 + milliseconds(3) - 1);
    EXPECT_FALSE(line(0));
    run_until(t0 + milliseconds(3)); // the other 50000 ticks take 2 ms
    EXPECT_TRUE(line(0));
}

class MpuTest : public ChipTest {};

TEST_F(MpuTest, ResetValuesGiveTheCoreEverything) {
    struct ResetValue {
        const char* name;
        std::uint32_t offset;
        std::uint32_t value;
    };
    const ResetValue table[] = {
        {"CESR", 0x000, 0x00815101},
        {"EAR0", 0x010, 0},
        {"EDR4", 0x034, 0},
        {"RGD0_WORD0", 0x400, 0},
        {"RGD0_WORD1", 0x404, 0xFFFFFFFF},
        {"RGD0_WORD2", 0x408, 0x0061F7DF},
        {"RGD0_WORD3", 0x40C, 1},
        {"RGD11_WORD1", 0x4B4, 0x1F},
        {"RGDAAC0", 0x800, 0x0061F7DF},
        {"RGDAAC11", 0x82C, 0},
    };
    for (const ResetValue& row : table) {
        EXPECT_EQ(read32(mpu + row.offset), row.value) << row.name;
        EXPECT_EQ(chip->register_name(mpu + row.offset), std::string("MPU_") + row.name);
    }
    // Comes last because closing the gate makes the MPU registers fault. The reads above needed no
    // gate write, so it is open from reset.
    write32(reg::sim_scgc7, 0);
    std::uint32_t value = 0;
    EXPECT_EQ(chip->read(mpu, 4, value), AccessStatus::bus_fault) << "SCGC7 bit 2";
}

TEST_F(MpuTest, DescriptorsAreStoredAsTheManualDescribes) {
    // The low five bits of a start address are dropped (0x13 is lost); those of an end address
    // read as ones, so 0x7FE0 becomes 0x7FFF.
    write32(mpu + 0x410, 0x1FFF0013); // RGD1 start: 32-byte units
    EXPECT_EQ(read32(mpu + 0x410), 0x1FFF0000u);
    write32(mpu + 0x414, 0x1FFF7FE0);
    EXPECT_EQ(read32(mpu + 0x414), 0x1FFF7FFFu);
    write32(mpu + 0x41C, 0x00000001); // VLD
    EXPECT_TRUE(
        any_contains(host.unimplemented_uses, "MPU_RGD1_WORD3 VLD = 1: accesses are not checked"));
    // RGDAAC1 is a second way to word 2 of region 1. Writing through it keeps the region valid,
    // while writing word 2 directly clears VLD, so this check must come first.
    write32(mpu + 0x804, 0x0000001F); // RGDAAC1: word 2, VLD stays
    EXPECT_EQ(read32(mpu + 0x418), 0x1Fu);
    EXPECT_EQ(read32(mpu + 0x41C), 1u);
    write32(mpu + 0x418, 0x00000007); // word 2 itself: VLD clears
    EXPECT_EQ(read32(mpu + 0x804), 7u);
    EXPECT_EQ(read32(mpu + 0x41C), 0u);

    write32(mpu + 0x400, 0x20000000);
    EXPECT_EQ(read32(mpu + 0x400), 0u) << "region 0's span is fixed";
    EXPECT_EQ(read32(mpu + 0x40C), 1u);
    write32(mpu + 0x010, 0x1234);
    EXPECT_EQ(read32(mpu + 0x010), 0u) << "EAR0 is read-only";
    // Only bit 0 of CESR takes the written 0; the other bits keep their reset values.
    write32(mpu + 0x000, 0);
    EXPECT_EQ(read32(mpu + 0x000), 0x00815100u) << "VLD off, the counts stay";
}

} // namespace
} // namespace k60sim::testing
