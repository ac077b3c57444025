// RTC: reset values, the seconds counter on the 32.768 kHz crystal, the alarm,
// overflow and seconds interrupts, the locks, and the time kept across a
// chip reset; OSC: OSC_CR's reset value and its ERCLKEN gating OSCERCLK.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

// The addresses are absolute because the tests go through the chip's bus decoding, as firmware
// would; war and rar sit 0x800 above the base, apart from the other registers.
constexpr std::uint32_t rtc = 0x4003D000;
constexpr std::uint32_t tsr = rtc + 0x00, tpr = rtc + 0x04, tar = rtc + 0x08, tcr = rtc + 0x0C,
                        cr = rtc + 0x10, sr = rtc + 0x14, lr = rtc + 0x18, ier = rtc + 0x1C,
                        war = rtc + 0x800, rar = rtc + 0x804;
constexpr std::uint32_t osce = 1u << 8, swr = 1u << 0;
constexpr std::uint32_t tif = 1u << 0, tof = 1u << 1, taf = 1u << 2, tce = 1u << 4;
// The first three enables sit at the bit of the SR flag they let through to the alarm line. Bit 4
// has no such partner: it is TCE in SR, while TSIE here drives the separate seconds interrupt.
constexpr std::uint32_t tiie = 1u << 0, toie = 1u << 1, taie = 1u << 2, tsie = 1u << 4;
constexpr std::uint32_t crl = 1u << 4;
constexpr std::uint32_t rtc_gate = 1u << 29; // SCGC6
constexpr std::uint32_t osc_cr = 0x40065000;
constexpr Picoseconds second = milliseconds(1'000);
// Oscillator tick k of 32.768 kHz from power-on falls at floor(k * 30517578.125 ps).
constexpr Picoseconds tick_time(std::uint64_t k) {
    // The multiplication comes before the division so that the fraction is lost only once: tick 1
    // falls at 30,517,578 ps and tick 100 at 3,051,757,812 ps. The product fits 64 bits up to
    // about 18.4 million ticks, or some 562 seconds.
    return k * 1'000'000'000'000ULL / 32'768;
}

class RtcTest : public ChipTest {
  protected:
    // The gate has to be open before an RTC register is touched, because an access with SCGC6 bit
    // 29 clear ends in a bus fault.
    void open() {
        write16(reg::wdog_stctrlh, 0x01D2); // the watchdog off: runs of seconds
        set_bits32(reg::sim_scgc6, rtc_gate);
    }
    // The time set to `seconds` and the counter started at an oscillator tick.
    void start_at(std::uint32_t seconds) {
        open();
        // TSR is written while TCE is still 0, since a write with the counter on is ignored. The
        // write also clears TIF, which would otherwise hold the counter.
        write32(tsr, seconds);
        write32(cr, osce);
        // Starting exactly on tick 100 makes the n-th second fall at tick_time(100 + n * 32768),
        // which the tests check to the picosecond. Simulated time must not be past that tick,
        // about 3 ms, when this is called.
        run_until(tick_time(100));
        write32(sr, tce);
    }
    bool alarm_line() { return host.lines[irq::rtc_alarm]; }
};

TEST_F(RtcTest, ResetValuesAndTheInvalidTime) {
    std::uint32_t value = 0;
    EXPECT_EQ(chip->read(tsr, 4, value), AccessStatus::bus_fault) << "SCGC6 bit 29 is 0";
    EXPECT_FALSE(alarm_line()) << "TIF and TIIE at power-on do not raise it by themselves";
    open();
    const std::pair<std::uint32_t, std::uint32_t> resets[] = {
        {tsr, 0},  {tpr, 0},   {tar, 0},    {tcr, 0},    {cr, 0},
        {sr, tif}, {lr, 0xFF}, {ier, 0x07}, {war, 0xFF}, {rar, 0xFF},
    };
    for (const auto& [address, reset] : resets) {
        EXPECT_EQ(read32(address), reset) << chip->register_name(address);
    }
    write32(cr, osce);
    write32(sr, tce);
    // A running counter would show 3 in TSR by now, so 0 there and in TPR proves that TCE and the
    // oscillator are not enough while TIF is set.
    run_for(3 * second);
    EXPECT_EQ(read32(tsr), 0u) << "TIF stops the counter";
    EXPECT_EQ(read32(tpr), 0u);
    // IER already holds TIIE from reset, so it goes through 0 first to make the next write a real
    // change.
    write32(ier, 0);
    write32(ier, tiie);
    EXPECT_TRUE(alarm_line()) << "TIF with TIIE, once a change leaves them set";
    // TCE is still set from above and has to go before TSR can be written.
    write32(sr, 0);
    write32(tsr, 7);
    EXPECT_EQ(read32(sr), 0u) << "a TSR write clears TIF";
    EXPECT_FALSE(alarm_line());
    EXPECT_EQ(read32(tsr), 7u);
}

TEST_F(RtcTest, SecondsCountAtTprBit14Falling) {
    start_at(100);
    const std::uint64_t t0 = 100; // the tick the counter starts at
    // TPR goes from 0x7FFF to 0x8000 at the 32,768th tick, where bit 14 falls and TSR steps. One
    // picosecond earlier both registers must still hold their old values.
    run_until(tick_time(t0 + 32'768) - 1);
    EXPECT_EQ(read32(tsr), 100u);
    EXPECT_EQ(read32(tpr), 32'767u);
    run_until(tick_time(t0 + 32'768));
    EXPECT_EQ(read32(tsr), 101u);
    EXPECT_EQ(read32(tpr), 32'768u) << "TPR counts on through bit 15";
    // 2 * 32768 + 16384 is 81,920 ticks; TPR has 16 bits, so it wrapped at 65,536 and reads
    // 16,384, while TSR has stepped twice.
    run_until(tick_time(t0 + 2 * 32'768 + 16'384));
    EXPECT_EQ(read32(tsr), 102u);
    EXPECT_EQ(read32(tpr), 16'384u);
    write32(tsr, 5);
    EXPECT_TRUE(any_contains(host.guest_errors, "RTC_TSR written while the time counter is on"));
    EXPECT_EQ(read32(tsr), 102u) << "ignored";
    write32(sr, 0);
    run_for(10 * second);
    EXPECT_EQ(read32(tsr), 102u) << "TCE = 0 stops the counter";
    // TCE is set again before the oscillator goes off, so that the second stop can come only from
    // OSCE.
    write32(sr, tce);
    write32(cr, 0);
    run_for(10 * second);
    EXPECT_EQ(read32(tsr), 102u) << "so does the oscillator off";
}

TEST_F(RtcTest, AlarmOverflowAndSecondsInterrupts) {
    start_at(10);
    write32(tar, 12);
    write32(ier, taie | tsie);
    const std::uint64_t t0 = 100;
    EXPECT_EQ(chip->next_update(), tick_time(t0 + 32'768)) << "the next second, for TSIE";
    // TSR starts at 10 and steps to 11, 12 and 13 at the first, second and third second. The alarm
    // belongs to the step that leaves TAR, so reaching 12 is not enough and the line is still low
    // just before the third.
    run_until(tick_time(t0 + 3 * 32'768) - 1);
    EXPECT_EQ(host.raised[irq::rtc_seconds], 2u) << "a pulse at 11 and 12";
    EXPECT_FALSE(alarm_line());
    run_until(tick_time(t0 + 3 * 32'768));
    EXPECT_EQ(host.raised[irq::rtc_seconds], 3u);
    EXPECT_TRUE(alarm_line()) << "TAF as TSR went from TAR (12) to 13";
    EXPECT_EQ(read32(sr), tce | taf);
    write32(tar, 20);
    EXPECT_FALSE(alarm_line()) << "a TAR write clears TAF";

    // The counter is stopped so that TSR takes the new value. From 0xFFFFFFFE the overflow comes
    // with the second step, which three seconds leave well behind.
    write32(sr, 0);
    write32(tsr, 0xFFFFFFFE);
    write32(ier, toie);
    write32(sr, tce);
    const Picoseconds t1 = host.time;
    EXPECT_EQ(chip->read_is_steady(sr, 4), true);
    run_until(t1 + 3 * second);
    EXPECT_EQ(read32(sr), tce | tof) << "TSR went from 0xFFFFFFFF";
    EXPECT_TRUE(alarm_line());
    EXPECT_EQ(read32(tsr), 0u) << "reads 0 while TOF is set";
    const std::uint32_t prescaler = read32(tpr);
    run_for(second);
    // A running counter would have moved TPR by 32,768 in this second, which flips bit 15, so
    // equal values do show that it stands still.
    EXPECT_EQ(read32(tpr), prescaler) << "the counter stopped";
}

TEST_F(RtcTest, LocksAndSoftwareReset) {
    open();
    write32(tar, 55);
    // A lock bit of 0 locks its register: clearing CRL leaves 0xEF and closes CR to writes until
    // power-on.
    write32(lr, 0xFF & ~crl);
    EXPECT_EQ(read32(lr), 0xEFu);
    write32(lr, 0xFF);
    EXPECT_EQ(read32(lr), 0xEFu) << "a cleared lock bit stays clear";
    write32(cr, osce);
    EXPECT_EQ(read32(cr), 0u);
    EXPECT_TRUE(any_contains(host.guest_errors, "RTC_CR written while RTC_LR locks it"));
    write32(tcr, 0x0100);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "time compensation is not modelled"));
    write32(war, 0xFE);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "access control registers"));

    chip->reset(ResetCause::software);
    // The RTC's own registers outlive the reset, but its gate is opened again before they are
    // read.
    set_bits32(reg::sim_scgc6, rtc_gate);
    EXPECT_EQ(read32(tar), 55u) << "the RTC keeps its state across a chip reset";
    EXPECT_EQ(read32(lr), 0xEFu);
    // CRL is still clear after the chip reset, so CR would refuse SWR; only a fresh chip has it
    // unlocked.
    restart();
    open();
    write32(tar, 55);
    write32(cr, swr);
    EXPECT_EQ(read32(tar), 0u) << "SWR resets the RTC's registers";
    EXPECT_EQ(read32(cr), swr) << "but itself";
    EXPECT_EQ(read32(war), 0xFFu);
}

TEST_F(RtcTest, TheTimeRunsOnThroughAChipReset) {
    start_at(1'000);
    run_for(2 * second);
    chip->reset(ResetCause::watchdog);
    run_for(3 * second);
    // The gate is set only after the three seconds, so the count of 2 + 3 seconds on top of 1,000
    // includes time in which the firmware had not set up the RTC again.
    set_bits32(reg::sim_scgc6, rtc_gate);
    EXPECT_EQ(read32(tsr), 1'005u);
    EXPECT_EQ(read32(sr), tce);
}

TEST_F(RtcTest, OscResetValueAndExternalClockGate) {
    EXPECT_EQ(read8(osc_cr), 0u);
    EXPECT_EQ(chip->register_name(osc_cr), "OSC_CR");
    write8(osc_cr, 0xAF);
    EXPECT_EQ(read8(osc_cr), 0xAFu) << "ERCLKEN, EREFSTEN and the four capacitors";
    write8(osc_cr, 0xFF);
    // 0xFF without bits 6 and 4 (0x50) is 0xAF.
    EXPECT_EQ(read8(osc_cr), 0xAFu) << "bits 6 and 4 are reserved";
    // OSCERCLK is what the LPTMR counts with PCS = 3: ERCLKEN gates it.
    write8(osc_cr, 0x00);
    open();
    set_bits32(reg::sim_scgc5, 1u << 0);
    constexpr std::uint32_t lptmr_psr = 0x40040004, lptmr_cnr = 0x4004000C, lptmr_csr = 0x40040000;
    // PCS = 3 selects OSCERCLK and bit 2 bypasses the prescaler, so one clock is one count. The
    // compare value of 0xFFFF below stays far above the 50 counts expected.
    write32(lptmr_psr, 3 | (1u << 2));
    write32(0x40040008, 0xFFFF);
    write32(lptmr_csr, 1);
    run_for(microseconds(1));
    EXPECT_EQ(read32(lptmr_cnr), 0u);
    write8(osc_cr, 0x80);
    run_for(microseconds(1));
    // The timer was left enabled throughout, so setting ERCLKEN alone starts the count: 1 us at 50
    // MHz gives 50.
    EXPECT_EQ(read32(lptmr_cnr), 50u) << "the 50 MHz reference, undivided";
}

} // namespace
} // namespace k60sim::testing
