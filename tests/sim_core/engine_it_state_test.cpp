// What Unicorn 2.0.1 does with IT blocks, on the bare engine (core::Cpu), as
// core/it_block.hpp builds on it: the code hook sees no instruction whose
// condition fails and no IT bits; a stop from the hook takes effect at once at
// the IT instruction but only after the block inside one; IT bits written
// before a run are honoured. A change of any of these breaks the machine's IT
// tracking, and shows here first.
#include "core/cpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using k60sim::CoreRegister;
using k60sim::core::Cpu;

// movs r0, #1; cmp r0, #1; ite eq; addeq r1, #1; addne r2, #1; adds r3, #1; nop
constexpr std::uint32_t code = 0x1000;
constexpr std::uint32_t it_instruction = code + 4;
constexpr std::uint32_t then_add = code + 6;
constexpr std::uint32_t else_add = code + 8;
constexpr std::uint32_t after_block = code + 10;
constexpr std::uint32_t end = code + 12;
constexpr std::uint32_t z_flag = 1u << 30;
constexpr std::uint32_t thumb = 1u << 24;
constexpr std::uint32_t it_bits = 0x0600FC00;

struct Probe {
    Cpu cpu;
    std::uint32_t stop_at = end;
    std::vector<std::uint32_t> seen;
    std::vector<std::uint32_t> it_bits_seen;

    Probe() {
        const std::uint16_t program[] = {0x2001, 0x2801, 0xBF0C, 0x3101, 0x3201, 0x3301, 0xBF00};
        cpu.write(code, {reinterpret_cast<const std::uint8_t*>(program), sizeof program});
        cpu.set_reg(CoreRegister::xpsr, thumb);
        uc_hook hook = 0;
        uc_hook_add(cpu.engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1,
                    0);
    }
    static void on_code(uc_engine* engine, std::uint64_t address, std::uint32_t, void* user) {
        Probe& probe = *static_cast<Probe*>(user);
        const auto pc = static_cast<std::uint32_t>(address);
        probe.seen.push_back(pc);
        probe.it_bits_seen.push_back(probe.cpu.reg(CoreRegister::xpsr) & it_bits);
        if (pc == probe.stop_at || pc == end) {
            uc_emu_stop(engine);
        }
    }
};

TEST(EngineItState, TheCodeHookSeesNoFailingInstructionAndNoItBits) {
    Probe probe;
    ASSERT_EQ(probe.cpu.run(code | 1), UC_ERR_OK);
    EXPECT_EQ(probe.seen, (std::vector<std::uint32_t>{code, code + 2, it_instruction, then_add,
                                                      after_block, end}));
    EXPECT_EQ(probe.it_bits_seen[3], 0u) << "IT bits as the hook reads them inside the block";
    EXPECT_EQ(probe.cpu.reg(CoreRegister::r1), 1u);
    EXPECT_EQ(probe.cpu.reg(CoreRegister::r2), 0u);
}

TEST(EngineItState, AStopFromTheHookTakesEffectAtTheItInstructionButInsideABlockOnlyAfterIt) {
    Probe at_it;
    at_it.stop_at = it_instruction;
    at_it.cpu.run(code | 1);
    EXPECT_EQ(at_it.cpu.pc(), it_instruction);
    EXPECT_EQ(at_it.cpu.reg(CoreRegister::r1), 0u);

    Probe inside;
    inside.stop_at = then_add;
    inside.cpu.run(code | 1);
    EXPECT_EQ(inside.cpu.pc(), after_block) << "the stop waited for the block's end";
    EXPECT_EQ(inside.cpu.reg(CoreRegister::r1), 1u) << "the instruction ran all the same";
}

TEST(EngineItState, ItBitsWrittenBeforeARunAreHonoured) {
    for (const bool z : {true, false}) {
        Probe probe;
        // ITE EQ's second instruction: ITSTATE 0x18, IT[7:2] in bits 15:10.
        probe.cpu.set_reg(CoreRegister::xpsr, thumb | (z ? z_flag : 0) | 0x1800);
        probe.cpu.run(else_add | 1);
        EXPECT_EQ(probe.cpu.reg(CoreRegister::r2), z ? 0u : 1u) << "addne under Z = " << z;
        EXPECT_EQ(probe.cpu.reg(CoreRegister::r3), 1u) << "after the block, unconditional";
    }
}

} // namespace
