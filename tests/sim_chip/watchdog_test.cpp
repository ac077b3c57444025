// The watchdog's unlock and configuration rules, its timeout, and the reset
// status registers that report the resets.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

// Drives the simulated chip through register writes and steps of simulated time, then judges it by
// what the host recorded: the resets, the broken rules and the interrupt lines. Most tests first
// choose a side of the configuration time, either writing straight after the reset or calling
// close_reset_window() so that an unlock is needed. The counts in host are compared exactly, so
// the tables that provoke a reset call restart() for each row. Times are multiples of bus_clock,
// placed just before or just after a limit.
class WatchdogTest : public ChipTest {
  protected:
    // One bus clock at the reset clock (20.97 MHz), rounded up.
    static constexpr Picoseconds bus_clock = 47'684;

    // Past the configuration time that follows the reset.
    void close_reset_window() { run_for(300 * bus_clock); }

    // Exactly one reset must be on record, so a second reset, or an earlier one left over from a
    // previous step, makes this false as well.
    bool reset_by_watchdog() const {
        return host.resets.size() == 1 && host.resets[0] == ResetCause::watchdog;
    }
};

// Both gaps are inside their limits: 2 bus clocks between the unlock words, where 20 are allowed,
// and 3 more before the write. Masking with 0xFFFE clears bit 0, the enable bit, which turns the
// reset value 0x01D3 into 0x01D2.
TEST_F(WatchdogTest, UnlockSequenceOpensTheConfiguration) {
    close_reset_window();
    write16(reg::wdog_unlock, 0xC520);
    run_for(2 * bus_clock);
    write16(reg::wdog_unlock, 0xD928);
    run_for(3 * bus_clock);
    write16(reg::wdog_stctrlh, read16(reg::wdog_stctrlh) & 0xFFFE);
    EXPECT_EQ(read16(reg::wdog_stctrlh), 0x01D2u);
    EXPECT_TRUE(host.broken_rules.empty());
    run_for(milliseconds(3000));
    EXPECT_TRUE(host.resets.empty()) << "disabled: no timeout";
}

// A second word of 0 means that the breach is complete after the first write; the gap is then not
// used.
struct BrokenUnlock {
    const char* name;
    std::uint32_t first;
    Picoseconds gap;
    std::uint32_t second;
    const char* rule;
};

// Rounding bus_clock up matters in the last row: 21 * 47,684 ps is 1,001,364 ps, a few picoseconds
// past 21 real clocks of about 47,683.7 ps. Rounded down, the wait would end inside the 21st
// clock.
TEST_F(WatchdogTest, ABrokenUnlockResetsTheChip) {
    const BrokenUnlock table[] = {
        {"wrong first word", 0x1234, 0, 0, "WDOG_UNLOCK written with 0x1234"},
        {"wrong second word", 0xC520, bus_clock, 0xD929, "0xD929 after 0xC520"},
        {"second word too late", 0xC520, 21 * bus_clock, 0xD928, "21 bus clocks after 0xC520"},
    };
    for (const BrokenUnlock& row : table) {
        SCOPED_TRACE(row.name);
        restart();
        close_reset_window();
        write16(reg::wdog_unlock, row.first);
        if (row.second != 0) {
            run_for(row.gap);
            write16(reg::wdog_unlock, row.second);
        }
        // This has to stop the test on failure, since the next lines index the first entry.
        ASSERT_EQ(host.broken_rules.size(), 1u);
        EXPECT_NE(host.broken_rules[0].find(row.rule), std::string::npos) << host.broken_rules[0];
        EXPECT_NE(host.broken_rules[0].find("watchdog"), std::string::npos);
        EXPECT_TRUE(reset_by_watchdog());
    }
}

TEST_F(WatchdogTest, TheSecondWordMayComeTwentyBusClocksLate) {
    close_reset_window();
    write16(reg::wdog_unlock, 0xC520);
    // Twenty rounded clocks are 953,680 ps, some 6 ps more than twenty real ones, so 1 ns is taken
    // off to stay just inside the limit, at about 19.98 clocks.
    run_for(20 * bus_clock - 1'000);
    write16(reg::wdog_unlock, 0xD928);
    // No time passes between the second unlock word and this write: the registers are open at
    // once.
    write16(reg::wdog_stctrlh, 0x01D2);
    EXPECT_TRUE(host.broken_rules.empty());
    EXPECT_EQ(read16(reg::wdog_stctrlh), 0x01D2u);
}

struct LockedUpdate {
    const char* name;
    bool unlock;
    Picoseconds delay; // from the unlock (or from the end of the reset window)
};

// The configuration time is 256 bus clocks, so a delay of 257 after a correct unlock is just too
// late. The first row skips the unlock and relies on close_reset_window() having used up the time
// that follows the reset.
TEST_F(WatchdogTest, WriteOnceRegistersOutsideTheConfigurationTimeResetTheChip) {
    const LockedUpdate table[] = {
        {"locked, no unlock", false, 0},
        {"configuration time over", true, 257 * bus_clock},
    };
    for (const LockedUpdate& row : table) {
        SCOPED_TRACE(row.name);
        restart();
        close_reset_window();
        if (row.unlock) {
            write16(reg::wdog_unlock, 0xC520);
            write16(reg::wdog_unlock, 0xD928);
        }
        run_for(row.delay);
        write16(reg::wdog_stctrlh, 0x01D2);
        ASSERT_EQ(host.broken_rules.size(), 1u);
        EXPECT_NE(host.broken_rules[0].find("WDOG_STCTRLH written with 0x01D2 while the write-once "
                                            "registers are locked"),
                  std::string::npos)
            << host.broken_rules[0];
        EXPECT_TRUE(reset_by_watchdog());
        EXPECT_EQ(read16(reg::wdog_stctrlh), 0x01D3u) << "the write did not take";
    }
}

// No unlock and no wait: the write falls in the configuration time that the reset itself opens.
TEST_F(WatchdogTest, TheConfigurationIsOpenRightAfterReset) {
    write16(reg::wdog_stctrlh, 0x01D2);
    EXPECT_TRUE(host.broken_rules.empty());
    EXPECT_EQ(read16(reg::wdog_stctrlh), 0x01D2u);
}

TEST_F(WatchdogTest, AnEnabledWatchdogTimesOut) {
    // Inside the reset window: a timeout of 1000 bus clocks, no prescaler.
    write16(reg::wdog_tovalh, 0);
    write16(reg::wdog_tovall, 1000);
    write16(reg::wdog_presc, 0);
    // The count runs from here. Both later checks use absolute times from this point, one clock
    // either side of the timeout at 1000.
    const Picoseconds configured = host.time;
    // The rounding of bus_clock adds about 0.28 ps a clock, or 284 ps over 999 clocks, far less
    // than the one clock of margin.
    run_until(configured + 999 * bus_clock);
    EXPECT_TRUE(host.resets.empty());
    EXPECT_EQ(read16(0x40052012), 999u) << "TMROUTL counts bus clocks";
    run_until(configured + 1001 * bus_clock);
    EXPECT_TRUE(reset_by_watchdog());
    EXPECT_TRUE(host.broken_rules.empty()) << "a timeout is the chip's behaviour, not a breach";
}

TEST_F(WatchdogTest, WithIrqrstenATimeoutInterruptsThenResetsOneWctLater) {
    write16(reg::wdog_tovalh, 0);
    write16(reg::wdog_tovall, 1000);
    write16(reg::wdog_presc, 0);
    // This makes 0x01D7: the reset value with the interrupt request added and the watchdog still
    // enabled.
    write16(reg::wdog_stctrlh, 0x01D3 | 0x0004); // IRQRSTEN
    const Picoseconds configured = host.time;
    constexpr std::uint32_t stctrll = 0x40052002, intflg = 0x8000;
    run_until(configured + 999 * bus_clock);
    EXPECT_FALSE(host.lines[irq::watchdog]);
    run_until(configured + 1001 * bus_clock);
    EXPECT_TRUE(host.lines[irq::watchdog]) << "the interrupt before the reset";
    EXPECT_EQ(read16(stctrll) & intflg, intflg);
    EXPECT_TRUE(host.resets.empty());
    // Clearing the flag lowers the interrupt line but does not call off the reset that is already
    // due.
    write16(stctrll, intflg); // write 1 to clear
    EXPECT_FALSE(host.lines[irq::watchdog]);
    write16(reg::wdog_refresh, 0xA602);
    write16(reg::wdog_refresh, 0xB480);
    // The reset is due at 1000 + 256 = 1256 bus clocks, so the checks at 1255 and 1257 enclose it.
    run_until(configured + (1000 + 255) * bus_clock);
    EXPECT_TRUE(host.resets.empty());
    run_until(configured + (1000 + 257) * bus_clock);
    EXPECT_TRUE(reset_by_watchdog()) << "256 bus clocks after the interrupt, refresh or not";
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

// The two waits add up to 1600 bus clocks, past the timeout of 1000, so having no reset by then
// shows that the refresh at 800 started the count again. The last pair has a wrong second word,
// which resets the chip at once instead of refreshing it.
TEST_F(WatchdogTest, RefreshRestartsTheTimer) {
    write16(reg::wdog_tovalh, 0);
    write16(reg::wdog_tovall, 1000);
    write16(reg::wdog_presc, 0);
    run_for(800 * bus_clock);
    write16(reg::wdog_refresh, 0xA602);
    write16(reg::wdog_refresh, 0xB480);
    run_for(800 * bus_clock);
    EXPECT_TRUE(host.resets.empty());
    write16(reg::wdog_refresh, 0xA602);
    write16(reg::wdog_refresh, 0x1111);
    EXPECT_TRUE(reset_by_watchdog());
    EXPECT_TRUE(any_contains(host.broken_rules, "WDOG_REFRESH sequence broken"));
}

// The count in WDOG_RSTCNT outlives a watchdog reset, going from 1 to 2, and a power-on reset
// returns it to 0.
TEST_F(WatchdogTest, TheNextBootReportsTheWatchdogReset) {
    chip->reset(ResetCause::watchdog);
    EXPECT_EQ(read8(reg::mc_srsh), 0x00u);
    EXPECT_EQ(read8(reg::mc_srsl), 0x20u);
    EXPECT_EQ(read16(reg::wdog_rstcnt), 1u);
    EXPECT_EQ(read16(reg::wdog_stctrlh), 0x01D3u) << "enabled again";
    chip->reset(ResetCause::watchdog);
    EXPECT_EQ(read16(reg::wdog_rstcnt), 2u);
    chip->reset(ResetCause::power_on);
    EXPECT_EQ(read16(reg::wdog_rstcnt), 0u);
}

struct ResetStatus {
    ResetCause cause;
    std::uint32_t srsh;
    std::uint32_t srsl;
};

TEST_F(WatchdogTest, ResetStatusRegistersNameTheCause) {
    const ResetStatus table[] = {
        {ResetCause::power_on, 0x00, 0x80},    {ResetCause::external_pin, 0x00, 0x40},
        {ResetCause::watchdog, 0x00, 0x20},    {ResetCause::loss_of_clock, 0x00, 0x04},
        {ResetCause::low_voltage, 0x00, 0x02}, {ResetCause::llwu, 0x00, 0x01},
        {ResetCause::software, 0x04, 0x00},    {ResetCause::core_lockup, 0x02, 0x00},
        {ResetCause::jtag, 0x01, 0x00},
    };
    // The chip is not restarted between rows, so the exact comparisons also show that a reset
    // replaces the previous cause: after the watchdog's 0x20, loss of clock reads 0x04 and not
    // 0x24.
    for (const ResetStatus& row : table) {
        chip->reset(row.cause);
        EXPECT_EQ(read8(reg::mc_srsh), row.srsh) << static_cast<int>(row.cause);
        EXPECT_EQ(read8(reg::mc_srsl), row.srsl) << static_cast<int>(row.cause);
    }
    // The last row left this register at 0x00, so any bit that the write stored would show.
    write8(reg::mc_srsl, 0xFF);
    EXPECT_EQ(read8(reg::mc_srsl), 0x00u) << "read-only";
}

// The two values together name two causes, a pair that no row of the table above gives, so they
// must come from the settings. They are set before restart(), which builds the boot state from
// them.
TEST_F(WatchdogTest, TheFirstBootReportsTheSettings) {
    settings.srsh = 0x04;
    settings.srsl = 0x20;
    restart();
    EXPECT_EQ(read8(reg::mc_srsh), 0x04u);
    EXPECT_EQ(read8(reg::mc_srsl), 0x20u);
}

} // namespace
} // namespace k60sim::testing
