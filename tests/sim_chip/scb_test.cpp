// The SCB registers the machine's exception model and the firmware use.
#include "chip_fixture.hpp"

namespace k60sim::testing {
namespace {

using ScbTest = ChipTest;

TEST_F(ScbTest, IcsrShowsTheActiveException) {
    const std::pair<unsigned, std::uint32_t> table[] = {
        {0, 0}, {3, 3}, {15, 15}, {16, 16}, {255, 255}};
    for (const auto& [exception, low_byte] : table) {
        // The active exception is set directly in the exception model, so no handler has to be
        // entered. VECTACTIVE is 9 bits wide, hence the mask 0x1FF.
        exceptions.set_current(exception);
        EXPECT_EQ(read8(reg::scb_icsr), low_byte);
        EXPECT_EQ(read32(reg::scb_icsr) & 0x1FF, exception);
    }
    // 0x101 needs the ninth bit, so a byte read loses it and gives 0x01.
    exceptions.set_current(0x101);
    EXPECT_EQ(read8(reg::scb_icsr), 0x01u) << "the low 8 bits of VECTACTIVE";
    EXPECT_TRUE(host.guest_errors.empty()) << "the byte read is a normal access here";
}

TEST_F(ScbTest, VtorHoldsTheTableOffset) {
    write32(reg::scb_vtor, 0x1FFF0000);
    EXPECT_EQ(exceptions.registers().vtor, 0x1FFF0000u);
    EXPECT_EQ(read32(reg::scb_vtor), 0x1FFF0000u);
    write32(reg::scb_vtor, 0x1FFF007F);
    EXPECT_EQ(exceptions.registers().vtor, 0x1FFF0000u) << "bits 6-0 are not implemented";
    chip->reset();
    EXPECT_EQ(exceptions.registers().vtor, 0u);
}

TEST_F(ScbTest, SystemResetRequestNeedsTheKey) {
    write32(reg::scb_aircr, 0x00000004);
    EXPECT_TRUE(host.resets.empty()) << "no key";
    // The upper half is the write key 0x05FA, bits 10-8 set PRIGROUP to 3 and bit 2 asks for the
    // reset. The key reads back as its complement, and the request bit reads 0.
    write32(reg::scb_aircr, 0x05FA0304);
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_EQ(host.resets[0], ResetCause::software);
    EXPECT_EQ(read32(reg::scb_aircr), 0xFA050300u) << "PRIGROUP kept, key reads 0xFA05";
}

TEST_F(ScbTest, VectresetIsReportedAndCpuidIsReadOnly) {
    // The key is valid here, so it is bit 0, VECTRESET, that gets reported.
    write32(reg::scb_aircr, 0x05FA0001);
    EXPECT_EQ(host.unimplemented_uses.size(), 1u);
    write32(reg::scb_cpuid, 0);
    EXPECT_EQ(read32(reg::scb_cpuid), 0x410FC241u) << "read-only";
}

} // namespace
} // namespace k60sim::testing
