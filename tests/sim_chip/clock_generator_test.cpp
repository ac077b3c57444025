// MCG modes, PLL lock, the clock tree and the clock limits.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

using ClockGeneratorTest = ChipTest;

// Bits of MCG_S. The lock bit is compared on its own or together with the others, depending on
// whether the whole status is at stake.
constexpr std::uint32_t irefst = 0x10, pllst = 0x20, lock = 0x40;
// Places a clock source in CLKST, bits 3-2: 0 is the FLL, 1 the internal reference, 2 the external
// reference and 3 the PLL.
constexpr std::uint32_t clkst(std::uint32_t source) {
    return source << 2;
}

TEST_F(ClockGeneratorTest, FirmwareWalkFromFeiToPee) {
    EXPECT_EQ(read8(reg::mcg_s), irefst | clkst(0)) << "FEI";

    write8(reg::mcg_c2, 0x00);
    write8(reg::mcg_c1, 0x98);
    EXPECT_EQ(read8(reg::mcg_s), clkst(2)) << "FBE: IREFST 0, CLKST external";
    EXPECT_EQ(chip->clocks().mcgout_hz, 50'000'000u);

    write8(reg::mcg_c5, 0x18);
    write8(reg::mcg_c6, 0x00);
    write32(reg::sim_clkdiv1, 0x01130000);
    write8(reg::mcg_c6, 0x5A);
    // The lock delay counts from the C6 write that selects the PLL, so the time is taken right
    // after it.
    const Picoseconds enabled = host.time;
    EXPECT_EQ(read8(reg::mcg_s), pllst | clkst(2)) << "PLL selected, not yet locked";
    // An empty answer means the status may still change. A bit that is merely late must not be
    // reported as one that never sets.
    EXPECT_EQ(chip->never_changes(reg::mcg_s, read8(reg::mcg_s)), "") << "lock pending";

    // One picosecond before the deadline the bit is still 0, and at the deadline it is 1, which
    // pins the delay exactly.
    run_until(enabled + settings.pll_lock_time - 1);
    EXPECT_EQ(read8(reg::mcg_s) & lock, 0u) << "not before the lock time";
    run_until(enabled + settings.pll_lock_time);
    EXPECT_EQ(read8(reg::mcg_s), lock | pllst | clkst(2)) << "PBE";
    EXPECT_EQ(chip->clocks().mcgout_hz, 50'000'000u) << "PLL still bypassed";

    // Clearing CLKS leaves PLLS to decide between FLL and PLL. The PLL is locked by now, so CLKST
    // goes to 3 at once.
    write8(reg::mcg_c1, read8(reg::mcg_c1) & 0x3F);
    EXPECT_EQ(read8(reg::mcg_s), lock | pllst | clkst(3)) << "PEE";
    const Clocks clocks = chip->clocks();
    EXPECT_EQ(clocks.mcgout_hz, 100'000'000u);
    EXPECT_EQ(clocks.core_hz, 100'000'000u);
    EXPECT_EQ(clocks.bus_hz, 50'000'000u);
    EXPECT_EQ(clocks.flexbus_hz, 50'000'000u);
    EXPECT_EQ(clocks.flash_hz, 25'000'000u);
    EXPECT_TRUE(host.broken_rules.empty());
    EXPECT_TRUE(host.guest_errors.empty());
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

TEST_F(ClockGeneratorTest, ChangingThePllRestartsTheLockDelay) {
    bring_up_clocks();
    // VDIV 24 multiplies the 2 MHz reference by 48. The core clock follows immediately, although
    // the lock bit drops and needs the full delay again.
    write8(reg::mcg_c6, 0x58); // VDIV 24: 96 MHz
    EXPECT_EQ(read8(reg::mcg_s) & lock, 0u);
    EXPECT_EQ(chip->clocks().core_hz, 96'000'000u) << "CLKST stays on the PLL";
    run_for(settings.pll_lock_time);
    EXPECT_EQ(read8(reg::mcg_s) & lock, lock);
}

TEST_F(ClockGeneratorTest, ALockedPllWhoseDividersChangeLosesItsLock) {
    // The two constants are bit 7 of different registers: lols is the flag in MCG_S, lolie its
    // interrupt enable in MCG_C6.
    constexpr std::uint32_t lols = 0x80, lolie = 0x80;
    bring_up_clocks();
    EXPECT_EQ(read8(reg::mcg_s) & lols, 0u);
    // VDIV is still 26, so only the enable changes. Rewriting the same divider must not count as a
    // loss of lock.
    write8(reg::mcg_c6, lolie | 0x5A);
    EXPECT_FALSE(host.lines[irq::mcg]);
    write8(reg::mcg_c6, lolie | 0x58); // VDIV 24
    EXPECT_EQ(read8(reg::mcg_s) & lols, lols);
    EXPECT_TRUE(host.lines[irq::mcg]) << "LOLIE with LOLS";
    run_for(settings.pll_lock_time);
    // The regained lock does not take LOLS back. Only the write of 1 below clears it, and the
    // interrupt line falls with it.
    EXPECT_EQ(read8(reg::mcg_s) & (lols | lock), lols | lock) << "LOLS is sticky";
    write8(reg::mcg_s, lols);
    EXPECT_EQ(read8(reg::mcg_s) & lols, 0u) << "write 1 to clear";
    EXPECT_FALSE(host.lines[irq::mcg]);
    // The output leaves the PLL before the PLL is switched off. Turning it off on purpose must not
    // raise LOLS, even with the PLL locked.
    write8(reg::mcg_c1, 0x98);  // back to the external clock
    write8(reg::mcg_c6, lolie); // the PLL off: no loss of lock
    EXPECT_EQ(read8(reg::mcg_s) & lols, 0u);
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

// One PLL set-up and the text that never_changes must contain. An empty reason marks a row that
// does lock.
struct NoLock {
    const char* name;
    bool reference_present;
    bool never_locks;
    std::uint32_t c5;
    std::uint32_t c6;
    const char* reason;
    // Rows that leave this out run on a 50 MHz reference.
    std::uint64_t reference_hz = 50'000'000;
};

// The PLL reference is the external clock / (PRDIV + 1) and must lie within 2 to 4 MHz. The VCO is
// that times (VDIV + 24), within 48 to 100 MHz. So 0x18 with 0x5F gives 2 MHz * 55 = 110 MHz, and
// PRDIV 10 gives 50 / 11 = 4.545 MHz.
TEST_F(ClockGeneratorTest, ThePllLocksOnlyInRange) {
    const NoLock table[] = {
        {"fault setting", true, true, 0x18, 0x5A, "LOCK (bit 6) never sets: the PLL does not lock"},
        {"VCO above 100 MHz", true, false, 0x18, 0x5F, "VCO 110 MHz"},
        {"VCO at its 48 MHz minimum", true, false, 0x18, 0x40, ""}, // locks
        {"reference above 4 MHz", true, false, 0x0A, 0x40, "PLL reference 4.545454 MHz"},
        {"reference below 2 MHz", true, false, 0x18, 0x5A, "PLL reference 1.600000 MHz",
         40'000'000},
        // Above 52 MHz PRDIV 25-31 would divide into range: they are reserved all the same.
        {"PRDIV 24 of 100 MHz", true, false, 0x18, 0x40, "", 100'000'000}, // 4 MHz: locks
        {"PRDIV 25 reserved", true, false, 0x19, 0x40, "PRDIV 25 is reserved", 100'000'000},
        {"PRDIV 31 reserved", true, false, 0x1F, 0x40, "PRDIV 31 is reserved", 100'000'000},
    };
    for (const NoLock& row : table) {
        SCOPED_TRACE(row.name);
        // Each row sets all three settings, so nothing carries over from the row before, and the
        // restart then builds a chip with them.
        settings.reference_present = row.reference_present;
        settings.pll_never_locks = row.never_locks;
        settings.reference_hz = row.reference_hz;
        restart();
        write8(reg::mcg_c1, 0x98);
        write8(reg::mcg_c5, row.c5);
        write8(reg::mcg_c6, row.c6);
        // Ten times the lock time tells a PLL that never locks from one that is only slow.
        run_for(10 * settings.pll_lock_time);
        const std::uint32_t status = read8(reg::mcg_s);
        // The explanation is asked for with the status just read, since it is given only for the
        // value the register currently holds.
        const std::string reason = chip->never_changes(reg::mcg_s, status);
        if (std::string(row.reason).empty()) {
            EXPECT_EQ(status & lock, lock);
        } else {
            EXPECT_EQ(status & lock, 0u);
            EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        }
    }
}

TEST_F(ClockGeneratorTest, WithoutReferenceTheExternalClockNeverComes) {
    settings.reference_present = false;
    restart();
    write8(reg::mcg_c2, 0x00);
    write8(reg::mcg_c1, 0x98);
    run_for(milliseconds(1));
    const std::uint32_t status = read8(reg::mcg_s);
    // IREFST clears although no external clock exists, so a firmware loop waiting for it ends, and
    // the loop waiting for CLKST = 2 is the one that hangs.
    EXPECT_EQ(status, clkst(0)) << "IREFST follows IREFS, CLKST stays on the FLL";
    EXPECT_EQ(chip->never_changes(reg::mcg_s, status),
              "CLKST (bits 3-2) never reaches 2: no external reference clock");
    EXPECT_EQ(chip->clocks().core_hz, 32768u * 640u) << "the FLL keeps its last rate";

    // CLKS is 0 again, which ends the wait for CLKST. What remains stuck is the lock bit, and the
    // reason names the missing reference.
    write8(reg::mcg_c1, 0x18); // back to the FLL, then the PLL without reference
    write8(reg::mcg_c5, 0x18);
    write8(reg::mcg_c6, 0x5A);
    run_for(milliseconds(1));
    EXPECT_NE(chip->never_changes(reg::mcg_s, read8(reg::mcg_s))
                  .find("LOCK (bit 6) never sets: no external reference clock"),
              std::string::npos);
}

TEST_F(ClockGeneratorTest, NeverChangesIsEmptyForAStaleValue) {
    settings.reference_present = false;
    restart();
    write8(reg::mcg_c1, 0x98);
    // With IREFS cleared the status is 0, so the 0x10 passed here is out of date and gets no
    // explanation, even though CLKST is truly stuck.
    EXPECT_EQ(chip->never_changes(reg::mcg_s, 0x10), "") << "MCG_S no longer reads 0x10";
    EXPECT_EQ(chip->never_changes(reg::mcg_c1, 0x98), "") << "not a status register";
}

// A CLKDIV1 value and the reports it must cause at 100 MHz. The number of entries is checked as
// well, so a row also rules out further breaches.
struct LimitCase {
    std::uint32_t clkdiv1;
    std::vector<const char*> breaches;
};

// The fields from bit 28 down are OUTDIV1 to OUTDIV4, each dividing by its value plus 1. For
// 0x01110000 that is 1, 2, 2 and 2, so bus and FlexBus run at 50 MHz within their limits while the
// flash at 50 MHz exceeds its own.
TEST_F(ClockGeneratorTest, ClockLimitBreachesAreReported) {
    const LimitCase table[] = {
        {0x00000000, {"bus clock 100 MHz", "FlexBus clock 100 MHz", "flash clock 100 MHz"}},
        {0x00010000, {"bus clock 100 MHz", "FlexBus clock 100 MHz", "flash clock 50 MHz"}},
        {0x01130000, {}},
        {0x01110000, {"flash clock 50 MHz"}},
        // OUTDIV2 and OUTDIV3 apart: the bus and FlexBus clocks each from their own.
        {0x01030000, {"FlexBus clock 100 MHz"}},
        {0x00130000, {"bus clock 100 MHz"}},
    };
    for (const LimitCase& row : table) {
        SCOPED_TRACE(row.clkdiv1);
        restart();
        // The row's dividers in PBE at 50 MHz, then the switch to the 100 MHz PLL:
        // the breaches counted are those of the switch.
        write8(reg::mcg_c1, 0x98);
        write8(reg::mcg_c5, 0x18);
        write8(reg::mcg_c6, 0x5A);
        run_for(settings.pll_lock_time);
        write32(reg::sim_clkdiv1, row.clkdiv1);
        // Some dividers can already break a limit at 50 MHz, such as an undivided flash clock.
        // Those reports are dropped so that they are not counted with the switch.
        host.broken_rules.clear();
        write8(reg::mcg_c1, 0x18);
        ASSERT_EQ(host.broken_rules.size(), row.breaches.size());
        for (const char* breach : row.breaches) {
            EXPECT_TRUE(any_contains(host.broken_rules, breach)) << breach;
        }
        if (!row.breaches.empty()) {
            EXPECT_NE(host.broken_rules[0].find("clock limit"), std::string::npos);
        }
    }
}

TEST_F(ClockGeneratorTest, ALockThatRaisesTheClockIsChecked) {
    // PLLS with CLKS = 0 before the lock: the switch to 100 MHz happens at the lock.
    write8(reg::mcg_c1, 0x98);
    write8(reg::mcg_c5, 0x18);
    write8(reg::mcg_c6, 0x5A);
    // CLKS goes to 0 while the lock is still pending, so no register write happens at the moment
    // the clock rises. The limit check has to run from the timed update as well.
    write8(reg::mcg_c1, 0x18);
    EXPECT_EQ(chip->clocks().mcgout_hz, 50'000'000u) << "CLKST waits for the lock";
    EXPECT_TRUE(host.broken_rules.empty());
    run_for(settings.pll_lock_time);
    EXPECT_EQ(chip->clocks().mcgout_hz, 100'000'000u);
    // The dividers are still at reset, where the bus divides by 1, so the bus clock doubles its
    // limit of 50 MHz.
    EXPECT_TRUE(any_contains(host.broken_rules, "bus clock 100 MHz"));
}

TEST_F(ClockGeneratorTest, InternalReferenceSelection) {
    // IREFST stays set and CLKST reads 1. With IRCS still 0 the output is the slow reference at
    // 32,768 Hz, and setting IRCS below changes it without another C1 write.
    write8(reg::mcg_c1, 0x44); // CLKS 1, IREFS
    EXPECT_EQ(read8(reg::mcg_s), irefst | clkst(1));
    EXPECT_EQ(chip->clocks().mcgout_hz, 32'768u);
    write8(reg::mcg_c2, 0x01); // IRCS: the fast internal reference
    EXPECT_EQ(chip->clocks().mcgout_hz, 4'000'000u);
}

} // namespace
} // namespace k60sim::testing
