// Address decoding, clock gates, widths, reset values, names and presets.
#include "chip_fixture.hpp"

namespace k60sim::testing {
namespace {

using AccessTest = ChipTest;

// One expected register value. The width is the access size in bytes, so each row is read at its
// register's own size and causes no report of an odd width.
struct ResetValue {
    const char* name;
    std::uint32_t address;
    unsigned width;
    std::uint32_t value;
};

TEST_F(AccessTest, RegistersReadTheirResetValues) {
    // The gated blocks need their gates; SCGC4 and SCGC6 keep their reset bits.
    set_bits32(reg::sim_scgc5, 0x3E00);
    // The set is a read and an OR, so SCGC4 keeps its reset bits and gains bit 13, UART3's gate.
    // The table therefore expects 0xF0102030, which is 0xF0100030 with 0x2000 added.
    set_bits32(reg::sim_scgc4, 0x2000);
    // Bit 24 is FTM0's gate. It shows up in the SCGC6 row below as the 0x01000000 part of
    // 0x41000001.
    set_bits32(reg::sim_scgc6, 0x01000000);
    const ResetValue table[] = {
        {"SIM_SOPT1", reg::sim_sopt1, 4, 0x00009000},
        {"SIM_SOPT2", reg::sim_sopt2, 4, 0x00001000},
        {"SIM_SDID", reg::sim_sdid, 4, 0x0000104A},
        {"SIM_SCGC1", reg::sim_scgc1, 4, 0x00000000},
        {"SIM_SCGC4", reg::sim_scgc4, 4, 0xF0102030},
        {"SIM_SCGC6", reg::sim_scgc6, 4, 0x41000001},
        {"SIM_SCGC7", reg::sim_scgc7, 4, 0x00000006},
        {"SIM_CLKDIV1", reg::sim_clkdiv1, 4, 0x00010000},
        {"SIM_FCFG1", reg::sim_fcfg1, 4, 0x0C000000},
        {"MCG_C1", reg::mcg_c1, 1, 0x04},
        {"MCG_C2", reg::mcg_c2, 1, 0x00},
        {"MCG_C5", reg::mcg_c5, 1, 0x00},
        {"MCG_C6", reg::mcg_c6, 1, 0x00},
        {"MCG_S", reg::mcg_s, 1, 0x10},
        {"MC_SRSH", reg::mc_srsh, 1, 0x00},
        {"MC_SRSL", reg::mc_srsl, 1, 0x80},
        {"LLWU_CS", reg::llwu_cs, 1, 0x00},
        {"FMC_PFAPR", reg::fmc_pfapr, 4, 0x00F8003F},
        {"WDOG_STCTRLH", reg::wdog_stctrlh, 2, 0x01D3},
        {"WDOG_TOVALL", reg::wdog_tovall, 2, 0x4B4C},
        {"WDOG_PRESC", reg::wdog_presc, 2, 0x0400},
        {"WDOG_UNLOCK", reg::wdog_unlock, 2, 0xD928},
        {"PORTA_PCR0", reg::porta + 0x00, 4, 0x00000702},
        {"PORTA_PCR6", reg::porta + 0x18, 4, 0x00000000},
        {"PORTC_PCR17", reg::portc + 0x44, 4, 0x00000000},
        {"UART3_BDL", reg::uart3 + reg::uart_bdl, 1, 0x04},
        {"UART3_S1", reg::uart3 + reg::uart_s1, 1, 0xC0},
        {"UART3_C2", reg::uart3 + reg::uart_c2, 1, 0x00},
        {"FTM0_SC", reg::ftm0_sc, 4, 0x00000000},
        {"FTM0_MODE", 0x40038054, 4, 0x00000004},
        {"SCB_CPUID", reg::scb_cpuid, 4, 0x410FC241},
        {"SCB_VTOR", reg::scb_vtor, 4, 0x00000000},
        {"SCB_AIRCR", reg::scb_aircr, 4, 0xFA050000},
    };
    for (const ResetValue& row : table) {
        EXPECT_EQ(chip->register_name(row.address), row.name);
        // The fixture's read() also expects an ok status, so a row whose block is still gated
        // fails here even if its expected value is 0.
        EXPECT_EQ(read(row.address, row.width), row.value) << row.name;
    }
    EXPECT_TRUE(host.guest_errors.empty());
}

// The FLL multiplies 32768 Hz by 640, giving 20,971,520 Hz. CLKDIV1 resets to 0x00010000, where a
// field of 0 divides by 1 and OUTDIV4 = 1 divides by 2, so only the flash clock is halved to
// 10,485,760 Hz.
TEST_F(AccessTest, ResetClocksAreTheFllOnTheSlowInternalReference) {
    const Clocks clocks = chip->clocks();
    EXPECT_EQ(clocks.mcgout_hz, 32768u * 640u);
    EXPECT_EQ(clocks.core_hz, 32768u * 640u);
    EXPECT_EQ(clocks.bus_hz, 32768u * 640u);
    EXPECT_EQ(clocks.flexbus_hz, 32768u * 640u);
    EXPECT_EQ(clocks.flash_hz, 32768u * 320u);
}

TEST_F(AccessTest, IdentificationRegistersComeFromTheSettingsAndAreReadOnly) {
    settings.sdid = 0x00001234;
    settings.fcfg1 = 0xFF000000;
    settings.sopt1 = 0x00005000;
    // The chip is built from the settings here, so they must be changed before this call. The
    // writes that follow still return ok, which the fixture checks: a write to a read-only field
    // is dropped, not faulted.
    restart();
    write32(reg::sim_sdid, 0);
    write32(reg::sim_fcfg1, 0);
    write32(reg::sim_sopt1, 0xFFFFFFFF);
    EXPECT_EQ(read32(reg::sim_sdid), 0x00001234u);
    EXPECT_EQ(read32(reg::sim_fcfg1) & 0xFF000000u, 0xFF000000u);
    EXPECT_EQ(read32(reg::sim_sopt1) & 0xF000u, 0x5000u) << "RAMSIZE is read-only";
}

// A register inside a gated block, with the SIM register and the single bit that open it. The
// register name must also appear in the reported error.
struct GatedBlock {
    const char* register_name;
    std::uint32_t address;
    unsigned width;
    std::uint32_t gate_register;
    std::uint32_t gate_bit;
};

// Each row goes through closed gate, two faults, open gate, successful read. The chip is called
// directly while the gate is closed, because the fixture's read and write treat any status but ok
// as a failure.
TEST_F(AccessTest, GatedBlocksFaultUntilTheirGateIsSet) {
    const GatedBlock table[] = {
        {"UART0_S1", reg::uart_base[0] + 4, 1, reg::sim_scgc4, 1u << 10},
        {"UART1_S1", reg::uart_base[1] + 4, 1, reg::sim_scgc4, 1u << 11},
        {"UART2_S1", reg::uart_base[2] + 4, 1, reg::sim_scgc4, 1u << 12},
        {"UART3_S1", reg::uart_base[3] + 4, 1, reg::sim_scgc4, 1u << 13},
        {"UART4_S1", reg::uart_base[4] + 4, 1, reg::sim_scgc1, 1u << 10},
        {"UART5_S1", reg::uart_base[5] + 4, 1, reg::sim_scgc1, 1u << 11},
        {"PORTA_PCR6", reg::porta + 0x18, 4, reg::sim_scgc5, 1u << 9},
        {"PORTB_PCR0", 0x4004A000, 4, reg::sim_scgc5, 1u << 10},
        {"PORTC_PCR1", reg::portc + 0x04, 4, reg::sim_scgc5, 1u << 11},
        {"PORTD_PCR0", 0x4004C000, 4, reg::sim_scgc5, 1u << 12},
        {"PORTE_PCR0", 0x4004D000, 4, reg::sim_scgc5, 1u << 13},
        {"FTM0_SC", reg::ftm0_sc, 4, reg::sim_scgc6, 1u << 24},
        {"LLWU_CS", reg::llwu_cs, 1, reg::sim_scgc4, 1u << 28},
    };
    for (const GatedBlock& row : table) {
        SCOPED_TRACE(row.register_name);
        // A restart per row empties the host's error list, so the count of two below belongs to
        // this row alone.
        restart();
        // Some gates are already set out of reset, such as LLWU's bit 28 in SCGC4 (0xF0100030), so
        // the gate is cleared explicitly instead of being assumed off.
        write32(row.gate_register, read32(row.gate_register) & ~row.gate_bit);
        std::uint32_t value = 0;
        EXPECT_EQ(chip->read(row.address, row.width, value), AccessStatus::bus_fault);
        EXPECT_EQ(chip->write(row.address, row.width, 0), AccessStatus::bus_fault);
        // This is an ASSERT because the next lines index the first entry. The two errors are the
        // refused read and the refused write, in that order.
        ASSERT_EQ(host.guest_errors.size(), 2u);
        EXPECT_NE(host.guest_errors[0].find(row.register_name), std::string::npos);
        EXPECT_NE(host.guest_errors[0].find("gate"), std::string::npos);
        set_bits32(row.gate_register, row.gate_bit);
        EXPECT_EQ(chip->read(row.address, row.width, value), AccessStatus::ok);
    }
}

TEST_F(AccessTest, UngatedBlocksAreAlwaysAccessible) {
    // With every gate register at 0, the reads below can only succeed if their blocks have no
    // gate. The SIM has none either, or these writes themselves would fail.
    for (std::uint32_t gate :
         {reg::sim_scgc1, reg::sim_scgc4, reg::sim_scgc5, reg::sim_scgc6, reg::sim_scgc7}) {
        write32(gate, 0);
    }
    const ResetValue table[] = {
        {"SIM_CLKDIV1", reg::sim_clkdiv1, 4, 0x00010000},
        {"MC_SRSL", reg::mc_srsl, 1, 0x80},
        {"WDOG_STCTRLH", reg::wdog_stctrlh, 2, 0x01D3},
        {"MCG_S", reg::mcg_s, 1, 0x10},
        {"FMC_PFAPR", reg::fmc_pfapr, 4, 0x00F8003F},
        {"SCB_CPUID", reg::scb_cpuid, 4, 0x410FC241},
    };
    for (const ResetValue& row : table) {
        EXPECT_EQ(read(row.address, row.width), row.value) << row.name;
    }
}

// Three outcomes are kept apart: an address in no block returns unmapped, a hole inside a block
// reads 0 with a guest error, and a register that is known but not modelled reads 0 with an
// unimplemented report.
TEST_F(AccessTest, AddressesOutsideTheBlocksAreUnmappedOrReported) {
    std::uint32_t value = 0;
    EXPECT_EQ(chip->read(0x40001000, 4, value), AccessStatus::unmapped);
    EXPECT_EQ(chip->write(0x40050000, 4, 1), AccessStatus::unmapped) << "no block there";
    EXPECT_EQ(chip->register_name(0x40001000), "");

    EXPECT_EQ(read8(0x40064007), 0u) << "a hole inside MCG reads 0";
    // Exactly one error also proves that the unmapped accesses above were not reported as guest
    // errors. The caller learns of those from the status alone.
    ASSERT_EQ(host.guest_errors.size(), 1u);
    EXPECT_NE(host.guest_errors[0].find("MCG has no register"), std::string::npos);

    EXPECT_EQ(read32(0xE000ED90), 0u) << "MPU_TYPE";
    ASSERT_EQ(host.unimplemented_uses.size(), 1u);
    EXPECT_NE(host.unimplemented_uses[0].find("the core's MPU"), std::string::npos);

    EXPECT_EQ(read32(0x4001F100), 0u) << "FMC cache tags";
    // The MPU entry is still in the list, so the newest report is taken from the back.
    EXPECT_NE(host.unimplemented_uses.back().find("FMC_TAGVDW0S0 (0x4001F100)"), std::string::npos)
        << host.unimplemented_uses.back();
}

TEST_F(AccessTest, RegisterNamesForTheTrace) {
    const std::pair<std::uint32_t, const char*> table[] = {
        {0x40064006, "MCG_S"},
        {0x4006D007, "UART3_D"},
        {0x40048044, "SIM_CLKDIV1"},
        {0x4004B044, "PORTC_PCR17"},
        {0x40047000, "SIM_SOPT1"},
        {0xE000ED04, "SCB_ICSR"},
        {0xE000ED05, "SCB_ICSR"},
        {0x4005200E, "WDOG_UNLOCK"},
        {0x4007E001, "MC_SRSL"},
        {0x4001F000, "FMC_PFAPR"},
        {0x40038010, "FTM0_C0V"},
        {0x4003804C, "FTM0_CNTIN"},
        {0x4007C008, "LLWU_CS"},
        {0x400EB004, "UART5_S1"},
        {0x4004D0A0, "PORTE_ISFR"},
        {0x40064007, ""},
        {0x40048000, ""},
    };
    // A name covers each byte of its register, so 0xE000ED05 still gives SCB_ICSR, while
    // neighbouring 8-bit registers keep their own names. A hole gives an empty string.
    for (const auto& [address, name] : table) {
        EXPECT_EQ(chip->register_name(address), name) << std::hex << address;
    }
}

TEST_F(AccessTest, OtherWidthsReachTheByteLanesAndAreReported) {
    set_bits32(reg::sim_scgc5, 0x0800);
    // 16-bit read over two 8-bit MCG registers: C1 and C2.
    EXPECT_EQ(read16(reg::mcg_c1), 0x0004u);
    // 8-bit write of the MUX byte of a 32-bit PCR changes that byte only.
    write32(reg::portc + 0x04, 0x00000003);
    // Byte 1 of the PCR holds bits 15-8, so writing 4 there sets MUX to 4 and leaves the 3 in byte
    // 0: 0x00000003 becomes 0x00000403.
    write8(reg::portc + 0x05, 0x04);
    EXPECT_EQ(read32(reg::portc + 0x04), 0x00000403u);
    EXPECT_EQ(chip->pin_function({'C', 1}), 4u);
    // 32-bit write over four 8-bit UART registers: BDH, BDL, C1, C2.
    set_bits32(reg::sim_scgc4, 0x2000);
    // The lanes are little-endian: byte 0 (0x00) goes to BDH, byte 1 (0x1B) to BDL, and the two
    // upper zero bytes to C1 and C2.
    write32(reg::uart3, 0x0000'1B00);
    EXPECT_EQ(read8(reg::uart3 + reg::uart_bdl), 0x1Bu);
    // One report for each access whose width differs from its register's: the 16-bit read, the
    // 8-bit write and the 32-bit write. The reads and writes at native width in between add none.
    EXPECT_EQ(host.guest_errors.size(), 3u);
    EXPECT_TRUE(any_contains(host.guest_errors, "16-bit read of MCG_C1"));
    EXPECT_TRUE(any_contains(host.guest_errors, "8-bit write of PORTC_PCR1"));

    std::uint32_t value = 0;
    // An offset of 1 is no multiple of 2, and an offset of 2 is no multiple of 4. Neither WDOG nor
    // SIM is gated, so the fault can only come from the alignment.
    EXPECT_EQ(chip->read(reg::wdog_stctrlh + 1, 2, value), AccessStatus::bus_fault) << "misaligned";
    EXPECT_EQ(chip->write(reg::sim_clkdiv1 + 2, 4, 0), AccessStatus::bus_fault) << "misaligned";
}

// A preset stores a value directly and tells by its result whether a register exists there. It
// bypasses gates and write rules, which lets other tests set up states that a bus write could not
// produce.
TEST_F(AccessTest, PresetSetsStoredValuesWithoutSideEffects) {
    EXPECT_TRUE(chip->preset(reg::mc_srsl, 1, 0x21));
    EXPECT_EQ(read8(reg::mc_srsl), 0x21u);
    // A preset of WDOG_UNLOCK is no unlock word: no rule is involved.
    EXPECT_TRUE(chip->preset(reg::wdog_unlock, 2, 0x1234));
    EXPECT_EQ(read16(reg::wdog_unlock), 0x1234u);
    // Presets reach gated blocks too, and clock registers show in the clocks.
    EXPECT_TRUE(chip->preset(reg::portc + 0x44, 4, 0x300));
    // PORTC's gate was never opened here, so the result is taken from pin_function instead of a
    // bus read, which would fault.
    EXPECT_EQ(chip->pin_function({'C', 17}), 3u);
    EXPECT_TRUE(chip->preset(reg::sim_clkdiv1, 4, 0x00000000));
    // OUTDIV4 is now 0, so the flash runs at the undivided FLL rate, twice its reset rate.
    EXPECT_EQ(chip->clocks().flash_hz, 32768u * 640u);
    EXPECT_TRUE(chip->preset(reg::llwu_cs, 1, 0x80));
    EXPECT_EQ(read8(reg::llwu_cs), 0x80u);
    // A hole inside a block and an address outside every block are both refused with false.
    EXPECT_FALSE(chip->preset(0x40064007, 1, 0));
    EXPECT_FALSE(chip->preset(0x40001000, 4, 0));
    EXPECT_TRUE(host.broken_rules.empty());
    EXPECT_TRUE(host.resets.empty());
}

TEST_F(AccessTest, WriteOneToClearFlagsAndPinLocks) {
    chip->preset(reg::llwu_cs, 1, 0x81);
    // The read returns 0x81 and the same 0x81 is written back. Bit 7 clears because a 1 is written
    // to it, while bit 0 is an ordinary bit and keeps the 1.
    write8(reg::llwu_cs, read8(reg::llwu_cs) | 0x80);
    EXPECT_EQ(read8(reg::llwu_cs), 0x01u) << "ACKISO cleared, FLTR kept";

    set_bits32(reg::sim_scgc5, 0x0800);
    chip->preset(reg::portc + 0x04, 4, 0x01000400);
    // Bit n of ISFR mirrors bit 24 of PCRn. The preset raised that bit in PCR1, hence 0x2.
    EXPECT_EQ(read32(reg::portc + 0xA0), 0x00000002u) << "ISFR shows PCR1's ISF";
    // Clearing through ISFR must drop bit 24 in the PCR itself and leave MUX 4 alone: 0x01000400
    // becomes 0x00000400.
    write32(reg::portc + 0xA0, 0x2);
    EXPECT_EQ(read32(reg::portc + 0x04), 0x00000400u);

    write32(reg::portc + 0x08, 0x00008100); // MUX 1, LK
    // This would select MUX 5, but LK (bit 15) was set by the write before. The access still
    // returns ok and the pin stays on function 1.
    write32(reg::portc + 0x08, 0x00000500);
    EXPECT_EQ(chip->pin_function({'C', 2}), 1u) << "a locked PCR keeps its low half";
}

TEST_F(AccessTest, GlobalPinControlWritesManyPins) {
    set_bits32(reg::sim_scgc5, 0x0800);
    // The upper half of the word selects the pins and the lower half is what they get: 0x0005
    // picks bits 0 and 2, and 0x0300 is MUX 3.
    write32(reg::portc + 0x80, 0x00050300); // GPCLR: PCR0 and PCR2 = 0x300
    // The high register counts from pin 16, so selection bit 1 means PCR17.
    write32(reg::portc + 0x84, 0x00020500); // GPCHR: PCR17 = 0x500
    EXPECT_EQ(chip->pin_function({'C', 0}), 3u);
    EXPECT_EQ(chip->pin_function({'C', 1}), 0u);
    EXPECT_EQ(chip->pin_function({'C', 2}), 3u);
    EXPECT_EQ(chip->pin_function({'C', 17}), 5u);
    EXPECT_EQ(read32(reg::portc + 0x80), 0u) << "write-only";
}

// The window needs two writes in order, PFAPR with the prefetch-disable bits set and then CLKDIV1,
// and it ends at the next PFAPR write.
TEST_F(AccessTest, FlashFetchesAreForbiddenAroundTheDividerChange) {
    const std::uint32_t saved = read32(reg::fmc_pfapr);
    EXPECT_FALSE(chip->flash_fetch_forbidden());
    write32(reg::fmc_pfapr, read32(reg::fmc_pfapr) | 0x00FF0000);
    EXPECT_FALSE(chip->flash_fetch_forbidden()) << "prefetch off, dividers not yet written";
    // This is the value CLKDIV1 already holds after reset. The write itself opens the window,
    // whether or not the dividers change.
    write32(reg::sim_clkdiv1, 0x00010000);
    EXPECT_TRUE(chip->flash_fetch_forbidden());
    write32(reg::sim_sopt2, 0x1000);
    EXPECT_TRUE(chip->flash_fetch_forbidden()) << "other writes change nothing";
    write32(reg::fmc_pfapr, saved);
    EXPECT_FALSE(chip->flash_fetch_forbidden());

    write32(reg::sim_clkdiv1, 0x00010000);
    EXPECT_FALSE(chip->flash_fetch_forbidden()) << "a divider write alone is no window";

    write32(reg::fmc_pfapr, saved | 0x00FF0000);
    // The upper halfword holds bits 31-16, so the 1 lands in OUTDIV4. A partial write to the
    // divider register must open the window as a full one does.
    write16(reg::sim_clkdiv1 + 2, 0x0001); // OUTDIV4 alone, a halfword write
    EXPECT_TRUE(chip->flash_fetch_forbidden());
}

// Here the saved PFAPR value already has prefetch off, so the disabling write changes nothing and
// the restoring write leaves it off. The window must follow the writes and not a change in the
// register's value.
TEST_F(AccessTest, FlashFetchWindowWhenPrefetchWasAlreadyOff) {
    write32(reg::fmc_pfapr, 0x00FF003F);
    write32(reg::fmc_pfapr, read32(reg::fmc_pfapr) | 0x00FF0000);
    write32(reg::sim_clkdiv1, 0x00010000);
    EXPECT_TRUE(chip->flash_fetch_forbidden());
    write32(reg::fmc_pfapr, 0x00FF003F);
    EXPECT_FALSE(chip->flash_fetch_forbidden());
}

} // namespace
} // namespace k60sim::testing

namespace k60sim::testing {
namespace {

// The word of the peripheral space's bit-band alias for bit `bit` of the byte at `address`.
constexpr std::uint32_t bit_alias(std::uint32_t address, unsigned bit) {
    // Each bit has a word of its own, so a byte takes 32 alias bytes. For bit 3 of 0x40048039 the
    // offset is 0x48039 * 32 + 12 = 0x90072C, which gives 0x4290072C. The address must lie at or
    // above 0x40000000, or the unsigned subtraction wraps.
    return 0x42000000 + 32 * (address - 0x40000000) + 4 * bit;
}

TEST_F(AccessTest, TheBitBandAliasReadsAndWritesOneBitOfARegister) {
    const std::uint32_t scgc5 = read32(reg::sim_scgc5);
    write32(bit_alias(reg::sim_scgc5 + 1, 3), 1); // bit 11: PORTC's gate
    EXPECT_EQ(read32(reg::sim_scgc5), scgc5 | 0x800u) << "the other bits as they were";
    EXPECT_EQ(read32(bit_alias(reg::sim_scgc5 + 1, 3)), 1u);
    EXPECT_EQ(read32(bit_alias(reg::sim_scgc5 + 1, 4)), 0u) << "PORTD's gate";
    // The name counts the bit within the whole register: bit 3 of byte 1 is reported as bit 11.
    EXPECT_EQ(chip->register_name(bit_alias(reg::sim_scgc5 + 1, 3)), "SIM_SCGC5 bit 11 (bit-band)");

    set_bits32(reg::sim_scgc4, 0x2000);
    // Were the whole value used, C2 would read 0xFF afterwards. Only bit 3 is set, so it reads
    // 0x08.
    write8(bit_alias(reg::uart3 + reg::uart_c2, 3), 0xFF); // TE: only bit 0 of the value counts
    EXPECT_EQ(read8(reg::uart3 + reg::uart_c2), 0x08u);
    write8(bit_alias(reg::uart3 + reg::uart_c2, 3), 0);
    EXPECT_EQ(read8(reg::uart3 + reg::uart_c2), 0u);
    EXPECT_EQ(chip->register_name(bit_alias(reg::uart3 + reg::uart_c2, 3)),
              "UART3_C2 bit 3 (bit-band)");
    EXPECT_TRUE(host.guest_errors.empty()) << "an 8-bit alias access reaches an 8-bit register";

    std::uint32_t value = 0;
    // An alias takes on the status of the address it stands for: unmapped stays unmapped, and a
    // gated block still faults.
    EXPECT_EQ(chip->read(bit_alias(0x40001000, 0), 4, value), AccessStatus::unmapped);
    EXPECT_EQ(chip->write(bit_alias(reg::porta, 0), 4, 1), AccessStatus::bus_fault)
        << "PORTA's gate is off: the alias is no way around it";
}

} // namespace
} // namespace k60sim::testing
