// LPTMR: the compare period exact in simulated time for each clock source and
// prescaler, the free-running counter, the interrupt line, and what the model
// reports (pulse counting, a clock it does not give, rev 1's read-only CNR).
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"
#include "chip/update_schedule.hpp"

namespace k60sim::testing {
namespace {

// PSR sets clock and divider, CMR the compare value, CNR shows the count and CSR starts the timer.
// The tests write PSR and CMR first and CSR last, because the model reports a write to either of
// them while TEN is set as a guest error.
constexpr std::uint32_t lptmr = 0x40040000;
constexpr std::uint32_t csr = lptmr + 0x0, psr = lptmr + 0x4, cmr = lptmr + 0x8, cnr = lptmr + 0xC;
constexpr std::uint32_t ten = 1u << 0, tms = 1u << 1, tfc = 1u << 2, tie = 1u << 6, tcf = 1u << 7;
constexpr std::uint32_t pbyp = 1u << 2;
// The divider is 2^(n + 1): n = 0 divides by 2, n = 1 by 4 and n = 15 by 65536. With pbyp set the
// source is counted undivided.
constexpr std::uint32_t prescale(std::uint32_t n) {
    return n << 3;
}
constexpr std::uint32_t pcs_mcgirclk = 0, pcs_lpo = 1, pcs_erclk32k = 2, pcs_oscerclk = 3;
constexpr std::uint32_t lptmr_gate = 1u << 0; // SCGC5
constexpr std::uint32_t rtc_gate = 1u << 29;  // SCGC6
constexpr std::uint32_t osc_cr = 0x40065000, rtc_cr = 0x4003D010;
constexpr std::uint32_t erclken = 0x80, osce = 1u << 8, osc32ksel = 1u << 19;

class LptmrTest : public ChipTest {
  protected:
    // The gate open, and the watchdog off (open to writes right after reset) so
    // that periods of seconds run without its reset.
    void open() {
        write16(reg::wdog_stctrlh, 0x01D2);
        set_bits32(reg::sim_scgc5, lptmr_gate);
    }
    // Reads the level the host last recorded and makes no register access, so a true result shows
    // that the model raised the line on its own at the due time.
    bool line() { return host.lines[irq::low_power_timer]; }
};

TEST_F(LptmrTest, GatedAndResetValues) {
    std::uint32_t value = 0;
    // Goes to the chip directly because the access status is the thing under test here.
    EXPECT_EQ(chip->read(csr, 4, value), AccessStatus::bus_fault) << "SCGC5 bit 0 is 0";
    open();
    for (const std::uint32_t address : {csr, psr, cmr, cnr}) {
        EXPECT_EQ(read32(address), 0u) << chip->register_name(address);
    }
    EXPECT_EQ(chip->register_name(cnr), "LPTMR0_CNR");
    // The second argument is the value a polling loop has seen. The answer is the reason why that
    // value cannot change by itself, or an empty string while a change is still possible.
    EXPECT_EQ(chip->never_changes(csr, 0),
              "TCF (bit 7) never sets: the timer is off (LPTMR0_CSR TEN = 0)");
}

// One row per clock path. The period is (cmr + 1) * divider / source frequency: lpo_div2 gives 5 *
// 2 / 1 kHz = 10 ms.
struct PeriodCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores. The
    // test body also compares it to pick the fast IRC.
    const char* name;
    std::uint32_t psr;
    std::uint32_t cmr;
    Picoseconds period;
};

class LptmrPeriod : public LptmrTest, public ::testing::WithParamInterface<PeriodCase> {};

// TCF sets at the count after CNR = CMR: (CMR + 1) counts of the divided clock.
TEST_P(LptmrPeriod, TcfSetsEveryCmrPlusOneCountsExactly) {
    const PeriodCase& c = GetParam();
    open();
    // Every source is switched on in every case, so that PSR alone decides which one is counted.
    // The old C1 value is read and merged to keep its other bits.
    write8(reg::mcg_c1, read8(reg::mcg_c1) | 0x02); // IRCLKEN: MCGIRCLK on
    write8(osc_cr, erclken);
    // The RTC's gate has to open before the write to its control register below.
    set_bits32(reg::sim_scgc6, rtc_gate);
    write32(rtc_cr, osce);
    set_bits32(reg::sim_sopt1, osc32ksel); // ERCLK32K from the RTC oscillator
    // The std::string makes this a comparison of text and not of pointers. A renamed row must be
    // renamed here too, or it would run from the slow IRC and miss its period.
    if (c.name == std::string("mcgirclk_fast_4MHz_div4")) {
        write8(reg::mcg_c2, 0x01); // IRCS: the fast IRC
    }
    run_for(nanoseconds(1234)); // off any clock edge of the run so far
    write32(psr, c.psr);
    write32(cmr, c.cmr);
    // Taken before the enabling write, since the period is counted from that write and the
    // expectations allow no simulated time for the access itself.
    const Picoseconds t0 = host.time;
    write32(csr, ten | tie);
    EXPECT_EQ(chip->next_update(), t0 + c.period) << "an update where TCF sets";
    // One picosecond early. CNR already equals CMR here, but that count has to last its full
    // length before TCF sets.
    run_until(t0 + c.period - 1);
    EXPECT_EQ(read32(csr) & tcf, 0u);
    EXPECT_EQ(read32(cnr), c.cmr) << "CNR reached CMR";
    EXPECT_FALSE(line());
    run_until(t0 + c.period);
    EXPECT_TRUE(line()) << "raised at the compare, without an access";
    EXPECT_EQ(read32(csr), ten | tie | tcf);
    EXPECT_EQ(read32(cnr), 0u) << "TFC = 0: CNR restarts at the compare";
    // TEN and TIE are written again along with TCF, because a write without TEN would stop the
    // timer and clear CNR.
    write32(csr, ten | tie | tcf); // write 1 to clear
    EXPECT_FALSE(line());
    // The second period is also measured from t0, which shows that clearing TCF does not shift the
    // count.
    run_until(t0 + 2 * c.period - 1);
    EXPECT_FALSE(line());
    run_until(t0 + 2 * c.period);
    EXPECT_TRUE(line()) << "the next period";
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(host.unimplemented_uses.empty()) << host.unimplemented_uses.front();
}

// Two rows by hand: the fast IRC gives 1000 counts * 4 / 4 MHz = 1 ms, and ERCLK32K gives 1024 *
// 32 / 32768 Hz = 1 s.
INSTANTIATE_TEST_SUITE_P(
    Sources, LptmrPeriod,
    ::testing::Values(
        PeriodCase{"lpo_bypassed", pcs_lpo | pbyp, 9, milliseconds(10)},
        PeriodCase{"lpo_div2", pcs_lpo | prescale(0), 4, milliseconds(10)},
        PeriodCase{"lpo_div65536", pcs_lpo | prescale(15), 0, milliseconds(65'536)},
        PeriodCase{"mcgirclk_slow_32kHz", pcs_mcgirclk | pbyp, 32'767, milliseconds(1'000)},
        PeriodCase{"mcgirclk_fast_4MHz_div4", pcs_mcgirclk | prescale(1), 999, milliseconds(1)},
        PeriodCase{"erclk32k_rtc_div32", pcs_erclk32k | prescale(4), 1'023, milliseconds(1'000)},
        PeriodCase{"oscerclk_50MHz_div65536", pcs_oscerclk | prescale(15), 0,
                   nanoseconds(1'310'720)}),
    [](const ::testing::TestParamInfo<PeriodCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(LptmrTest, FreeRunningCounterWrapsAt0xFFFF) {
    open();
    write32(psr, pcs_lpo | pbyp);
    // One count is 1 ms here, so with CMR = 4 the flag sets at 5 ms, as CNR steps from 4 to 5.
    write32(cmr, 4);
    const Picoseconds t0 = host.time;
    write32(csr, ten | tfc);
    run_until(t0 + milliseconds(5));
    EXPECT_EQ(read32(csr) & tcf, tcf);
    EXPECT_EQ(read32(cnr), 5u) << "TFC = 1: CNR goes on past CMR";
    run_until(t0 + milliseconds(7));
    EXPECT_EQ(read32(cnr), 7u);
    // Clears TCF so that its next setting can be seen; the count goes on undisturbed. The next
    // compare is due at 65536 + 5 = 65541 ms, and the wrap in between sets no flag.
    write32(csr, ten | tfc | tcf);
    run_until(t0 + milliseconds(65'535));
    EXPECT_EQ(read32(cnr), 65'535u);
    run_until(t0 + milliseconds(65'536));
    EXPECT_EQ(read32(cnr), 0u) << "wrapped";
    EXPECT_EQ(read32(csr) & tcf, 0u);
    run_until(t0 + milliseconds(65'541) - 1);
    EXPECT_EQ(read32(csr) & tcf, 0u);
    run_until(t0 + milliseconds(65'541));
    EXPECT_EQ(read32(csr) & tcf, tcf) << "CNR = CMR again, 2^16 counts later";
}

TEST_F(LptmrTest, SwitchingTfcWhileCountingKeepsTheCount) {
    open();
    write32(psr, pcs_lpo | pbyp);
    write32(cmr, 4);
    const Picoseconds t0 = host.time;
    write32(csr, ten);
    run_until(t0 + milliseconds(7));
    EXPECT_EQ(read32(cnr), 2u) << "restarted at 0 with TCF at 5 ms";
    // Changes the mode and clears the flag in one write. From 2 at 7 ms the count reaches 4 at 9
    // ms, sets TCF at 10 ms and stands at 7 at 12 ms.
    write32(csr, ten | tfc | tcf);
    EXPECT_EQ(read32(cnr), 2u);
    run_until(t0 + milliseconds(12));
    EXPECT_EQ(read32(cnr), 7u) << "TFC = 1: on past CMR";
    EXPECT_EQ(read32(csr) & tcf, tcf) << "CNR went from 4 at 9 ms";
}

TEST_F(LptmrTest, ClearingTenStopsAndClearsCnrAndTcf) {
    open();
    write32(psr, pcs_lpo | pbyp);
    // The compare falls at 3 ms, so at 4 ms the count has restarted and reads 1 while the
    // uncleared flag holds the line up.
    write32(cmr, 2);
    const Picoseconds t0 = host.time;
    write32(csr, ten | tie);
    run_until(t0 + milliseconds(4));
    EXPECT_TRUE(line());
    EXPECT_EQ(read32(cnr), 1u);
    // TCF is written as 0 here, so it is the cleared TEN, and not a write of 1, that removes the
    // flag and drops the line.
    write32(csr, tie);
    EXPECT_FALSE(line());
    EXPECT_EQ(read32(csr), tie);
    EXPECT_EQ(read32(cnr), 0u);
    EXPECT_EQ(chip->next_update(), never) << "no update is due for a stopped timer";
    // A CMR lowered below CNR while counting: CNR runs on to 0xFFFF first.
    const Picoseconds t1 = host.time;
    write32(csr, ten);
    run_until(t1 + milliseconds(2));
    // CNR is 2 by now, already past the new CMR. It needs 65534 counts to wrap to 0, one more to
    // reach 1, and one more to leave 1 and set TCF.
    write32(cmr, 1);
    EXPECT_TRUE(any_contains(host.guest_errors, "LPTMR0_CMR written while the timer is enabled"));
    run_until(t1 + milliseconds(2) + milliseconds(65'536 - 2 + 1) - 1);
    EXPECT_EQ(read32(csr) & tcf, 0u);
    EXPECT_EQ(read32(cnr), 0u);
    run_until(t1 + milliseconds(2) + milliseconds(65'536 - 2 + 2));
    EXPECT_EQ(read32(csr) & tcf, tcf);
}

TEST_F(LptmrTest, ASourceThatStartsLateStartsTheCount) {
    open();
    write32(psr, pcs_mcgirclk | pbyp);
    write32(cmr, 31);
    write32(csr, ten | tie);
    EXPECT_EQ(chip->never_changes(csr, ten | tie),
              "TCF (bit 7) never sets: the selected clock (MCGIRCLK, LPTMR0_PSR PCS) is off");
    // Long enough for about 163 ticks of 32.768 kHz, so a count that ran without its clock would
    // be well past the compare at 32.
    run_for(milliseconds(5));
    EXPECT_EQ(read32(cnr), 0u) << "MCG_C1 IRCLKEN = 0: no MCGIRCLK";
    // The compare is timed from the moment the clock is switched on, not from the earlier write of
    // TEN.
    const Picoseconds t0 = host.time;
    write8(reg::mcg_c1, read8(reg::mcg_c1) | 0x02);
    const Picoseconds compare = 976'562'500; // 32 ticks of 32.768 kHz: 976.5625 us
    run_until(t0 + compare - 1);
    EXPECT_EQ(read32(cnr), 31u);
    EXPECT_FALSE(line());
    run_until(t0 + compare);
    EXPECT_TRUE(line());
}

TEST_F(LptmrTest, WhatIsReported) {
    open();
    write32(csr, ten | tms);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "pulse counter mode is not modelled"));
    run_for(milliseconds(3));
    EXPECT_EQ(read32(cnr), 0u);
    // Stops the timer before PSR is written, so the error about writing PSR while enabled can come
    // only from the later, deliberate write.
    write32(csr, 0);
    // SIM_SOPT1 is left at its reset value here, whereas the period test selects the RTC
    // oscillator with osc32ksel.
    write32(psr, pcs_erclk32k | pbyp);
    write32(csr, ten);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "ERCLK32K from OSC32KCLK"));
    write32(psr, pcs_lpo);
    EXPECT_TRUE(any_contains(host.guest_errors, "LPTMR0_PSR written while the timer is enabled"));
    write32(cnr, 0);
    EXPECT_TRUE(any_contains(host.guest_errors, "LPTMR0_CNR is read-only on rev 1 silicon"));
}

} // namespace
} // namespace k60sim::testing
