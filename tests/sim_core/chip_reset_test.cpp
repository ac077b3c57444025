// Resets: one the chip makes itself (the watchdog, never disabled by the
// waits_on_watchdog image, times out) reboots the core from the vector table and the
// run goes on; one that comes with a diagnosis (a broken unlock) happens when
// the run goes on; Machine::reset() is the reset pin, or the cause it is given.
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::StopReason;

// The two halves of the reset status. The tests expect 0x80 for power-on, 0x40 for the pin and
// 0x20 for the watchdog in the low byte, 0x04 for software and 0x01 for JTAG in the high byte.
constexpr std::uint32_t mc_srsh = 0x4007E000;
constexpr std::uint32_t mc_srsl = 0x4007E001;

TEST(ChipReset, ByTheWatchdogRebootsTheCoreAndTheRunGoesOn) {
    Machine machine;
    machine.load(test_image("waits_on_watchdog.elf"));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::time_limit) << "it waits for the reset";
    // The default limit runs out before the watchdog does, so this count covers one boot and the
    // status below still shows power-on.
    const std::uint64_t one_boot = machine.instructions();
    EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), 0x80) << "power-on first";

    EXPECT_EQ(machine.run_for(k60sim::milliseconds(500)).reason, StopReason::time_limit);
    EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), 0x20) << "the watchdog reset the chip";
    // The instruction counter goes on across a chip reset, so a second boot at least doubles it.
    EXPECT_GE(machine.instructions(), 2 * one_boot);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "idle_loop"))
        << "and booted from the vector table";
}

TEST(ChipReset, ThatComesWithADiagnosisHappensWhenTheRunGoesOn) {
    Machine machine;
    machine.load(test_image("calls.elf"));
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    try {
        machine.call("break_watchdog_unlock");
        FAIL() << "the broken unlock went unnoticed";
    } catch (const k60sim::Error& e) {
        EXPECT_NE(std::string(e.what()).find("WDOG_UNLOCK"), std::string::npos) << e.what();
    }
    // The diagnosis ended the call, not the machine: this run first carries out the reset and then
    // boots again, which the status byte and the program counter confirm.
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), 0x20) << "the watchdog reset the chip";
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "wide_idle_loop"));
}

TEST(MachineReset, IsAnExternalPinResetThatStartsFromTheVectorTable) {
    Machine machine;
    machine.load(test_image("exceptions.elf"));
    machine.run_until_idle();
    machine.reset();
    // Nothing has run since reset(), so the status, the program counter and the stack pointer must
    // already be in place when it returns.
    EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), 0x40);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "reset_entry"));
    EXPECT_EQ(machine.core_register(CoreRegister::sp), 0x20010000u);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
}

TEST(MachineReset, ReportsTheCauseItIsGiven) {
    struct Case {
        k60sim::ResetCause cause;
        std::uint8_t srsh;
        std::uint8_t srsl;
    };
    // Every row expects one bit in one byte and zero in the other, so a cause left over from the
    // previous round would show.
    const Case cases[] = {
        {k60sim::ResetCause::watchdog, 0x00, 0x20},
        {k60sim::ResetCause::power_on, 0x00, 0x80},
        {k60sim::ResetCause::software, 0x04, 0x00},
        {k60sim::ResetCause::jtag, 0x01, 0x00},
    };
    Machine machine;
    machine.load(test_image("exceptions.elf"));
    for (const Case& c : cases) {
        // Running first moves the program counter away from reset_entry; without it the last check
        // could pass even if reset() did nothing.
        machine.run_until_idle();
        machine.reset(c.cause);
        EXPECT_EQ(machine.read_memory(mc_srsh, 1).at(0), c.srsh) << static_cast<int>(c.cause);
        EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), c.srsl) << static_cast<int>(c.cause);
        EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "reset_entry"));
    }
}

} // namespace
} // namespace sim_core_test
