// Poll skip-ahead: a poll that cannot see a change before the chip's next
// update skips its passes with results identical to running them; every loop
// whose passes differ, whose read is not steady, or that a debugger or an
// exception must see pass by pass, runs every pass. Each case runs on two
// machines, skipping on and off, and compares everything the API shows.
#include "core/poll_skip.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::microseconds;
using k60sim::RegisterAccess;
using k60sim::StopReason;

bool same(const RegisterAccess& a, const RegisterAccess& b) {
    return a.time == b.time && a.pc == b.pc && a.write == b.write && a.width == b.width &&
           a.address == b.address && a.value == b.value && a.primask == b.primask;
}

// The index of the first access where the logs differ, or -1.
long first_difference(const std::vector<RegisterAccess>& a, const std::vector<RegisterAccess>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!same(a[i], b[i])) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(common);
}

struct Board {
    explicit Board(bool skipping) {
        machine.set_poll_skipping(skipping);
        machine.record_register_accesses(true);
        machine.load(test_image("polls.elf"));
        EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    }
    Machine machine;
};

class PollSkip : public ::testing::Test {
  protected:
    void expect_identical() {
        const Machine& a = skipping.machine;
        const Machine& b = running.machine;
        EXPECT_EQ(a.now(), b.now());
        EXPECT_EQ(a.instructions(), b.instructions());
        EXPECT_EQ(a.core_register(CoreRegister::pc), b.core_register(CoreRegister::pc));
        EXPECT_EQ(word_at(a, "handler_count"), word_at(b, "handler_count"));
        EXPECT_EQ(first_difference(a.register_accesses(), b.register_accesses()), -1);
        EXPECT_EQ(a.diagnostics(), b.diagnostics());
        EXPECT_EQ(b.skipped_instructions(), 0u);
    }

    Board skipping{true};
    Board running{false};
};

struct Poll {
    const char* function;
    bool skips;
};

class PollShapes : public PollSkip, public ::testing::WithParamInterface<Poll> {};

TEST_P(PollShapes, GiveTheResultsOfRunningEveryPass) {
    const std::uint32_t a = skipping.machine.call(GetParam().function, {'U'});
    const std::uint32_t b = running.machine.call(GetParam().function, {'U'});
    EXPECT_EQ(a, b);
    expect_identical();
    EXPECT_EQ(skipping.machine.skipped_instructions() > 0, GetParam().skips)
        << skipping.machine.skipped_instructions() << " of " << skipping.machine.instructions();
}

INSTANTIATE_TEST_SUITE_P(
    Polls, PollShapes,
    ::testing::Values(Poll{"send_and_wait", true},
                      // Passes that differ in a register, in memory, by a write.
                      Poll{"send_and_count", false}, Poll{"send_and_count_in_ram", false},
                      Poll{"send_and_write", false},
                      // Counting in RAM through register-offset stores (T1 and T2).
                      Poll{"send_and_count_str", false}, Poll{"send_and_count_strh", false},
                      Poll{"send_and_count_strb", false}, Poll{"send_and_count_str_w", false},
                      Poll{"send_and_count_strh_w", false}, Poll{"send_and_count_strb_w", false},
                      // A counter's value changes with time between the chip's updates.
                      Poll{"wait_counter_tick", false}),
    [](const auto& test) { return std::string(test.param.function); });

TEST_F(PollSkip, AnExceptionComesAtTheSameInstructionAndTheRestStillSkips) {
    for (Board* board : {&skipping, &running}) {
        board->machine.inject_exception(16, board->machine.now() + microseconds(300));
        board->machine.call("send_and_wait", {'U'});
    }
    EXPECT_EQ(word_at(skipping.machine, "handler_count"), 1u);
    expect_identical();
    EXPECT_GT(skipping.machine.skipped_instructions(), 0u);
}

TEST_F(PollSkip, TimerInterruptsComeAtTheSameInstructionsBetweenSkips) {
    for (Board* board : {&skipping, &running}) {
        board->machine.call("send_and_wait_ticking", {'U'});
    }
    EXPECT_GT(word_at(skipping.machine, "handler_count"), 10u);
    expect_identical();
    EXPECT_GT(skipping.machine.skipped_instructions(), 0u);
}

TEST_F(PollSkip, APendingExceptionStopsSkipping) {
    for (Board* board : {&skipping, &running}) {
        board->machine.set_core_register(CoreRegister::primask, 1);
        board->machine.inject_exception(16, board->machine.now());
        board->machine.call("send_and_wait", {'U'});
    }
    expect_identical();
    EXPECT_EQ(skipping.machine.skipped_instructions(), 0u);
}

TEST_F(PollSkip, APendingLineTheNvicDoesNotEnableLetsItSkip) {
    // IRQ 5 pends but is never enabled: nothing the poll does can let it in.
    for (Board* board : {&skipping, &running}) {
        board->machine.raise_interrupt(5, board->machine.now());
        board->machine.call("send_and_wait", {'U'});
    }
    EXPECT_EQ(word_at(skipping.machine, "handler_count"), 0u);
    expect_identical();
    EXPECT_GT(skipping.machine.skipped_instructions(), 0u);
}

TEST_F(PollSkip, ABreakpointAnywhereStopsSkipping) {
    for (Board* board : {&skipping, &running}) {
        board->machine.add_breakpoint(address_of(board->machine, "send_and_wait_done"));
        const std::uint32_t sp = board->machine.core_register(CoreRegister::sp);
        board->machine.set_core_register(CoreRegister::r0, 'U');
        board->machine.set_core_register(CoreRegister::lr, address_of(board->machine, "idle_loop"));
        board->machine.set_core_register(CoreRegister::pc,
                                         address_of(board->machine, "send_and_wait"));
        EXPECT_EQ(board->machine.run_for(microseconds(5000)).reason, StopReason::breakpoint);
        EXPECT_EQ(board->machine.core_register(CoreRegister::sp), sp);
    }
    expect_identical();
    EXPECT_EQ(skipping.machine.skipped_instructions(), 0u);
}

TEST_F(PollSkip, SingleStepsRunOneInstructionEach) {
    for (Board* board : {&skipping, &running}) {
        Machine& m = board->machine;
        m.set_core_register(CoreRegister::r0, 'U');
        m.set_core_register(CoreRegister::pc, address_of(m, "send_and_wait"));
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t before = m.instructions();
            ASSERT_EQ(m.step().reason, StopReason::time_limit);
            ASSERT_EQ(m.instructions(), before + 1) << "step " << i;
        }
    }
    expect_identical();
    EXPECT_EQ(skipping.machine.skipped_instructions(), 0u);
}

// The instructions a poll may consist of, and a few it may not.
struct Instruction {
    std::uint16_t first;
    std::uint16_t second;
    bool pure;
};

class PureInstructions : public ::testing::TestWithParam<Instruction> {};

TEST_P(PureInstructions, AreThoseThatOnlyReadAndCompute) {
    EXPECT_EQ(k60sim::core::is_pure_instruction(GetParam().first, GetParam().second),
              GetParam().pure)
        << std::hex << GetParam().first << " " << GetParam().second;
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, PureInstructions,
    ::testing::Values(Instruction{0x790A, 0, true},       // ldrb r2, [r1, #4]
                      Instruction{0x0652, 0, true},       // lsls r2, r2, #25
                      Instruction{0xD5FC, 0, true},       // bpl
                      Instruction{0xE7FE, 0, true},       // b
                      Instruction{0x4290, 0, true},       // cmp r0, r2
                      Instruction{0x4A01, 0, true},       // ldr r2, [pc, #4]
                      Instruction{0xF893, 0x2004, true},  // ldrb.w r2, [r3, #4]
                      Instruction{0xF013, 0x0F80, true},  // tst.w r3, #128
                      Instruction{0xF47F, 0xAFFC, true},  // bne.w
                      Instruction{0x720B, 0, false},      // strb r3, [r1, #8]
                      Instruction{0x6018, 0, false},      // str r0, [r3]
                      Instruction{0xB500, 0, false},      // push {lr}
                      Instruction{0x4770, 0, false},      // bx lr
                      Instruction{0x46F7, 0, false},      // mov pc, lr
                      Instruction{0xBF30, 0, false},      // wfi
                      Instruction{0xB662, 0, false},      // cpsie i
                      Instruction{0xDF00, 0, false},      // svc 0
                      Instruction{0xF803, 0x2C04, false}, // strb.w r2, [r3, #-4]
                      Instruction{0x5898, 0, true},       // ldr r0, [r3, r2]
                      Instruction{0x5E98, 0, true},       // ldrsh r0, [r3, r2]
                      Instruction{0xF853, 0x0002, true},  // ldr.w r0, [r3, r2]
                      Instruction{0x5098, 0, false},      // str r0, [r3, r2]
                      Instruction{0x5298, 0, false},      // strh r0, [r3, r2]
                      Instruction{0x5498, 0, false},      // strb r0, [r3, r2]
                      Instruction{0xF843, 0x0002, false}, // str.w r0, [r3, r2]
                      Instruction{0xF823, 0x0002, false}, // strh.w r0, [r3, r2]
                      Instruction{0xF803, 0x0002, false}, // strb.w r0, [r3, r2]
                      Instruction{0xF7FF, 0xFFFE, false}, // bl
                      Instruction{0xF3EF, 0x8010, false}, // mrs r0, primask
                      Instruction{0xE92D, 0x4000, false}  // push.w {lr}
                      ));

} // namespace
} // namespace sim_core_test
