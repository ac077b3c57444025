// The core's debug and trace blocks: DWT (the cycle counter over simulated
// time), ITM, FPB and CoreDebug, through register accesses and time steps.
#include "chip_fixture.hpp"

#include "core/cycle_clock.hpp"

namespace k60sim::testing {
namespace {

constexpr std::uint32_t itm = 0xE0000000, itm_ter = 0xE0000E00, itm_tcr = 0xE0000E80,
                        itm_lar = 0xE0000FB0, itm_lsr = 0xE0000FB4;
// The two enables of the cycle counter sit in different registers: CYCCNTENA is bit 0 of DWT_CTRL,
// TRCENA bit 24 of DEMCR.
constexpr std::uint32_t dwt_ctrl = 0xE0001000, dwt_cyccnt = 0xE0001004, dwt_function0 = 0xE0001028;
constexpr std::uint32_t fp_ctrl = 0xE0002000, fp_comp0 = 0xE0002008;
constexpr std::uint32_t dhcsr = 0xE000EDF0, dcrsr = 0xE000EDF4, dcrdr = 0xE000EDF8,
                        demcr = 0xE000EDFC;
constexpr std::uint32_t trcena = 1u << 24, cyccntena = 1;
constexpr std::uint32_t itm_unlock = 0xC5ACCE55;

// Adds time steps counted in core cycles to the chip fixture, so that a test can compare CYCCNT
// with the exact number of cycles it asked for.
class DebugBlocksTest : public ChipTest {
  protected:
    // Time as the machine keeps it: `cycles` instructions of the core clock later.
    void run_cycles(std::uint64_t cycles) {
        if (clock.now() > host.time) {
            clock = {}; // a restarted chip: time from 0 again
        }
        // The frequency is read from the chip on every call, so a divider write or a reset between
        // two calls changes the length of the cycles that follow.
        clock.set_frequency(chip->clocks().core_hz);
        // Catches up with time that passed outside this helper, for example through run_for,
        // before the cycles are added.
        clock.jump_to(host.time);
        clock.advance(cycles);
        run_until(clock.now());
    }
    void start_cycle_counter() {
        // This write replaces the whole of DEMCR, while the one to DWT_CTRL keeps the bits already
        // there. A test that wants other DEMCR bits has to write them afterwards, together with
        // TRCENA, or the counter stops.
        write32(demcr, trcena);
        write32(dwt_ctrl, read32(dwt_ctrl) | cyccntena);
    }
    core::CycleClock clock; // the machine's: one carry from cycle to cycle
};

TEST_F(DebugBlocksTest, ResetAndIdentificationValuesAreTheCortexM4s) {
    // In DWT_CTRL the count of comparators is the top four bits, so 0x40000000 reads as 4. In
    // FP_CTRL 0x260 holds 6 in bits 7:4 and 2 in bits 11:8, with the enable bit 0 clear.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {dwt_ctrl, 0x40000000}, // NUMCOMP 4, every NO* bit 0
        {dwt_cyccnt, 0},
        {dwt_function0, 0},
        {0xE0001FB4, 0}, // DWT_LSR: no lock
        {0xE0001FE0, 0x02},
        {0xE0001FE4, 0xB0},
        {0xE0001FE8, 0x3B},
        {0xE0001FD0, 0x04},
        {itm, 1}, // STIM0: FIFOREADY
        {itm + 4 * 31, 1},
        {itm_tcr, 0},
        {itm_lsr, 3}, // lock implemented, locked
        {0xE0000FE0, 0x01},
        {0xE0000FE8, 0x3B},
        {fp_ctrl, 0x00000260},    // NUM_CODE 6, NUM_LIT 2
        {0xE0002004, 0x20000000}, // FP_REMAP: RMPSPT
        {0xE0002024, 0},          // FP_COMP7
        {0xE0002FE0, 0x03},
        {0xE0002FE8, 0x2B},
        {0xE0000FF0, 0x0D},
        {0xE0001FF4, 0xE0},
        {0xE0002FF8, 0x05},
        {0xE0002FFC, 0xB1},
        {dcrdr, 0},
        {demcr, 0},
    };
    for (const auto& [address, value] : table) {
        EXPECT_EQ(read32(address), value) << chip->register_name(address);
    }
    // Reading these registers is legitimate use, so none of the reads above may leave a report
    // behind.
    EXPECT_TRUE(host.guest_errors.empty());
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

TEST_F(DebugBlocksTest, AddressesOutsideTheBlocksStayBusFaults) {
    std::uint32_t value = 0;
    // Some of these border on modelled blocks: 0xE0003000 follows the FPB's 4 KB, and 0xE000DFFC
    // is the last word before the system control space.
    for (const std::uint32_t address : {0xE0003000u, 0xE0003FFCu, 0xE0040000u, 0xE0041000u,
                                        0xE0042000u, 0xE00FF000u, 0xE000DFFCu}) {
        // Goes through chip->read because the access status is what matters here, not the value.
        EXPECT_EQ(chip->read(address, 4, value), AccessStatus::unmapped) << std::hex << address;
        EXPECT_EQ(chip->write(address, 4, 0), AccessStatus::unmapped) << std::hex << address;
    }
    // Inside a block an unused offset behaves differently from an address outside: the read
    // completes with 0 and is reported as a guest error.
    EXPECT_EQ(read32(0xE0000100), 0u) << "a hole inside the ITM";
    EXPECT_TRUE(any_contains(host.guest_errors, "ITM has no register there"));
    EXPECT_EQ(read32(0xE0000EF8), 0u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "integration registers"));

    // The indexed names follow from the strides: ITM ports are 4 bytes apart, so itm + 12 is port
    // 3, and DWT comparators 16 bytes apart, so 0x28 + 3 * 0x10 = 0x58 is FUNCTION3.
    const std::pair<std::uint32_t, const char*> names[] = {
        {itm + 12, "ITM_STIM3"},       {itm_ter, "ITM_TER"},       {dwt_cyccnt, "DWT_CYCCNT"},
        {0xE0001058, "DWT_FUNCTION3"}, {fp_comp0, "FP_COMP0"},     {0xE0002024, "FP_COMP7"},
        {dhcsr, "CoreDebug_DHCSR"},    {demcr, "CoreDebug_DEMCR"}, {0xE0001FFC, "DWT_CID3"},
    };
    for (const auto& [address, name] : names) {
        EXPECT_EQ(chip->register_name(address), name);
    }
}

// CYCCNT counts only while TRCENA and CYCCNTENA are both set, one per core
// cycle at the boundaries the machine's clock gives (20.97 MHz out of reset:
// cycles of 47683 or 47684 ps).
TEST_F(DebugBlocksTest, CycleCounterCountsCoreCyclesWhileBothEnablesAreSet) {
    run_cycles(100);
    EXPECT_EQ(read32(dwt_cyccnt), 0u) << "disabled at reset";
    write32(dwt_ctrl, 0x40000000 | cyccntena);
    run_cycles(100);
    EXPECT_EQ(read32(dwt_cyccnt), 0u) << "CYCCNTENA without TRCENA";
    // never_changes gives the reason why a polled register is stuck, or an empty string when it
    // can still change. With both enables off or on the wrong way round, the text has to name the
    // bit that is missing.
    EXPECT_NE(chip->never_changes(dwt_cyccnt, 0).find("TRCENA (bit 24) is clear"),
              std::string::npos)
        << "a delay loop on it would wait for ever";
    write32(demcr, trcena);
    EXPECT_EQ(chip->never_changes(dwt_cyccnt, 0), "");
    // The single steps check individual cycle boundaries, where a rounding error of one picosecond
    // would show. The last step is one full second at 20'971'520 Hz, where a lost fraction per
    // cycle would have added up.
    const std::uint64_t steps[] = {1, 1, 2, 3, 7, 1000, 12345, 20'971'520};
    std::uint64_t total = 0;
    for (const std::uint64_t step : steps) {
        run_cycles(step);
        total += step;
        EXPECT_EQ(read32(dwt_cyccnt), total) << "after a step of " << step;
    }
    // CYCCNTENA stays set here, so the count is held by TRCENA alone; the next block swaps the two
    // roles.
    write32(demcr, 0);
    run_cycles(500);
    EXPECT_EQ(read32(dwt_cyccnt), total) << "TRCENA off holds the count";
    // No simulated time passes between these two writes, so the counter gains nothing while both
    // enables are briefly set.
    write32(demcr, trcena);
    write32(dwt_ctrl, 0x40000000);
    run_cycles(500);
    EXPECT_EQ(read32(dwt_cyccnt), total) << "CYCCNTENA off holds the count";
    EXPECT_NE(chip->never_changes(dwt_cyccnt, 0).find("DWT_CTRL CYCCNTENA (bit 0) is clear"),
              std::string::npos);
    write32(dwt_ctrl, 0x40000000 | cyccntena);
    run_cycles(9);
    EXPECT_EQ(read32(dwt_cyccnt), total + 9) << "and counting goes on from there";
    EXPECT_EQ(read32(dwt_ctrl), 0x40000001u) << "NUMCOMP read-only";
}

TEST_F(DebugBlocksTest, CycleCounterIsWritableAndWrapsAt32Bits) {
    start_cycle_counter();
    run_cycles(50);
    write32(dwt_cyccnt, 0xFFFFFFF0);
    EXPECT_EQ(read32(dwt_cyccnt), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 = 0x100000010, of which the 32-bit register keeps 0x10.
    run_cycles(0x20);
    EXPECT_EQ(read32(dwt_cyccnt), 0x10u);
    // Offset 2 is the upper halfword: 0x1234 goes there and the lower 0x0010 stays. The access
    // takes effect although its width is also reported as a guest error.
    write16(dwt_cyccnt + 2, 0x1234);
    EXPECT_EQ(read32(dwt_cyccnt), 0x12340010u) << "a halfword write replaces its lanes";
    EXPECT_TRUE(any_contains(host.guest_errors, "DWT registers are 32 bits wide"));
}

TEST_F(DebugBlocksTest, CycleCounterFollowsACoreClockChange) {
    bring_up_clocks(); // 100 MHz
    start_cycle_counter();
    run_cycles(1000);
    // The first 1000 cycles took 10 us and the next 1000 take 20 us. Counting all 30 us at a
    // single rate would give 3000 at 100 MHz or 1500 at 50 MHz, so 2000 proves that each stretch
    // keeps its own clock.
    write32(reg::sim_clkdiv1, 0x11130000); // core 50 MHz
    EXPECT_EQ(chip->clocks().core_hz, 50'000'000u);
    run_cycles(1000);
    EXPECT_EQ(read32(dwt_cyccnt), 2000u);
    run_for(nanoseconds(1000));
    EXPECT_EQ(read32(dwt_cyccnt), 2050u) << "1 us at 50 MHz";
}

// Only a power-on or low-voltage reset reaches the debug logic; the others are
// the core's local reset, over which the cycle counter goes on counting.
TEST_F(DebugBlocksTest, OnlyAPowerOnResetResetsTheDebugLogic) {
    // The flag tells whether the debug registers return to their reset values. A reset without a
    // cause counts as one that clears them.
    const std::pair<std::optional<ResetCause>, bool> table[] = {
        {ResetCause::software, false},      {ResetCause::watchdog, false},
        {ResetCause::external_pin, false},  {ResetCause::core_lockup, false},
        {ResetCause::loss_of_clock, false}, {ResetCause::power_on, true},
        {ResetCause::low_voltage, true},    {std::nullopt, true},
    };
    for (const auto& [cause, clears] : table) {
        restart();
        bring_up_clocks();
        start_cycle_counter();
        write32(itm_lar, itm_unlock);
        // TRCENA is written again because this replaces the whole register; without it the counter
        // would stop before the reset under test.
        write32(demcr, trcena | 0x00010001); // MON_EN, VC_CORERESET
        // Bit 1 is the key that lets the write through and bit 0 the enable, which is why the
        // register later reads 0x261.
        write32(fp_ctrl, 3);
        run_cycles(1000); // at 100 MHz
        // Reading DHCSR clears its sticky reset bit, left over from the restart. The bit found set
        // below must then come from this reset.
        read32(dhcsr);
        chip->reset(cause);
        EXPECT_EQ(read32(dhcsr) & 0x02000000, 0x02000000u) << "S_RESET_ST after any reset";
        if (clears) {
            EXPECT_EQ(read32(demcr), 0u);
            EXPECT_EQ(read32(dwt_ctrl), 0x40000000u);
            EXPECT_EQ(read32(dwt_cyccnt), 0u);
            EXPECT_EQ(read32(itm_lsr), 3u);
            EXPECT_EQ(read32(fp_ctrl), 0x260u);
            continue;
        }
        // Of the 0x00010001 written before, bit 16 (MON_EN) is gone and bit 0 (VC_CORERESET) has
        // survived.
        EXPECT_EQ(read32(demcr), trcena | 0x00000001) << "the MON_ bits are the local reset's";
        EXPECT_EQ(read32(itm_lsr), 1u) << "still unlocked";
        EXPECT_EQ(read32(fp_ctrl), 0x261u);
        EXPECT_EQ(chip->clocks().core_hz, 20'971'520u) << "the reset's FEI clocks";
        // These cycles have the length of the reset clock, since run_cycles asks the chip for its
        // frequency again: 1000 before the reset + 10 after it = 1010.
        run_cycles(10);
        EXPECT_EQ(read32(dwt_cyccnt), 1010u) << "counting on, at the new clock";
    }
}

TEST_F(DebugBlocksTest, UnmodelledDwtFeaturesAreReportedOnceEach) {
    start_cycle_counter();
    const std::uint32_t cpievtena = 1u << 17, pcsamplena = 1u << 12;
    // Each pass uses four unmodelled features, two of them through the one DWT_CTRL write. Three
    // passes make twelve uses, yet only four reports may remain.
    for (int i = 0; i < 3; ++i) {
        write32(dwt_ctrl, cyccntena | cpievtena | pcsamplena);
        write32(dwt_function0, 0x5); // data address read watchpoint
        read32(0xE000101C);          // PCSR
    }
    ASSERT_EQ(host.unimplemented_uses.size(), 4u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "DWT_CTRL CPIEVTENA"));
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "DWT_CTRL PCSAMPLENA"));
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "DWT_FUNCTION0 = 0x00000005"));
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "DWT_PCSR"));
    EXPECT_EQ(read32(dwt_function0), 0x5u) << "stored; MATCHED never sets";
    // Writing all ones shows which bits exist: those that read back as 0 are not implemented or
    // cannot be written.
    write32(0xE0001038, 0xFFFFFFFF);
    EXPECT_EQ(read32(0xE0001038), 0x000FFD2Fu) << "FUNCTION1: no CYCMATCH, no MATCHED";
    write32(0xE0001008, 0x1FF);
    EXPECT_EQ(read32(0xE0001008), 0xFFu) << "CPICNT is 8 bits";
}

TEST_F(DebugBlocksTest, ItmControlNeedsTheUnlockAndNothingIsTracedOut) {
    // Out of reset the ITM is locked, so this write has to be dropped and reported before the
    // unlock is tried.
    write32(itm_tcr, 1);
    EXPECT_EQ(read32(itm_tcr), 0u) << "locked";
    EXPECT_TRUE(any_contains(host.guest_errors, "ITM_TCR write while the ITM is locked"));
    write32(itm_lar, itm_unlock);
    EXPECT_EQ(read32(itm_lsr), 1u);
    write32(itm_tcr, 0xFFFFFFFF);
    EXPECT_EQ(read32(itm_tcr), 0x007F0F1Fu) << "BUSY and the reserved bits read 0";
    // Enables stimulus port 0 alone, one bit per port. The main enable is already on from the TCR
    // write above.
    write32(itm_ter, 0x00000001);
    // Drops whatever the control writes reported, so that the count below covers the stimulus
    // writes only.
    host.unimplemented_uses.clear();
    // Five characters are written but a single report is expected. FIFOREADY stays 1 after each,
    // so firmware that polls it before the next character does not hang.
    for (const char c : std::string("hello")) {
        write8(itm, static_cast<std::uint32_t>(c));
        EXPECT_EQ(read32(itm), 1u) << "FIFOREADY";
    }
    write8(itm + 4, 'x'); // port 1 is not enabled: nothing would go out
    ASSERT_EQ(host.unimplemented_uses.size(), 1u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "ITM_STIM0"));
    write32(itm_lar, 0);
    EXPECT_EQ(read32(itm_lsr), 3u) << "any other value locks it again";
}

TEST_F(DebugBlocksTest, FlashPatchControlNeedsKeyAndComparatorsAreNotTaken) {
    write32(fp_ctrl, 1);
    EXPECT_EQ(read32(fp_ctrl), 0x260u) << "no KEY: ignored";
    EXPECT_TRUE(any_contains(host.guest_errors, "without KEY"));
    // Bit 0 enables the comparator itself, but with FP_CTRL's enable off it has no effect, so
    // nothing is reported yet.
    write32(fp_comp0, 0x00000401);
    EXPECT_TRUE(host.unimplemented_uses.empty()) << "the unit is still off";
    // Turning the unit on makes the comparator written earlier count. The one report expected
    // names COMP0 with its stored value, and enabling COMP1 afterwards adds no second one.
    write32(fp_ctrl, 3);
    EXPECT_EQ(read32(fp_ctrl), 0x261u);
    write32(fp_comp0 + 4, 0x00000801);
    ASSERT_EQ(host.unimplemented_uses.size(), 1u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "FP_COMP0 = 0x00000401"));
    // Bits 29 and 1 do not exist in the comparator and read back as 0.
    write32(fp_comp0, 0xFFFFFFFF);
    EXPECT_EQ(read32(fp_comp0), 0xDFFFFFFDu);
}

TEST_F(DebugBlocksTest, DhcsrShowsNoDebuggerAndNeedsTheKey) {
    // The order of these reads matters, because each read of DHCSR clears the sticky status bits
    // it returns: the reset bit shows in the first read and is gone in the second.
    EXPECT_EQ(read32(dhcsr), 0x02000000u) << "S_RESET_ST once after reset";
    EXPECT_EQ(read32(dhcsr), 0u) << "no time gone by: nothing retired";
    run_cycles(3);
    EXPECT_EQ(read32(dhcsr), 0x01000000u) << "S_RETIRE_ST";
    write32(dhcsr, 0x0000000B);
    EXPECT_TRUE(any_contains(host.guest_errors, "without DBGKEY"));
    EXPECT_EQ(read32(dhcsr), 0u) << "ignored without the key";
    // The upper halfword 0xA05F is the key and the lower one carries the control bits: 0x2F is
    // written and 0x2E is kept, without bit 0.
    write32(dhcsr, 0xA05F002F);
    EXPECT_EQ(read32(dhcsr), 0x0000002Eu) << "C_DEBUGEN stays 0: only a debugger sets it";
    // A halfword write of the key leaves the control half out, so those bits must keep their
    // values instead of being taken as 0.
    write16(dhcsr + 2, 0xA05F);
    EXPECT_EQ(read32(dhcsr) & 0xFFFF, 0x2Eu) << "the key alone changes no C_ bit";

    // Two register transfer requests, of which one report is expected. DCRSR and DCRDR merely hold
    // the last value written.
    write32(dcrsr, 0x0001000F);
    write32(dcrsr, 0x00000001);
    write32(dcrdr, 0xCAFEF00D);
    EXPECT_EQ(read32(dcrsr), 1u);
    EXPECT_EQ(read32(dcrdr), 0xCAFEF00Du);
    ASSERT_EQ(host.unimplemented_uses.size(), 1u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "CoreDebug_DCRSR"));
}

TEST_F(DebugBlocksTest, DemcrPendsTheDebugMonitorAndStoresVectorCatch) {
    write32(demcr, 0x000207F1); // MON_PEND and every VC_ bit
    // Exception 12 is the debug monitor. MON_PEND has no storage of its own: clearing the
    // exception's pending state below changes what DEMCR reads.
    EXPECT_TRUE(exceptions.pending(12));
    EXPECT_EQ(read32(demcr), 0x000207F1u);
    exceptions.set_pending(12, false);
    EXPECT_EQ(read32(demcr), 0x000007F1u) << "MON_PEND is the pending state";
    // Reads back as bit 24 (TRCENA), bits 19:16 (the MON_ bits) and the vector catch bits 10:4 and
    // 0; the remaining ones are dropped.
    write32(demcr, 0xFFFFFFFF);
    EXPECT_EQ(read32(demcr), 0x010F07F1u);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "MON_EN"));
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "MON_STEP"));
}

} // namespace
} // namespace k60sim::testing
