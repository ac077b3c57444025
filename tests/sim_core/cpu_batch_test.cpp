// The core's registers in one call into Unicorn: Cpu::regs and Cpu::set_regs
// give what reg() and set_reg() give one by one, in each mode the privilege
// rules tell apart (thread mode privileged and not, handler mode), also when a
// write in the batch changes the mode for the writes after it.
#include "core/cpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using k60sim::CoreRegister;
using k60sim::core::Cpu;

constexpr std::array every_register{
    CoreRegister::r0,      CoreRegister::r1,      CoreRegister::r2,       CoreRegister::r3,
    CoreRegister::r4,      CoreRegister::r5,      CoreRegister::r6,       CoreRegister::r7,
    CoreRegister::r8,      CoreRegister::r9,      CoreRegister::r10,      CoreRegister::r11,
    CoreRegister::r12,     CoreRegister::sp,      CoreRegister::lr,       CoreRegister::pc,
    CoreRegister::xpsr,    CoreRegister::primask, CoreRegister::msp,      CoreRegister::psp,
    CoreRegister::control, CoreRegister::basepri, CoreRegister::faultmask};

constexpr std::uint32_t npriv = 1u << 0;
constexpr std::uint32_t spsel = 1u << 1;
constexpr std::uint32_t thumb = 1u << 24;

enum class Start { privileged_thread, unprivileged_thread, process_stack_thread, handler };

// A core with distinct stack pointers and masks, in the mode `start` names.
void prepare(Cpu& cpu, Start start) {
    cpu.set_reg(CoreRegister::msp, 0x20008000);
    cpu.set_reg(CoreRegister::psp, 0x20004000);
    cpu.set_reg(CoreRegister::basepri, 0x20);
    cpu.set_reg(CoreRegister::r12, 0x1234);
    switch (start) {
    case Start::privileged_thread:
        break;
    case Start::unprivileged_thread:
        cpu.set_reg(CoreRegister::control, npriv | spsel);
        break;
    case Start::process_stack_thread:
        cpu.set_reg(CoreRegister::control, spsel);
        break;
    case Start::handler:
        cpu.set_reg(CoreRegister::xpsr, thumb | 15);
        break;
    }
}

std::vector<std::uint32_t> every_value(const Cpu& cpu) {
    std::vector<std::uint32_t> values;
    for (const CoreRegister reg : every_register) {
        values.push_back(cpu.reg(reg));
    }
    return values;
}

struct Writes {
    const char* name;
    Start start;
    std::vector<CoreRegister> registers;
    std::vector<std::uint32_t> values;
    // Written last in the batch as set_pc() writes it (bit 0: EPSR.T).
    std::optional<std::uint32_t> then_pc = std::nullopt;
};

void PrintTo(const Writes& writes, std::ostream* out) {
    *out << writes.name;
}

class CpuBatch : public ::testing::TestWithParam<Writes> {};

TEST_P(CpuBatch, WritesAsOneByOneAndReadsBackTheSame) {
    const Writes& writes = GetParam();
    Cpu batched;
    Cpu one_by_one;
    prepare(batched, writes.start);
    prepare(one_by_one, writes.start);

    std::vector<std::uint32_t> read(every_register.size());
    batched.regs(every_register, read);
    EXPECT_EQ(read, every_value(one_by_one)) << "before the writes";

    if (writes.then_pc) {
        const Cpu::Mode now{batched.reg(CoreRegister::xpsr) & 0x1FF,
                            batched.reg(CoreRegister::control)};
        batched.set_regs(writes.registers, writes.values, now, writes.then_pc);
    } else {
        batched.set_regs(writes.registers, writes.values);
    }
    for (std::size_t i = 0; i < writes.registers.size(); ++i) {
        one_by_one.set_reg(writes.registers[i], writes.values[i]);
    }
    if (writes.then_pc) {
        one_by_one.set_pc(*writes.then_pc);
    }
    batched.regs(every_register, read);
    EXPECT_EQ(read, every_value(one_by_one)) << "after the writes";
    EXPECT_EQ(every_value(batched), every_value(one_by_one));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CpuBatch,
    ::testing::Values(
        Writes{"privileged_masks_and_stacks",
               Start::privileged_thread,
               {CoreRegister::primask, CoreRegister::basepri, CoreRegister::faultmask,
                CoreRegister::msp, CoreRegister::psp, CoreRegister::r0},
               {1, 0x40, 1, 0x20007000, 0x20003000, 5}},
        Writes{"unprivileged_masks_are_ignored",
               Start::unprivileged_thread,
               {CoreRegister::r0, CoreRegister::basepri, CoreRegister::primask, CoreRegister::psp},
               {7, 0x40, 1, 0x20002000}},
        // Exception entry: the frame's SP, XPSR into handler mode, CONTROL, LR.
        Writes{"entry_from_unprivileged_process_stack",
               Start::unprivileged_thread,
               {CoreRegister::sp, CoreRegister::xpsr, CoreRegister::control, CoreRegister::lr},
               {0x20003FE0, thumb | 15, npriv, 0xFFFFFFFD}},
        Writes{"entry_from_process_stack",
               Start::process_stack_thread,
               {CoreRegister::sp, CoreRegister::xpsr, CoreRegister::control, CoreRegister::lr},
               {0x20003FE0, thumb | 14, 0, 0xFFFFFFFD}},
        // Exception return: FAULTMASK, the frame, the stack, CONTROL, XPSR to thread mode.
        Writes{"return_to_unprivileged_process_stack",
               Start::handler,
               {CoreRegister::faultmask, CoreRegister::r0, CoreRegister::r1, CoreRegister::r2,
                CoreRegister::r3, CoreRegister::r12, CoreRegister::lr, CoreRegister::psp,
                CoreRegister::control, CoreRegister::xpsr},
               {0, 1, 2, 3, 4, 12, 0x411, 0x20004020, npriv | spsel, thumb}},
        // After CONTROL.nPRIV and the XPSR write to thread mode, BASEPRI is
        // written unprivileged: ignored.
        Writes{"privilege_dropped_inside_the_batch",
               Start::handler,
               {CoreRegister::control, CoreRegister::xpsr, CoreRegister::basepri},
               {npriv, thumb, 0x80}},
        Writes{"privilege_kept_into_thread_mode",
               Start::handler,
               {CoreRegister::control, CoreRegister::xpsr, CoreRegister::basepri, CoreRegister::pc},
               {0, thumb, 0x80, 0x500}},
        // Entry and return with the PC in the batch: an even vector clears EPSR.T.
        Writes{"entry_to_an_even_vector",
               Start::process_stack_thread,
               {CoreRegister::sp, CoreRegister::xpsr, CoreRegister::control, CoreRegister::lr},
               {0x20003FE0, thumb | 14, 0, 0xFFFFFFFD},
               0x400},
        Writes{"return_with_the_pc",
               Start::handler,
               {CoreRegister::faultmask, CoreRegister::r0, CoreRegister::psp, CoreRegister::control,
                CoreRegister::xpsr},
               {0, 1, 0x20004020, npriv | spsel, thumb},
               0x411},
        Writes{"pc_after_privilege_dropped",
               Start::handler,
               {CoreRegister::control, CoreRegister::xpsr, CoreRegister::basepri},
               {npriv, thumb, 0x80},
               0x601}),
    [](const ::testing::TestParamInfo<Writes>& param) { return std::string(param.param.name); });

} // namespace

namespace {

// The core moved to the plain engine and back keeps every register, in each
// mode, with flags, IT bits and masks set: the two engines hold one core.
class CpuEngines : public ::testing::TestWithParam<Start> {};

TEST_P(CpuEngines, MovingTheCoreKeepsEveryRegister) {
    Cpu cpu;
    prepare(cpu, GetParam());
    for (int r = 0; r <= 12; ++r) {
        cpu.set_reg(static_cast<CoreRegister>(r), 0x1000u + static_cast<std::uint32_t>(r));
    }
    cpu.set_reg(CoreRegister::lr, 0x00000411);
    cpu.set_reg(CoreRegister::primask, 1);
    cpu.set_reg(CoreRegister::faultmask, 1);
    // NZCV, Q and an IT state, with the mode's exception number kept.
    cpu.set_reg(CoreRegister::xpsr,
                (cpu.reg(CoreRegister::xpsr) & 0x1FF) | 0xF8000000u | thumb | 0x00002C00u);
    cpu.set_pc(0x00000501);
    const std::vector<std::uint32_t> before = every_value(cpu);

    cpu.use_plain_engine(true);
    EXPECT_TRUE(cpu.plain_engine_active());
    EXPECT_EQ(every_value(cpu), before) << "on the plain engine";
    cpu.set_reg(CoreRegister::r4, 0x4444);
    cpu.use_plain_engine(false);
    EXPECT_FALSE(cpu.plain_engine_active());
    std::vector<std::uint32_t> expected = before;
    expected[4] = 0x4444;
    EXPECT_EQ(every_value(cpu), expected) << "back on the main engine";
}

INSTANTIATE_TEST_SUITE_P(Modes, CpuEngines,
                         ::testing::Values(Start::privileged_thread, Start::unprivileged_thread,
                                           Start::process_stack_thread, Start::handler));

} // namespace
