// Machine::call(): AAPCS arguments in registers and on the stack, variadic
// calls, 8-byte stack alignment, the core state put back afterwards, and the
// errors of a call that cannot be made or does not return. Also idle detection
// on a 32-bit branch to itself.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Error;
using k60sim::Machine;
using k60sim::StopReason;

// GoogleTest builds a new fixture for each test, so each one starts from a freshly loaded image
// whose reset code has not run yet. Tests that need the booted state have to call run_until_idle()
// themselves.
class Calls : public ::testing::Test {
  protected:
    void SetUp() override { machine.load(test_image("calls.elf")); }
    Machine machine;
};

TEST_F(Calls, PassMoreThanFourArgumentsInOrder) {
    // Each argument is weighted by its position, so two swapped values change the sum. The first
    // seven give 11 * 140 = 1540; the eighth adds 8 * 0xFFFFFFF0, which is -128 modulo 2^32, so
    // the expected result wraps to 1412.
    const std::vector<std::uint32_t> args{11, 22, 33, 44, 55, 66, 77, 0xFFFFFFF0};
    std::uint32_t expected = 0;
    for (std::uint32_t i = 0; i < args.size(); ++i) {
        expected += (i + 1) * args[i];
    }
    EXPECT_EQ(machine.call("take_eight", args), expected);
    // The sum alone could hide errors that cancel out, so every word is also compared in memory.
    // This works after the call because what the function stored stays; only the core state is put
    // back.
    for (std::uint32_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(machine.read_word(address_of(machine, "received") + 4 * i), args[i])
            << "argument " << i;
    }
}

class VariadicCalls : public Calls, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(VariadicCalls, PassTheirValuesLikeAnyOtherArguments) {
    // The count is itself the first argument, so up to three values travel in r1 to r3 and the
    // fourth is the first on the stack. For a count of 2 the expected sum is 1 * 1001 + 2 * 1002 =
    // 3005.
    const std::uint32_t count = GetParam();
    std::vector<std::uint32_t> args{count};
    std::uint32_t expected = 0;
    for (std::uint32_t i = 1; i <= count; ++i) {
        args.push_back(1000 + i);
        expected += i * (1000 + i);
    }
    EXPECT_EQ(machine.call("sum_varargs", args), expected);
}

INSTANTIATE_TEST_SUITE_P(ZeroToNineValues, VariadicCalls, ::testing::Range(0u, 10u));

TEST_F(Calls, StackArgumentsStartAtTheAlignedStackPointer) {
    // e at [sp], a padding word, then the 64-bit value in an 8-aligned slot.
    const std::vector<std::uint32_t> args{1, 2, 3, 4, 5, 0xDEAD, 0x89ABCDEF, 0x1000};
    // call() is given plain words, so the caller lays out the padding itself. The five small
    // arguments add up to 15 and the high word is 0x1000; a callee reading one word off would pick
    // up 0x89ABCDEF instead.
    EXPECT_EQ(machine.call("high_word_after_five", args), 0x1000u + 15u);
}

TEST_F(Calls, SeeAnEightByteAlignedStack) {
    // The first start value is a multiple of 8, the other two are 4 off, so both the aligned case
    // and the one that needs correction are tried.
    for (std::uint32_t sp : {0x2000FF00u, 0x2000FF04u, 0x2000FEFCu}) {
        machine.set_core_register(CoreRegister::sp, sp);
        // The stack pointer is set once per outer pass, so this loop also relies on each call
        // putting it back.
        for (std::size_t stacked = 0; stacked <= 3; ++stacked) {
            std::vector<std::uint32_t> args(4 + stacked, 0);
            const std::uint32_t seen = machine.call("stack_pointer_at_entry", args);
            EXPECT_EQ(seen % 8, 0u) << "sp " << sp << ", " << stacked << " on the stack";
            // Together with the next check this pins the gap between the arguments and the old
            // stack pointer to less than 8 bytes. With sp 0x2000FF00 and one stacked word,
            // 0x2000FEFC is rounded down to 0x2000FEF8, which leaves a gap of 4.
            EXPECT_LE(seen + 4 * stacked, sp);
            EXPECT_GT(seen + 4 * stacked + 8, sp) << "no more than alignment below";
        }
    }
}

TEST_F(Calls, PutTheCoreStateBack) {
    // r0 carries both the argument and the result, so it is certain to change during the call,
    // while r4 is a register the callee must preserve. The marks tell a restored value from a
    // leftover one.
    machine.set_core_register(CoreRegister::r4, 0x4444);
    machine.set_core_register(CoreRegister::r0, 0x1234);
    const std::uint32_t pc = machine.core_register(CoreRegister::pc);
    const std::uint32_t sp = machine.core_register(CoreRegister::sp);
    const std::uint32_t lr = machine.core_register(CoreRegister::lr);
    EXPECT_EQ(machine.call("add_one", {41}), 42u);
    EXPECT_EQ(machine.core_register(CoreRegister::r0), 0x1234u);
    EXPECT_EQ(machine.core_register(CoreRegister::r4), 0x4444u);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), pc);
    EXPECT_EQ(machine.core_register(CoreRegister::sp), sp);
    EXPECT_EQ(machine.core_register(CoreRegister::lr), lr);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle)
        << "and the image runs on from reset";
}

struct BadCall {
    const char* function;
    const char* expected;
};

class BadCalls : public Calls, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCalls, AreErrors) {
    // The reset entry turns the watchdog off: a call that ends in a loop then idles.
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    try {
        machine.call(GetParam().function, {}, k60sim::milliseconds(5));
        // FAIL() returns from the test at once, so the check after the handler runs only when the
        // call did throw.
        FAIL() << GetParam().function;
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(machine.call("add_one", {1}), 2u) << "the machine stays usable";
}

INSTANTIATE_TEST_SUITE_P(
    UnknownDataAndEndless, BadCalls,
    ::testing::Values(BadCall{"no_such_function", "no symbol 'no_such_function'"},
                      BadCall{"received", "'received' is not a function"},
                      BadCall{"never_returns", "did not return: the core idles"}));

TEST(IdleDetection, SeesAWideBranchToItselfButNotAConditionalOne) {
    Machine machine;
    machine.load(test_image("calls.elf"));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "wide_idle_loop"));
    // An idle loop that was simply executed until the time limit would push the count far beyond
    // this bound.
    EXPECT_LT(machine.instructions(), 20u) << "the watchdog turned off, then the loop";
}

TEST(IdleDetection, RunForJumpsToTheEndWhileIdle) {
    Machine machine;
    machine.load(test_image("calls.elf"));
    machine.run_until_idle();
    const k60sim::Picoseconds start = machine.now();
    const std::uint64_t executed = machine.instructions();
    // A core that already idles does not end run_for() early: the reason is the time limit, and
    // the clock has moved by exactly the time asked for.
    EXPECT_EQ(machine.run_for(k60sim::milliseconds(200)).reason, StopReason::time_limit);
    EXPECT_EQ(machine.now(), start + k60sim::milliseconds(200));
    EXPECT_LT(machine.instructions() - executed, 5u);
}

TEST(TimeModel, EveryInstructionTakesOneCoreCycle) {
    Machine machine;
    machine.load(test_image("exceptions.elf"));
    machine.run_until_idle();
    const std::uint64_t hz = machine.clocks().core_hz;
    ASSERT_GT(hz, 0u);
    const std::uint64_t n = machine.instructions();
    // Splitting the division keeps n * 10^12 from overflowing 64 bits and rounds down only once.
    // At 48 MHz, for example, whole is 20833 and the remainder 16000000, so three instructions
    // take 62499 + 1 = 62500 ps. The formula holds only if the core clock stays the same from
    // reset to idle.
    const std::uint64_t whole = k60sim::picoseconds_per_second / hz;
    const std::uint64_t remainder = k60sim::picoseconds_per_second % hz;
    EXPECT_EQ(machine.now(), n * whole + n * remainder / hz);
}

} // namespace
} // namespace sim_core_test
