// The flash prefetch rule: between the write that disables the prefetch and the
// write that restores it, once SIM_CLKDIV1 was written, no instruction fetch and
// no data read may touch program flash.
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using k60sim::Machine;
using k60sim::StopReason;

std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

TEST(PrefetchRule, AnInstructionFetchFromFlashIsADiagnosis) {
    Machine machine;
    machine.load(test_image("prefetch.elf"));
    const k60sim::RunResult result = machine.run_until_idle();
    const std::uint32_t fetch = address_of(machine, "after_divider_write");
    EXPECT_EQ(result.reason, StopReason::diagnosis);
    EXPECT_NE(result.message.find("flash accessed at " + hex(fetch) +
                                  " while the flash prefetch is disabled for a divider change"),
              std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find("after_divider_write"), std::string::npos) << result.message;
    EXPECT_EQ(machine.core_register(k60sim::CoreRegister::pc), fetch) << "stopped before it ran";
}

TEST(PrefetchRule, ADataReadFromFlashIsADiagnosis) {
    Machine machine;
    machine.load(test_image("prefetch_ram.elf"));
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::diagnosis);
    EXPECT_NE(result.message.find("flash accessed at 0x00000100"), std::string::npos)
        << result.message;
}

TEST(PrefetchRule, HoldsNoMoreOnceThePrefetchSettingIsRestored) {
    Machine machine;
    machine.load(test_image("prefetch_ram.elf"));
    set_word(machine, "restore_first", 1);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(word_at(machine, "flash_word"), 0xFFFFFFFFu) << "erased flash";
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();
}

// Flash may be read while the prefetch is off until the dividers change, and
// again once it is restored; a second disabling write and divider change
// forbid it once more.
TEST(PrefetchRule, HoldsAgainAfterARestoreAndASecondDividerChange) {
    Machine machine;
    machine.load(test_image("prefetch_twice.elf"));
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::diagnosis);
    EXPECT_NE(result.message.find("flash accessed at 0x00000108"), std::string::npos)
        << result.message;
    EXPECT_EQ(machine.diagnostics().size(), 1u);
    EXPECT_EQ(word_at(machine, "before_divider_word"), 0xFFFFFFFFu);
    EXPECT_EQ(word_at(machine, "after_restore_word"), 0xFFFFFFFFu);
}

} // namespace
} // namespace sim_core_test
