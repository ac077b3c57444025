// The blocks k60sim does not model: their registers read their reset values,
// ignore writes and are reported by name once per register and kind; a closed
// clock gate is a bus fault, a hole a guest error, an address outside every
// block unmapped.
#include "chip/peripheral_map.hpp"
#include "chip_fixture.hpp"

#include <algorithm>

namespace k60sim::testing {
namespace {

using UnmodelledBlockTest = ChipTest;

struct Gated {
    std::uint32_t scgc; // the SIM gate register, or 0 for a block without a gate
    // A bit number, not a mask: the tests shift 1u by it.
    std::uint32_t bit;
};

struct UnmodelledRegister {
    const char* name;
    std::uint32_t address;
    unsigned width;
    std::uint32_t reset;
    Gated gate;
};

// One or two registers of each kind of block, gates as the reference manual gives them.
constexpr UnmodelledRegister registers[] = {
    {"PMC_REGSC", 0x4007D002, 1, 0x04, {0, 0}},
    {"DMA_CR", 0x40008000, 4, 0, {reg::sim_scgc7, 1}},
    {"DMA_DCHPRI5", 0x40008106, 1, 5, {reg::sim_scgc7, 1}},
    {"DMA_TCD3_CSR", 0x4000907C, 2, 0, {reg::sim_scgc7, 1}},
    {"DMAMUX_CHCFG15", 0x4002100F, 1, 0, {reg::sim_scgc6, 1}},
    {"ADC0_SC1A", 0x4003B000, 4, 0x1F, {reg::sim_scgc6, 27}},
    {"ADC1_CLM0", 0x400BB06C, 4, 0x20, {0x40048030, 27}},
    {"CRC_GPOLY", 0x40032004, 4, 0x1021, {reg::sim_scgc6, 18}},
    {"I2C0_S", 0x40066003, 1, 0x80, {reg::sim_scgc4, 6}},
    {"SPI2_CTAR1", 0x400AC010, 4, 0x78000000, {0x40048030, 12}},
    {"CAN1_MCR", 0x400A4000, 4, 0xD890000F, {0x40048030, 4}},
    {"CAN0_RXIMR15", 0x400248BC, 4, 0, {reg::sim_scgc6, 4}},
    {"FB_CSCR0", 0x4000C008, 4, 0x003FFC00, {reg::sim_scgc7, 0}},
    {"FB_CSMR5", 0x4000C040, 4, 0, {reg::sim_scgc7, 0}},
    {"CMP1_CR1", 0x40073009, 1, 0, {reg::sim_scgc4, 19}},
    {"DAC1_C2", 0x400CD023, 1, 0x0F, {0x4004802C, 13}},
    {"USB0_PERID", 0x40072000, 1, 0x04, {reg::sim_scgc4, 18}},
    {"ENET_RCR", 0x400C0084, 4, 0x05EE0001, {0x4004802C, 0}},
    {"SDHC_HOSTVER", 0x400B10FC, 4, 0x00001201, {0x40048030, 17}},
    {"AXBS_PRS2", 0x40004200, 4, 0x76543210, {0, 0}},
    {"AIPS1_PACRA", 0x40080020, 4, 0x50004000, {0, 0}},
};

TEST_F(UnmodelledBlockTest, RegistersReadTheirResetValuesIgnoreWritesAndAreReportedOnce) {
    for (const UnmodelledRegister& row : registers) {
        SCOPED_TRACE(row.name);
        // Reports come once per register and kind, so each row starts afresh and the count of 2
        // below is its own.
        restart();
        if (row.gate.scgc != 0) {
            set_bits32(row.gate.scgc, 1u << row.gate.bit);
        }
        EXPECT_EQ(chip->register_name(row.address), row.name);
        EXPECT_EQ(read(row.address, row.width), row.reset);
        // Writes the complement of the reset value within the register's width, 0xFB for
        // PMC_REGSC's 0x04, so that any bit taken over would show in the next read.
        write(row.address, row.width, ~row.reset & models::all_lanes(row.width));
        EXPECT_EQ(read(row.address, row.width), row.reset) << "the write is ignored";
        // With this there are two reads and two writes, yet two reports: the second of each kind
        // adds none.
        write(row.address, row.width, 0);
        const std::string bits = std::to_string(8 * row.width) + "-bit ";
        const std::string where = std::string(row.name) + " (" + hex(row.address, 8) + ")";
        ASSERT_EQ(host.unimplemented_uses.size(), 2u) << "one read and one write";
        EXPECT_NE(host.unimplemented_uses[0].find(bits + "read of " + where), std::string::npos)
            << host.unimplemented_uses[0];
        EXPECT_NE(host.unimplemented_uses[1].find(bits + "write of " + where), std::string::npos)
            << host.unimplemented_uses[1];
        EXPECT_TRUE(host.guest_errors.empty());
    }
}

TEST_F(UnmodelledBlockTest, TheReportNamesRegisterAddressAndBlock) {
    set_bits32(reg::sim_scgc6, 1u << 18);
    write32(0x40032004, 0x04C11DB7);
    ASSERT_EQ(host.unimplemented_uses.size(), 1u);
    EXPECT_EQ(host.unimplemented_uses[0],
              "32-bit write of CRC_GPOLY (0x40032004): the CRC is not modelled");
}

TEST_F(UnmodelledBlockTest, AClosedClockGateIsABusFault) {
    for (const UnmodelledRegister& row : registers) {
        // No gate is opened in this test, so the gate registers still hold their reset values and
        // this finds the gates that start open. The rows skipped would not fault and would fail
        // the checks below.
        if (row.gate.scgc == 0 || (read32(row.gate.scgc) & (1u << row.gate.bit)) != 0) {
            continue; // no gate, or one open at reset (DMA's)
        }
        SCOPED_TRACE(row.name);
        host.guest_errors.clear();
        std::uint32_t value = 0;
        EXPECT_EQ(chip->read(row.address, row.width, value), AccessStatus::bus_fault);
        EXPECT_EQ(chip->write(row.address, row.width, 0), AccessStatus::bus_fault);
        ASSERT_EQ(host.guest_errors.size(), 2u);
        EXPECT_NE(host.guest_errors[0].find(std::string(row.name) + " with its clock gate"),
                  std::string::npos)
            << host.guest_errors[0];
    }
    EXPECT_TRUE(host.unimplemented_uses.empty());
}

TEST_F(UnmodelledBlockTest, HolesAreGuestErrorsAndAddressesOutsideEveryBlockUnmapped) {
    // A hole inside a block reads 0 and records a guest error, where an address outside the blocks
    // comes back as unmapped.
    EXPECT_EQ(read8(0x4007D003), 0u) << "after PMC_REGSC";
    write32(0x4007D100, 1);
    ASSERT_EQ(host.guest_errors.size(), 2u);
    EXPECT_NE(host.guest_errors[0].find("8-bit read of 0x4007D003: PMC has no register there"),
              std::string::npos)
        << host.guest_errors[0];
    EXPECT_TRUE(host.unimplemented_uses.empty());

    std::uint32_t value = 0;
    // The comparators' gate is opened first, so that unmapped cannot be confused with the answer
    // of a closed gate. The comparators lie 8 bytes apart, so three of them end at 0x40073018.
    set_bits32(reg::sim_scgc4, 1u << 19);
    EXPECT_EQ(chip->read(0x40073018, 1, value), AccessStatus::unmapped) << "after CMP2";
    EXPECT_EQ(chip->write(0x40001000, 4, 0), AccessStatus::unmapped) << "AIPS0 slot 1";
    EXPECT_EQ(chip->read(0x400FF140, 4, value), AccessStatus::unmapped) << "after GPIOE";
}

TEST_F(UnmodelledBlockTest, OtherWidthsReachTheBytesOfTheRegistersAndAreGuestErrors) {
    set_bits32(reg::sim_scgc6, 1u << 27);
    EXPECT_EQ(read8(0x4003B000), 0x1Fu) << "the low byte of ADC0_SC1A";
    // The DMA priority registers run DCHPRI3, 2, 1, 0 from 0x40008100, each holding its channel
    // number at reset, so the little-endian word has 3 in its low byte: 0x00010203. At 0x40008106
    // come DCHPRI5 and DCHPRI4, giving 0x0405.
    EXPECT_EQ(read32(0x40008100), 0x00010203u) << "DMA_DCHPRI3..0";
    EXPECT_EQ(read16(0x40008106), 0x0405u) << "DMA_DCHPRI5, DMA_DCHPRI4";
    // Each of the three reads counts twice, as a guest error for its width and as a use of an
    // unmodelled register.
    ASSERT_EQ(host.guest_errors.size(), 3u);
    EXPECT_NE(host.guest_errors[0].find("ADC0 registers are 32 bits wide"), std::string::npos);
    EXPECT_EQ(host.unimplemented_uses.size(), 3u);
}

TEST_F(UnmodelledBlockTest, BlocksAndAreasWithoutRegisterNamesAreNamedByOffset) {
    // FTFL (gate open at reset) has no register list; CAN0's message buffers are one area.
    set_bits32(reg::sim_scgc6, 1u << 4);
    // The same offset read twice gives one report, the next offset its own; for the message
    // buffers the read and the write are separate kinds. Five accesses, four reports.
    read32(0x40020004);
    read32(0x40020004);
    read32(0x40020008);
    read32(0x40024084);
    write32(0x40024084, 0);
    ASSERT_EQ(host.unimplemented_uses.size(), 4u);
    EXPECT_NE(host.unimplemented_uses[0].find("FTFL register at offset 0x004"), std::string::npos)
        << host.unimplemented_uses[0];
    EXPECT_NE(host.unimplemented_uses[1].find("FTFL register at offset 0x008"), std::string::npos);
    EXPECT_NE(host.unimplemented_uses[2].find("read of CAN0 message buffers at offset 0x084"),
              std::string::npos)
        << host.unimplemented_uses[2];
    EXPECT_NE(host.unimplemented_uses[3].find("write of CAN0 message buffers"), std::string::npos);
    EXPECT_TRUE(host.guest_errors.empty());
}

TEST_F(UnmodelledBlockTest, TheFlashCacheArraysAreNamedAndReportedOnce) {
    read32(0x4001F234);
    read32(0x4001F234);
    write32(0x4001F234, 0);
    // The last of the 4 * 4 tag words, way 3 and set 3: 0x4001F100 + 4 * (4 * 3 + 3) = 0x4001F13C.
    // The read of 0x4001F140 below is therefore the first address past them.
    read32(0x4001F13C);
    ASSERT_EQ(host.unimplemented_uses.size(), 3u);
    EXPECT_EQ(host.unimplemented_uses[0],
              "32-bit read of FMC_DATAW1S2L (0x4001F234): the FMC model leaves it out");
    EXPECT_NE(host.unimplemented_uses[1].find("write of FMC_DATAW1S2L"), std::string::npos);
    EXPECT_NE(host.unimplemented_uses[2].find("read of FMC_TAGVDW3S3"), std::string::npos);
    read32(0x4001F140);
    ASSERT_EQ(host.guest_errors.size(), 1u) << "after the tag arrays";
    EXPECT_NE(host.guest_errors[0].find("FMC has no register there"), std::string::npos);
}

// Its passes may go by at once; whether the poll ends is the driver's (a timeout).
TEST_F(UnmodelledBlockTest, APollOfAnUnmodelledRegisterIsSteadyAndNotStuck) {
    set_bits32(reg::sim_scgc6, 1u << 27);
    EXPECT_TRUE(chip->read_is_steady(0x4003B020, 4)) << "ADC0_SC2";
    EXPECT_FALSE(chip->read_is_steady(0x4003B104, 4)) << "a hole";
    // The empty answer means the poll is not called stuck, though nothing in the model moves the
    // value from its reset 0x1F.
    EXPECT_EQ(chip->never_changes(0x4003B000, 0x1F), "");
}

TEST_F(UnmodelledBlockTest, TheBitBandAliasReachesUnmodelledRegisters) {
    set_bits32(reg::sim_scgc4, 1u << 6);
    std::uint32_t value = 0;
    // The alias takes 32 bytes for each byte past 0x40000000 and 4 for each bit: bit 7 of
    // 0x40066003 is at 0x42CC007C. I2C0_S resets to 0x80, so that bit reads as a word of 1.
    ASSERT_EQ(chip->read(0x42000000 + 32 * 0x66003 + 4 * 7, 4, value), AccessStatus::ok);
    EXPECT_EQ(value, 1u) << "I2C0_S TCF";
}

TEST_F(UnmodelledBlockTest, EveryBlockOfTheMapIsDecodedAtItsBase) {
    // All gates are opened first, so that a failing status below comes from the map. The two
    // literals are SIM_SCGC2 and SIM_SCGC3, which lie between SCGC1 and SCGC4.
    for (const std::uint32_t scgc : {reg::sim_scgc1, 0x4004802Cu, 0x40048030u, reg::sim_scgc4,
                                     reg::sim_scgc5, reg::sim_scgc6, reg::sim_scgc7}) {
        write32(scgc, 0xFFFFFFFF);
    }
    for (const models::UnmodelledBlockInfo& block : unmodelled_blocks()) {
        SCOPED_TRACE(std::string(block.name));
        // A block with no register list is read as a word at its base; otherwise the first listed
        // register's own offset and width are used, since another width, or a hole at offset 0,
        // would be a guest error and fail the last check.
        const std::uint32_t width = block.registers.empty() ? 4 : block.registers[0].width;
        std::uint32_t value = 0;
        EXPECT_EQ(chip->read(block.base + (block.registers.empty() ? 0 : block.registers[0].offset),
                             width, value),
                  AccessStatus::ok);
    }
    EXPECT_TRUE(host.guest_errors.empty());
}

} // namespace
} // namespace k60sim::testing
