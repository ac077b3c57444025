// The NVIC, the SCB's exception registers and SysTick driven through register
// accesses, against the core's exception state they show: widths, implemented
// bits, set/clear pairs, levels and STIR.
#include "chip_fixture.hpp"

namespace k60sim::testing {
namespace {

// In the enable, pending and active registers, bit n of word k stands for IRQ 32 * k + n; the
// priority registers hold one byte per IRQ. The exceptions object counts by exception number,
// which is 16 + IRQ.
constexpr std::uint32_t iser0 = 0xE000E100, icer0 = 0xE000E180, ispr0 = 0xE000E200,
                        icpr0 = 0xE000E280, iabr0 = 0xE000E300, ipr0 = 0xE000E400,
                        stir = 0xE000EF00, ictr = 0xE000E004;
constexpr std::uint32_t shpr1 = 0xE000ED18, shpr3 = 0xE000ED20, shcsr = 0xE000ED24;
constexpr std::uint32_t syst_csr = 0xE000E010, syst_rvr = 0xE000E014, syst_cvr = 0xE000E018,
                        syst_calib = 0xE000E01C;

using NvicTest = ChipTest;

TEST_F(NvicTest, EnableAndPendingBitsComeInSetAndClearPairs) {
    // Offset 4 is the second word, so bit 0 is IRQ 32 and bit 31 is IRQ 63.
    write32(iser0 + 4, 0x80000001); // IRQ 32 and 63
    EXPECT_TRUE(exceptions.enabled(16 + 32));
    EXPECT_TRUE(exceptions.enabled(16 + 63));
    EXPECT_EQ(read32(icer0 + 4), 0x80000001u) << "ICER reads the enables too";
    write32(icer0 + 4, 0x00000001);
    EXPECT_EQ(read32(iser0 + 4), 0x80000000u) << "a write of 0 changes nothing";
    write32(ispr0 + 8, 0xFFFFFFFF); // IRQ 64-95: 95 is not wired
    EXPECT_EQ(read32(ispr0 + 8), 0x7FFFFFFFu);
    // Clears IRQ 64 to 79 and leaves 80 to 94 pending, hence 0x7FFF0000.
    write32(icpr0 + 8, 0x0000FFFF);
    EXPECT_EQ(read32(icpr0 + 8), 0x7FFF0000u);
    EXPECT_EQ(read32(iabr0), 0u);
    // Set through the core's state because no register write can make an interrupt active. The
    // write of 0 that follows must leave the bit alone.
    exceptions.set_active(16 + 5, true);
    write32(iabr0, 0);
    EXPECT_EQ(read32(iabr0), 1u << 5) << "IABR is read-only";
    // The field counts groups of 32 lines less one: (2 + 1) * 32 = 96.
    EXPECT_EQ(read32(ictr), 2u) << "INTLINESNUM: up to 96 lines";
    EXPECT_TRUE(host.guest_errors.empty() && host.unimplemented_uses.empty());
}

TEST_F(NvicTest, PriorityBytesKeepTheFourImplementedBitsAtEveryWidth) {
    write8(ipr0 + 3, 0xFF);
    EXPECT_EQ(exceptions.priority(16 + 3), 0xF0u);
    // The low byte belongs to IRQ 4 and the high byte to IRQ 5. Each keeps its upper four bits:
    // 0xA5 becomes 0xA0 and 0x5A becomes 0x50.
    write16(ipr0 + 4, 0x5AA5);
    EXPECT_EQ(read32(ipr0 + 4), 0x000050A0u);
    write32(ipr0 + 92, 0xFFFFFFFF); // IRQ 92-95
    EXPECT_EQ(read32(ipr0 + 92), 0x00F0F0F0u) << "IRQ 95's byte reads 0";
    // The lowest byte is exception 4: 0x78, 0x56 and 0x34 become 0x70, 0x50 and 0x30, and the
    // reserved top byte reads 0.
    write32(shpr1, 0x12345678); // exceptions 4-7; 7 is reserved
    EXPECT_EQ(read32(shpr1), 0x00305070u);
    // SHPR3 starts at exception 12, so its byte 2 is exception 14.
    write8(shpr3 + 2, 0xC3); // PendSV
    EXPECT_EQ(exceptions.priority(14), 0xC0u);
    EXPECT_TRUE(host.guest_errors.empty()) << "narrow accesses are normal here";
}

TEST_F(NvicTest, StirPendsTheInterruptItNames) {
    // The value written is the IRQ number itself, not a bit mask, and 94 is the highest line that
    // exists.
    write32(stir, 94);
    EXPECT_TRUE(exceptions.pending(16 + 94));
    write32(stir, 95);
    EXPECT_FALSE(exceptions.pending(16 + 95)) << "no such line";
    EXPECT_EQ(read32(stir), 0u) << "write-only";
}

TEST_F(NvicTest, AHighLineStaysPendingThroughIcpr) {
    exceptions.set_line(7, true);
    EXPECT_EQ(read32(ispr0), 1u << 7);
    // While the line is high a clear has no lasting effect. Once it is low the pending bit stays
    // latched until ICPR clears it, so a handler has to quiet its device before clearing.
    write32(icpr0, 1u << 7);
    EXPECT_EQ(read32(ispr0), 1u << 7) << "the level asks again at once";
    exceptions.set_line(7, false);
    EXPECT_EQ(read32(ispr0), 1u << 7) << "latched";
    write32(icpr0, 1u << 7);
    EXPECT_EQ(read32(ispr0), 0u);
}

TEST_F(NvicTest, ShcsrShowsTheFaultEnablesActiveAndPendingBits) {
    // Bits 16 to 18 enable exceptions 4 to 6. Added to them below are bit 15 for the pending
    // SVCall and bit 11 for the active SysTick, giving 0x00078800.
    write32(shcsr, 0x00070000);
    EXPECT_TRUE(exceptions.enabled(4) && exceptions.enabled(5) && exceptions.enabled(6));
    exceptions.set_pending(11, true);
    exceptions.set_active(15, true);
    EXPECT_EQ(read32(shcsr), 0x00078800u) << "enables, SVCALLPENDED, SYSTICKACT";
    // The pending bit is writable as well, so a write meant just for the enables also drops a
    // pending SVCall.
    write32(shcsr, 0);
    EXPECT_FALSE(exceptions.enabled(6));
    EXPECT_FALSE(exceptions.pending(11));
}

TEST_F(NvicTest, IcsrPendsAndClearsPendsvSystickAndNmi) {
    write32(reg::scb_icsr, 0x94000000); // NMIPENDSET, PENDSVSET, PENDSTSET
    EXPECT_TRUE(exceptions.pending(2) && exceptions.pending(14) && exceptions.pending(15));
    // The mask leaves out the low 12 bits, which describe the active exception. The 2 in 0x2000 is
    // the pending exception number, held from bit 12 up.
    EXPECT_EQ(read32(reg::scb_icsr) & 0xFFFFF000, 0x94002000u) << "VECTPENDING 2: NMI first";
    write32(reg::scb_icsr, 0x0A000000); // PENDSVCLR, PENDSTCLR
    EXPECT_FALSE(exceptions.pending(14) || exceptions.pending(15));
    // The upper half is the key that AIRCR requires for a write to count; the 5 in bits 8 to 10 is
    // the grouping.
    write32(reg::scb_aircr, 0x05FA0500);
    EXPECT_EQ(exceptions.priority_grouping(), 5u);
}

TEST_F(NvicTest, IcsrShowsRettobaseAndIsrpending) {
    exceptions.set_active(16 + 3, true);
    exceptions.set_current(16 + 3);
    // The mask keeps bit 22 (ISRPENDING), bit 11 (RETTOBASE) and the active number. IRQ 3 is
    // exception 19, or 0x13, so one active exception reads 0x813; a second one clears RETTOBASE.
    EXPECT_EQ(read32(reg::scb_icsr) & 0x00400FFF, 0x00000813u) << "RETTOBASE, VECTACTIVE 19";
    exceptions.set_active(15, true);
    EXPECT_EQ(read32(reg::scb_icsr) & 0x00400FFF, 0x00000013u) << "another one active";
    write32(ispr0, 1u << 9);
    EXPECT_EQ(read32(reg::scb_icsr) & 0x00400000, 0x00400000u) << "ISRPENDING, enabled or not";
}

TEST_F(NvicTest, SystickCountsTheCoreClockAndPendsOnEachWrap) {
    const std::uint64_t hz = chip->clocks().core_hz;
    const Picoseconds start = host.time;
    // The instant `count` core cycles after the start, as the core's clock keeps it.
    const auto after = [&](std::uint64_t count) {
        return start + (count * picoseconds_per_second + hz - 1) / hz;
    };
    EXPECT_EQ(read32(syst_calib), 0x80000000u) << "NOREF";
    write32(syst_rvr, 99);
    // Any value written clears the counter. With it at 0 before ENABLE, the first cycle loads 99,
    // so after 50 cycles the counter has gone down 49 times and reads 50.
    write32(syst_cvr, 7);
    EXPECT_EQ(read32(syst_cvr), 0u) << "a write clears the counter";
    write32(syst_csr, 3); // ENABLE, TICKINT
    EXPECT_EQ(read32(syst_csr), 7u) << "CLKSOURCE reads 1";
    run_until(after(50));
    EXPECT_EQ(read32(syst_cvr), 50u) << "reloaded with 99 after the first cycle";
    run_until(after(99));
    EXPECT_FALSE(exceptions.pending(15));
    run_until(after(100));
    EXPECT_TRUE(exceptions.pending(15)) << "the counter reached 0";
    // Two reads in a row, because reading the register is itself what clears COUNTFLAG.
    EXPECT_EQ(read32(syst_csr), 0x00010007u) << "COUNTFLAG";
    EXPECT_EQ(read32(syst_csr), 0x00000007u) << "cleared by the read";
    // No handler runs in this test, so the pending bit is removed by hand to make the second wrap
    // visible.
    exceptions.set_pending(15, false);
    run_until(after(199));
    EXPECT_FALSE(exceptions.pending(15));
    run_until(after(200));
    EXPECT_TRUE(exceptions.pending(15)) << "a period is RVR + 1 cycles";
}

} // namespace
} // namespace k60sim::testing
