// Exceptions inside IT blocks, on the it_exceptions image: the stacked xPSR
// carries the IT state of the instruction that has not run, the return runs
// the rest of the block under its conditions, SVC and faults likewise, and a
// single step is one instruction of a block, whether its condition passes or
// fails. Then IT-heavy code under fast interrupts (it_workload): the same
// result whatever the interrupts' timing.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::milliseconds;
using k60sim::StopReason;

constexpr std::uint32_t xpsr_it_bits = 0x0600FC00;
constexpr unsigned systick = 15;

class ItExceptions : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.load(test_image("it_exceptions.elf"));
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    }

    // The core at `function`'s first instruction, as a call from the idle loop.
    void enter(const std::string& function, std::uint32_t r0, std::uint32_t r1 = 0) {
        machine.set_core_register(CoreRegister::r0, r0);
        machine.set_core_register(CoreRegister::r1, r1);
        machine.set_core_register(CoreRegister::lr, address_of(machine, "parked") | 1);
        machine.set_core_register(CoreRegister::pc, address_of(machine, function));
    }

    void step_to(const std::string& label) {
        const std::uint32_t target = address_of(machine, label);
        for (int i = 0; i < 40 && machine.core_register(CoreRegister::pc) != target; ++i) {
            ASSERT_EQ(machine.step().reason, StopReason::time_limit);
        }
        ASSERT_EQ(machine.core_register(CoreRegister::pc), target) << label;
    }

    // Back in the idle loop: r0 (the function's result).
    std::uint32_t finish() {
        EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
        EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "parked"));
        return machine.core_register(CoreRegister::r0);
    }

    struct Frame {
        std::uint32_t return_address;
        std::uint32_t it_bits;
    };
    Frame frame(unsigned entry) const {
        const std::uint32_t at = address_of(machine, "frames") + 8 * entry;
        return {machine.read_word(at), machine.read_word(at + 4) & xpsr_it_bits};
    }

    Machine machine;
};

TEST_F(ItExceptions, AnInterruptAfterItCsStacksItsItState) {
    enter("it_cs", 1);
    step_to("it_cs_inside");
    machine.inject_exception(systick, machine.now());
    EXPECT_EQ(finish(), 6u) << "the add ran after the return, under its condition";
    ASSERT_EQ(word_at(machine, "frame_count"), 1u);
    EXPECT_EQ(frame(0).return_address, address_of(machine, "it_cs_inside"));
    EXPECT_EQ(frame(0).it_bits, 0x00002800u) << "IT CS: ITSTATE 0x28";
}

// An interrupt at each instruction boundary of an ITTEE block, with the then
// half running (r1 != 0) and the else half (r1 == 0).
struct ItteePosition {
    const char* label;
    std::uint32_t it_bits; // ITSTATE 0x19, advanced once per instruction
};
constexpr std::array<ItteePosition, 6> ittee_positions{{
    {"ittee_it", 0},
    {"ittee_0", 0x02001800},
    {"ittee_1", 0x04001000},
    {"ittee_2", 0x00000400},
    {"ittee_3", 0x00000800},
    {"ittee_after", 0},
}};

TEST_F(ItExceptions, AnInterruptAtEachPositionOfAnItteeBlockResumesItExactly) {
    for (const std::uint32_t then_half : {1u, 0u}) {
        enter("ittee", 0, then_half);
        const std::uint32_t expected = finish();
        EXPECT_EQ(expected, then_half ? 0x11u : 0xBDu);
        std::vector<std::uint64_t> counts; // the function's and the handler's, wherever it came
        for (const ItteePosition& position : ittee_positions) {
            SCOPED_TRACE(std::string(position.label) + (then_half ? ", then half" : ", else half"));
            set_word(machine, "frame_count", 0);
            enter("ittee", 0, then_half);
            const std::uint64_t before = machine.instructions();
            step_to(position.label);
            machine.inject_exception(systick, machine.now());
            EXPECT_EQ(finish(), expected);
            counts.push_back(machine.instructions() - before);
            EXPECT_EQ(counts.back(), counts.front());
            ASSERT_EQ(word_at(machine, "frame_count"), 1u);
            EXPECT_EQ(frame(0).return_address, address_of(machine, position.label));
            EXPECT_EQ(frame(0).it_bits, position.it_bits);
            EXPECT_EQ(machine.core_register(CoreRegister::xpsr) & 0x1FF, 0u) << "thread mode";
        }
    }
}

// No debugger: the interrupt falls due at a boundary inside the block while it
// runs (the core clock out of reset: a cycle is 47683.7 ps).
TEST_F(ItExceptions, AnInterruptDueInsideARunningBlockIsTakenThere) {
    constexpr k60sim::Picoseconds cycle = 47683;
    for (unsigned position = 0; position < 4; ++position) {
        SCOPED_TRACE(ittee_positions[position + 1].label);
        set_word(machine, "frame_count", 0);
        enter("ittee", 0, 0);
        machine.add_breakpoint(address_of(machine, "ittee_it"));
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::breakpoint);
        machine.clear_breakpoints();
        machine.inject_exception(systick, machine.now() + (position + 1) * cycle);
        EXPECT_EQ(finish(), 0xBDu);
        ASSERT_EQ(word_at(machine, "frame_count"), 1u);
        EXPECT_EQ(frame(0).return_address,
                  address_of(machine, ittee_positions[position + 1].label));
        EXPECT_EQ(frame(0).it_bits, ittee_positions[position + 1].it_bits);
    }
}

TEST_F(ItExceptions, AStepAfterAReturnIntoABlockIsItsNextInstruction) {
    enter("ittee", 0, 0);
    step_to("ittee_1");
    machine.inject_exception(systick, machine.now());
    ASSERT_EQ(machine.step().reason, StopReason::time_limit);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "exception_handler"));
    step_to("ittee_1"); // through the handler and its return
    ASSERT_EQ(machine.step().reason, StopReason::time_limit);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "ittee_2"));
    EXPECT_EQ(finish(), 0xBDu);
}

TEST_F(ItExceptions, ACallFromInsideABlockLeavesItToResumeUnderItsConditions) {
    enter("ittee", 0, 0);
    step_to("ittee_1");
    EXPECT_EQ(machine.call("it_cs", {1}), 6u);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "ittee_1"));
    EXPECT_EQ(finish(), 0xBDu);
}

TEST_F(ItExceptions, ABranchToItselfAsABlocksLastIsTheIdleLoop) {
    enter("stuck_in_block", 0);
    EXPECT_EQ(machine.run_until_idle(milliseconds(10)).reason, StopReason::idle);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "stuck_in_block") + 4);
}

// SVC and a bus fault inside a block, reached by a plain run and by steps.
TEST_F(ItExceptions, SvcInABlockReturnsAfterItWithTheItStateAdvanced) {
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped into the block" : "run");
        set_word(machine, "frame_count", 0);
        enter("svc_in_block", 0);
        if (stepped) {
            step_to("svc_in_block_svc");
        }
        EXPECT_EQ(finish(), 1u) << "the add after the SVC ran on return";
        ASSERT_EQ(word_at(machine, "frame_count"), 1u);
        EXPECT_EQ(frame(0).return_address, address_of(machine, "svc_in_block_after"));
        EXPECT_EQ(frame(0).it_bits, 0x00000800u) << "ITT EQ advanced past the SVC";
    }
}

TEST_F(ItExceptions, AFaultInABlockStacksTheFaultingInstructionsItState) {
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped into the block" : "run");
        set_word(machine, "frame_count", 0);
        set_word(machine, "recovery", address_of(machine, "fault_in_block_recovered") | 1);
        enter("fault_in_block", 0x60000000); // nothing is mapped there
        if (stepped) {
            step_to("fault_in_block_load");
        }
        EXPECT_EQ(finish(), 0x5Au);
        ASSERT_EQ(word_at(machine, "frame_count"), 1u);
        EXPECT_EQ(frame(0).return_address, address_of(machine, "fault_in_block_load"));
        EXPECT_EQ(frame(0).it_bits, 0x00000C00u) << "ITE EQ's first: ITSTATE 0x0C";
    }
}

// A step is one instruction, a block's instructions included whether their
// condition passes or fails; each takes its cycle in a plain run too.
TEST_F(ItExceptions, AStepIsOneInstructionOfABlock) {
    constexpr std::array labels{"ittee_it", "ittee_0", "ittee_1",
                                "ittee_2",  "ittee_3", "ittee_after"};
    for (const std::uint32_t then_half : {1u, 0u}) {
        SCOPED_TRACE(then_half ? "then half" : "else half");
        enter("ittee", 0, then_half);
        step_to("ittee_it");
        for (std::size_t i = 1; i < labels.size(); ++i) {
            const std::uint64_t before = machine.instructions();
            ASSERT_EQ(machine.step().reason, StopReason::time_limit);
            EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, labels[i]))
                << "after " << labels[i - 1];
            EXPECT_EQ(machine.instructions(), before + 1);
        }
        finish();
    }
}

TEST_F(ItExceptions, InstructionsWhoseConditionFailsTakeTheirCycle) {
    std::vector<std::uint64_t> counts;
    for (const std::uint32_t then_half : {1u, 0u}) {
        enter("ittee", 0, then_half);
        const std::uint64_t before = machine.instructions();
        finish();
        counts.push_back(machine.instructions() - before);
    }
    // movs, cmp, ittee, its four, it, addeq, bx lr: as many either way.
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GE(counts[0], 10u);
}

// The workload's observable results.
struct WorkloadResult {
    std::uint32_t checksum;
    std::uint32_t violations;
    std::uint32_t ticks;
    std::uint32_t received_count;
    std::uint32_t received_sum;
    std::uint64_t instructions;
    k60sim::Picoseconds end;
};

std::vector<std::uint8_t> uart_input() {
    std::vector<std::uint8_t> input;
    for (unsigned i = 0; i < 200; ++i) {
        input.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    }
    return input;
}

WorkloadResult run_workload(std::uint32_t systick_period, bool with_input,
                            bool straight_line = true) {
    Machine machine;
    machine.set_straight_line_blocks(straight_line);
    machine.load(test_image("it_workload.elf"));
    set_word(machine, "systick_period", systick_period);
    if (with_input) {
        machine.send_to_uart(3, uart_input(), k60sim::microseconds(100));
    }
    EXPECT_EQ(machine.run_until_idle(milliseconds(2000)).reason, StopReason::idle);
    EXPECT_EQ(word_at(machine, "finished"), 1u);
    EXPECT_GT(machine.instructions(), 3'000'000u);
    return {word_at(machine, "checksum"),
            word_at(machine, "it_workload_violations"),
            word_at(machine, "ticks"),
            word_at(machine, "received_count"),
            word_at(machine, "received_sum"),
            machine.instructions(),
            machine.now()};
}

class ItWorkload : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ItWorkload, GivesTheResultOfARunWithoutInterrupts) {
    static const WorkloadResult quiet = run_workload(0, false);
    ASSERT_EQ(quiet.violations, 0u);
    ASSERT_EQ(quiet.ticks, 0u);
    const WorkloadResult busy = run_workload(GetParam(), true);
    EXPECT_EQ(busy.checksum, quiet.checksum);
    EXPECT_EQ(busy.violations, 0u) << "bit 16: the stack pointer moved; else IPSR";
    EXPECT_GT(busy.ticks, 15000u);
    EXPECT_EQ(busy.received_count, 200u);
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : uart_input()) {
        sum += byte;
    }
    EXPECT_EQ(busy.received_sum, sum);
}

INSTANTIATE_TEST_SUITE_P(SysTickPeriods, ItWorkload,
                         ::testing::Values(20u, 23u, 29u, 37u, 50u, 64u, 81u, 100u, 127u, 150u,
                                           173u, 200u));

TEST(ItWorkloadPaths, StraightLineBlocksOnAndOffAgree) {
    const WorkloadResult on = run_workload(41, true, true);
    const WorkloadResult off = run_workload(41, true, false);
    EXPECT_EQ(on.checksum, off.checksum);
    EXPECT_EQ(on.ticks, off.ticks);
    EXPECT_EQ(on.instructions, off.instructions) << "the same instructions, counted alike";
    EXPECT_EQ(on.end, off.end);
}

} // namespace
} // namespace sim_core_test
