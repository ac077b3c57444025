// Exception entry and return on the exceptions test image: the thread code
// holds a pattern in every register and idles; injected exceptions run the
// handler (which clobbers r0-r3, r12, lr and the flags) and must leave the
// pattern intact, with VECTACTIVE, PRIMASK and priorities as on the core.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <array>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::microseconds;
using k60sim::StopReason;

// Checks how the simulated core enters and leaves exceptions. The fixture loads the image and runs
// it into its idle loop; a test then schedules exceptions, usually ahead of machine.now(), runs on
// until the core idles again, and reads from memory what the handler counted and logged.
// Scheduling alone runs nothing, so the results are there only after the next run call. The final
// state comparison needs the sp that was read or set before the injection. GoogleTest builds a new
// fixture for each test, so counts and logs start afresh.
constexpr std::uint32_t icsr = 0xE000ED04;

struct RegisterValue {
    CoreRegister reg;
    std::uint32_t value;
};

// What reset_entry leaves in the registers before it idles.
constexpr std::array<RegisterValue, 14> pattern{{
    {CoreRegister::r0, 0x10000000},
    {CoreRegister::r1, 0x11111111},
    {CoreRegister::r2, 0x22222222},
    {CoreRegister::r3, 0x33333333},
    {CoreRegister::r4, 0x44444444},
    {CoreRegister::r5, 0x55555555},
    {CoreRegister::r6, 0x66666666},
    {CoreRegister::r7, 0x77777777},
    {CoreRegister::r8, 0x88888888},
    {CoreRegister::r9, 0x99999999},
    {CoreRegister::r10, 0xAAAAAAAA},
    {CoreRegister::r11, 0xBBBBBBBB},
    {CoreRegister::r12, 0xCCCCCCCC},
    {CoreRegister::lr, 0xEEEEEEEE},
}};

class Exceptions : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no exception is injected into a
    // core that is not at idle_loop.
    void SetUp() override {
        machine.load(test_image("exceptions.elf"));
        ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
        ASSERT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "idle_loop"));
    }

    // The caller passes sp because StackAlignment moves it, so it cannot be part of the fixed
    // pattern.
    void expect_thread_state_intact(std::uint32_t sp) {
        for (const RegisterValue& r : pattern) {
            EXPECT_EQ(machine.core_register(r.reg), r.value)
                << "register " << static_cast<int>(r.reg);
        }
        EXPECT_EQ(machine.core_register(CoreRegister::sp), sp);
        EXPECT_EQ(machine.core_register(CoreRegister::pc), address_of(machine, "idle_loop"));
        const std::uint32_t xpsr = machine.core_register(CoreRegister::xpsr);
        // The mask covers bits 31 to 27. The handler changes the flags, so finding all five set
        // shows that xPSR came back from the stacked frame.
        EXPECT_EQ(xpsr & 0xF8000000, 0xF8000000u) << "N, Z, C, V and Q restored";
        EXPECT_EQ(xpsr & 0x1FF, 0u) << "thread mode";
        // VECTACTIVE is the low nine bits of ICSR; this byte holds the lower eight, enough for
        // numbers up to 255.
        EXPECT_EQ(machine.read_memory(icsr, 1).at(0), 0u) << "VECTACTIVE 0 again";
    }

    std::uint32_t handler_count() { return word_at(machine, "handler_count"); }
    // The log holds one byte per handler entry, in order of entry, not of return: when handlers
    // nest, the preempted one comes first.
    std::uint8_t logged_vector(unsigned entry) {
        return machine.read_memory(address_of(machine, "vector_log") + entry, 1).at(0);
    }
    std::uint8_t logged_primask(unsigned entry) {
        return machine.read_memory(address_of(machine, "primask_log") + entry, 1).at(0);
    }

    Machine machine;
};

class EachException : public Exceptions, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EachException, RunsTheHandlerAndReturnsWithRegistersIntact) {
    const unsigned number = GetParam();
    const std::uint32_t sp = machine.core_register(CoreRegister::sp);
    // The core already idles when the run starts, so run_until_idle has to carry time on to the
    // scheduled exception instead of returning at once.
    machine.inject_exception(number, machine.now() + microseconds(10));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);

    EXPECT_EQ(handler_count(), 1u);
    EXPECT_EQ(logged_vector(0), number) << "ICSR VECTACTIVE in the handler";
    EXPECT_EQ(logged_primask(0), 0u);
    expect_thread_state_intact(sp);
}

// 16 is the first external interrupt, and 255 is the highest number that inject_exception accepts
// here.
INSTANTIATE_TEST_SUITE_P(NmiHardFaultSvcallSystickAndIrqs, EachException,
                         ::testing::Values(2u, 3u, 11u, 15u, 16u, 255u));

constexpr std::uint32_t ccr = 0xE000ED14, ccr_stkalign = 1u << 9;

struct Alignment {
    std::uint32_t sp;
    std::uint32_t frame; // where the 8-word frame goes
    bool padded;         // xPSR bit 9 in the frame
    bool stkalign = true;
};

class StackAlignment : public Exceptions, public ::testing::WithParamInterface<Alignment> {};

TEST_P(StackAlignment, FollowsStkalignAndSpComesBack) {
    const Alignment& a = GetParam();
    EXPECT_EQ(machine.read_word(ccr), ccr_stkalign) << "CCR at reset: STKALIGN set";
    if (!a.stkalign) {
        machine.preset_register(ccr, 4, 0);
        EXPECT_EQ(machine.read_word(ccr), 0u) << "STKALIGN reads back as written";
    }
    machine.set_core_register(CoreRegister::sp, a.sp);
    machine.inject_exception(16, machine.now() + microseconds(1));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    ASSERT_EQ(handler_count(), 1u);

    const std::uint32_t idle_loop = address_of(machine, "idle_loop");
    EXPECT_EQ(machine.read_word(a.frame + 0), 0x10000000u) << "r0";
    EXPECT_EQ(machine.read_word(a.frame + 16), 0xCCCCCCCCu) << "r12";
    EXPECT_EQ(machine.read_word(a.frame + 20), 0xEEEEEEEEu) << "lr";
    EXPECT_EQ(machine.read_word(a.frame + 24), idle_loop) << "return address";
    const std::uint32_t stacked_xpsr = machine.read_word(a.frame + 28);
    EXPECT_EQ((stacked_xpsr >> 9) & 1, a.padded ? 1u : 0u);
    EXPECT_EQ(stacked_xpsr & 0x01000000, 0x01000000u) << "Thumb bit";
    expect_thread_state_intact(a.sp);
}

INSTANTIATE_TEST_SUITE_P(AlignedAndNot, StackAlignment,
                         ::testing::Values(Alignment{0x2000FF00, 0x2000FEE0, false},
                                           Alignment{0x2000FF04, 0x2000FEE0, true},
                                           // 4-byte alignment: no padding word
                                           Alignment{0x2000FF04, 0x2000FEE4, false, false},
                                           Alignment{0x2000FF00, 0x2000FEE0, false, false}));

TEST_F(Exceptions, PrimaskKeepsAnInterruptPendingUntilItClears) {
    machine.set_core_register(CoreRegister::primask, 1);
    machine.inject_exception(16, machine.now() + microseconds(5));
    // The limit of 50 microseconds lies well past the injection at 5, so the exception is already
    // pending and held back by PRIMASK when the count is read.
    EXPECT_EQ(machine.run_for(microseconds(50)).reason, StopReason::time_limit);
    EXPECT_EQ(handler_count(), 0u);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle)
        << "a masked exception does not keep the core from idling";
    EXPECT_EQ(handler_count(), 0u);

    // Nothing is injected again: the handler runs once from the pending state kept since the first
    // injection.
    machine.set_core_register(CoreRegister::primask, 0);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(handler_count(), 1u);
    EXPECT_EQ(logged_vector(0), 16u);
}

// PRIMASK raises the execution priority to 0. NMI and HardFault have the fixed priorities -2 and
// -1, so they still get through.
class NotMasked : public Exceptions, public ::testing::WithParamInterface<unsigned> {};

TEST_P(NotMasked, ByPrimask) {
    machine.set_core_register(CoreRegister::primask, 1);
    machine.inject_exception(GetParam(), machine.now() + microseconds(5));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(handler_count(), 1u);
    EXPECT_EQ(logged_vector(0), GetParam());
    EXPECT_EQ(logged_primask(0), 1u) << "the handler runs with PRIMASK as it was";
    EXPECT_EQ(machine.core_register(CoreRegister::primask), 1u);
}

INSTANTIATE_TEST_SUITE_P(NmiAndHardFault, NotMasked, ::testing::Values(2u, 3u));

TEST_F(Exceptions, NmiPreemptsARunningHandlerAndBothReturn) {
    const std::uint32_t sp = machine.core_register(CoreRegister::sp);
    set_word(machine, "handler_delay", 2000); // some hundred microseconds in the handler
    machine.inject_exception(16, machine.now() + microseconds(10));
    // The handler's delay must outlast the 10 microseconds between the injections. If the first
    // handler had finished by then, the log would read 16, 2 without any preemption.
    machine.inject_exception(2, machine.now() + microseconds(20));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(handler_count(), 2u);
    EXPECT_EQ(logged_vector(0), 16u);
    EXPECT_EQ(logged_vector(1), 2u) << "entered while the IRQ's handler ran";
    expect_thread_state_intact(sp);
}

TEST_F(Exceptions, EqualPrioritiesDoNotPreemptAndTheLowerNumberGoesFirst) {
    set_word(machine, "handler_delay", 2000);
    machine.inject_exception(20, machine.now() + microseconds(10));
    // Injected after 20 but for the same moment, so running first can only come from its lower
    // number.
    machine.inject_exception(17, machine.now() + microseconds(10));
    // When 17 returns, 18 and 20 are both pending. 18 goes first although 20 has waited longer.
    machine.inject_exception(18, machine.now() + microseconds(20)); // while 17 runs
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    ASSERT_EQ(handler_count(), 3u);
    EXPECT_EQ(logged_vector(0), 17u);
    EXPECT_EQ(logged_vector(1), 18u);
    EXPECT_EQ(logged_vector(2), 20u);
}

TEST_F(Exceptions, TimeJumpsWhileTheCoreIdles) {
    const std::uint64_t before = machine.instructions();
    const k60sim::Picoseconds at = machine.now() + k60sim::milliseconds(300);
    machine.inject_exception(15, at);
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(handler_count(), 1u);
    EXPECT_GE(machine.now(), at);
    // Even one instruction per microsecond would make 300,000 over the wait; the bound leaves room
    // only for the handler and its return to the idle loop.
    EXPECT_LT(machine.instructions() - before, 100u) << "no instruction ran while waiting";
}

TEST_F(Exceptions, HandlerAccessesAreLoggedWithPcAndPrimask) {
    // Recording starts after SetUp has run the thread code, so the log holds just the handler's
    // single read of ICSR. The NMI is used because it enters with PRIMASK set, which the log entry
    // must show.
    machine.record_register_accesses(true);
    machine.set_core_register(CoreRegister::primask, 1);
    machine.inject_exception(2, machine.now() + microseconds(1));
    machine.run_until_idle();
    const auto& accesses = machine.register_accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_FALSE(accesses[0].write);
    EXPECT_EQ(accesses[0].width, 1u);
    EXPECT_EQ(accesses[0].address, icsr);
    EXPECT_EQ(accesses[0].value, 2u);
    EXPECT_TRUE(accesses[0].primask);
    EXPECT_EQ(machine.function_at(accesses[0].pc), "exception_handler");
}

TEST_F(Exceptions, InjectingAnOutOfRangeNumberIsAnError) {
    // These are the neighbours of the accepted range: 2 and 255 are injected successfully in
    // EachException.
    for (unsigned number : {0u, 1u, 256u}) {
        EXPECT_THROW(machine.inject_exception(number, 0), k60sim::Error) << number;
    }
}

} // namespace
} // namespace sim_core_test
