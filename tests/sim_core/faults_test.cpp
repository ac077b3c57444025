// Faults raised by the machine, on the faults test image: each faulting access
// enters the hard fault handler with the faulting instruction as the return
// address; a fault inside that handler is a lockup; a fault that the handler
// returns into for ever stops the run instead of running to the time limit.
// On the even_vectors image: an even reset vector is an INVSTATE usage fault,
// escalated to the hard fault, and a lockup when the hard fault's is even too.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sim_core_test {
namespace {

using k60sim::Machine;
using k60sim::StopReason;

enum HandlerMode : std::uint32_t { skip_instruction = 0, fault_again = 1, return_unchanged = 2 };

struct FaultCase {
    std::uint32_t scenario;
    const char* faulting_label;
    const char* description; // a part of the diagnostic line
};

class Faults : public ::testing::Test {
  protected:
    void start(std::uint32_t scenario, HandlerMode mode) {
        machine.load(test_image("faults.elf"));
        set_word(machine, "scenario", scenario);
        set_word(machine, "handler_mode", mode);
    }
    bool noted(const std::string& part) const {
        const auto& lines = machine.diagnostics();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    Machine machine;
};

class EachFault : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EachFault, EnterTheHardFaultHandlerAtTheFaultingInstruction) {
    const FaultCase& c = GetParam();
    start(c.scenario, skip_instruction);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(word_at(machine, "fault_count"), 1u);
    EXPECT_EQ(word_at(machine, "fault_vector"), 3u);
    EXPECT_EQ(word_at(machine, "fault_pc"), address_of(machine, c.faulting_label));
    EXPECT_EQ(word_at(machine, "after_fault"), 1u) << "the thread code went on after the handler";
    EXPECT_TRUE(noted(c.description)) << "diagnostics name the fault";
    EXPECT_TRUE(noted("taken as the hard fault"));
}

INSTANTIATE_TEST_SUITE_P(
    EachAccess, EachFault,
    ::testing::Values(FaultCase{0, "unmapped_load", "32-bit read of 0x60000000"},
                      FaultCase{1, "flash_store", "program flash is read-only"},
                      FaultCase{2, "undefined", "undefined or invalid instruction"},
                      FaultCase{3, "gated_load", "8-bit read of UART0_S1 (0x4006A004)"}),
    [](const auto& test) { return std::string(test.param.faulting_label); });

TEST_F(Faults, InsideTheHardFaultHandlerIsALockup) {
    start(0, fault_again);
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault);
    EXPECT_NE(result.message.find("lockup"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("hard fault handler"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("handler_fault"), std::string::npos) << result.message;
    EXPECT_EQ(word_at(machine, "fault_count"), 1u);
}

TEST_F(Faults, ThatComesBackAfterEveryReturnStopsTheRun) {
    start(0, return_unchanged);
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault);
    EXPECT_NE(result.message.find("fault loop"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("unmapped_load"), std::string::npos) << result.message;
    EXPECT_GE(word_at(machine, "fault_count"), 2u);
    EXPECT_LT(machine.now(), k60sim::milliseconds(10)) << "long before the time limit";
    EXPECT_EQ(word_at(machine, "after_fault"), 0u);
}

// An even reset vector: the core starts with EPSR.T clear, its first instruction
// takes an INVSTATE usage fault, escalated to the hard fault (the usage fault is
// disabled at reset); an even hard fault vector too makes that a lockup.
TEST(EvenVectors, ResetEntryFaultsWithInvstateEscalatedToTheHardFault) {
    Machine machine;
    machine.load(test_image("even_vectors.elf"));
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault) << "its handler waits: the run ends in it";
    EXPECT_NE(result.message.find("waits in the hard fault handler after usage fault: invalid "
                                  "state"),
              std::string::npos)
        << result.message;
    EXPECT_EQ(machine.core_register(k60sim::CoreRegister::pc), address_of(machine, "fault_idle"));
    const std::uint32_t status = address_of(machine, "fault_status");
    EXPECT_EQ(machine.read_word(status), 1u << 17) << "CFSR.INVSTATE";
    EXPECT_EQ(machine.read_word(status + 4), 1u << 30) << "HFSR.FORCED";
    EXPECT_EQ(machine.read_word(status + 8), address_of(machine, "even_entry"))
        << "the return address: the instruction that could not run";
}

TEST(EvenVectors, AnEvenHardFaultVectorTooIsALockup) {
    Machine machine;
    machine.load(test_image("even_vectors.elf"));
    const std::uint32_t handler = address_of(machine, "hard_fault_handler") & ~1u;
    machine.write_memory(
        12, {static_cast<std::uint8_t>(handler), static_cast<std::uint8_t>(handler >> 8), 0, 0});
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault);
    EXPECT_NE(result.message.find("lockup"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("invalid state"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("hard fault handler"), std::string::npos) << result.message;
}

} // namespace
} // namespace sim_core_test
