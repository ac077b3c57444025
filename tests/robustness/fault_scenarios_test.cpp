// Fault scenarios on the chip model, seen through the machine: the watchdog's
// reset after a broken unlock, and the firmware's own hard-fault line for an
// access behind a closed clock gate.
#include <k60sim/machine.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::StopReason;

// The bytes are held in a named local so that both iterators come from the same container, and
// building by range keeps zero bytes that a C string would cut at.
std::string console_of(const Machine& machine) {
    const auto bytes = machine.console();
    return {bytes.begin(), bytes.end()};
}

// One Machine goes through two boots. In the first the image writes a wrong second key and spins,
// so only the reset can end it; in the second it finds the watchdog bit in MC_SRSL and calls the
// real wdog_disable.
TEST(FaultScenarios, BrokenWatchdogUnlockResetsTheChipAndTheNextBannerNamesTheWatchdog) {
    Machine machine;
    machine.load(FAULT_IMAGES_DIR "/wdog_broken.elf");
    const auto broken = machine.run_until_idle();
    ASSERT_EQ(broken.reason, StopReason::diagnosis) << broken.message;
    EXPECT_NE(broken.message.find("WDOG_UNLOCK"), std::string::npos) << broken.message;
    EXPECT_TRUE(machine.console().empty()) << "printed before the console was opened";

    // There is no second load: the run goes on from the reset, whose recorded cause decides which
    // branch the image takes.
    const auto next_boot = machine.run_until_idle();
    ASSERT_EQ(next_boot.reason, StopReason::idle) << next_boot.message;
    EXPECT_EQ(machine.function_at(machine.core_register(CoreRegister::pc)), "main");
    const std::string console = console_of(machine);
    EXPECT_TRUE(console.starts_with("\r\n\r\nWatchdog(COP) Reset\r\n\r\nK60-")) << console;
    EXPECT_EQ(console.find("Power-on Reset"), std::string::npos) << console;
}

TEST(FaultScenarios, PeripheralWithItsClockGateOffFaultsIntoTheFirmwaresHandler) {
    Machine machine;
    machine.load(FAULT_IMAGES_DIR "/gate_off.elf");
    const auto result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault) << result.message;
    const std::string console = console_of(machine);
    const std::string hard_fault_line = "\r\n****default_isr entered on vector 3*****\r\r\n\r\n";
    const auto line = console.find(hard_fault_line);
    ASSERT_NE(line, std::string::npos) << console;
    EXPECT_NE(console.find("512 kBytes of P-flash\t 128 kBytes of RAM"), std::string::npos)
        << "the banner comes first: " << console;
    // Both words must stand in the same diagnosis; one entry naming UART0 and another naming a
    // clock gate would not count.
    bool names_the_gate = false;
    for (const auto& diagnosis : machine.diagnostics()) {
        names_the_gate = names_the_gate || (diagnosis.find("UART0") != std::string::npos &&
                                            diagnosis.find("clock gate") != std::string::npos);
    }
    EXPECT_TRUE(names_the_gate) << result.message;
}

} // namespace
