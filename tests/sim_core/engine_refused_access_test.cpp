// What Unicorn 2.0.1 does with an access where nothing is mapped and with a
// stop from the block hook, on the bare engine (core::Cpu), as blocks run
// without the code hook build on it (core/straight_line.hpp): the access is
// refused before it happens, with the instructions before it in the block
// done and nothing of it done, and the run goes on from it once something is
// mapped there; with no code hook, a stop from the block hook keeps the whole
// block from running. A change of any of these breaks the exactness of those
// blocks, and shows here first.
#include "core/cpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

using k60sim::CoreRegister;
using k60sim::core::Cpu;

constexpr std::uint32_t code = 0x1000;
constexpr std::uint32_t thumb = 1u << 24;
constexpr std::uint32_t nothing_mapped = 0x40000000;
constexpr std::uint32_t ram = 0x1FFF0100;

void load(Cpu& cpu, std::initializer_list<std::uint16_t> program) {
    cpu.write(code, {reinterpret_cast<const std::uint8_t*>(program.begin()), 2 * program.size()});
    cpu.set_reg(CoreRegister::xpsr, thumb);
}

// movs r1, #1; adds r1, #1; ldr r2, [r0], #4; adds r1, #1; str r1, [r0, #8]; b .
constexpr std::uint32_t load_at = code + 4;
constexpr std::uint32_t end = code + 12;

TEST(EngineRefusedAccess, StopsBeforeTheAccessAndGoesOnFromItOnceMapped) {
    Cpu cpu;
    load(cpu, {0x2101, 0x3101, 0xF850, 0x2B04, 0x3101, 0x6081, 0xE7FE});
    cpu.set_reg(CoreRegister::r0, nothing_mapped);
    cpu.set_reg(CoreRegister::r2, 0x55);
    EXPECT_EQ(uc_emu_start(cpu.engine(), code | 1, end, 0, 0), UC_ERR_READ_UNMAPPED);
    EXPECT_EQ(cpu.reg(CoreRegister::r1), 2u) << "the instructions before it ran";
    EXPECT_EQ(cpu.reg(CoreRegister::r0), nothing_mapped) << "no write-back";
    EXPECT_EQ(cpu.reg(CoreRegister::r2), 0x55u) << "nothing loaded";

    struct Seen {
        std::uint32_t written = 0;
    } seen;
    const auto read = [](uc_engine*, std::uint64_t, unsigned, void*) -> std::uint64_t {
        return 0x77;
    };
    const auto write = [](uc_engine*, std::uint64_t, unsigned, std::uint64_t value, void* user) {
        static_cast<Seen*>(user)->written = static_cast<std::uint32_t>(value);
    };
    ASSERT_EQ(uc_mmio_map(cpu.engine(), nothing_mapped, 0x1000, read, nullptr, write, &seen),
              UC_ERR_OK);
    EXPECT_EQ(uc_emu_start(cpu.engine(), load_at | 1, end, 0, 0), UC_ERR_OK);
    EXPECT_EQ(cpu.reg(CoreRegister::r2), 0x77u);
    EXPECT_EQ(cpu.reg(CoreRegister::r0), nothing_mapped + 4);
    EXPECT_EQ(cpu.reg(CoreRegister::r1), 3u);
    EXPECT_EQ(seen.written, 3u);
}

// adds r3, #1; b next | next: str r3, [r1]; subs r0, #1; bne back; b .
struct BlockStop {
    Cpu cpu;
    unsigned blocks = 0;
    unsigned stop_at = 0;

    BlockStop() {
        load(cpu, {0x3301, 0xE7FF, 0x600B, 0x3801, 0xD1FA, 0xE7FE});
        uc_hook hook = 0;
        uc_hook_add(cpu.engine(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1,
                    0);
    }
    static void on_block(uc_engine* engine, std::uint64_t, std::uint32_t, void* user) {
        auto& probe = *static_cast<BlockStop*>(user);
        if (++probe.blocks == probe.stop_at) {
            uc_emu_stop(engine);
        }
    }
};

TEST(EngineRefusedAccess, AStopFromTheBlockHookKeepsTheBlockFromRunning) {
    // The 4th block is the second pass's store: the first pass's store stays.
    BlockStop probe;
    probe.stop_at = 4;
    probe.cpu.set_reg(CoreRegister::r0, 3);
    probe.cpu.set_reg(CoreRegister::r1, ram);
    probe.cpu.set_reg(CoreRegister::r3, 0);
    EXPECT_EQ(probe.cpu.run(code | 1), UC_ERR_OK);
    std::uint32_t stored = 0;
    ASSERT_TRUE(probe.cpu.read_word(ram, stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(probe.cpu.reg(CoreRegister::r3), 2u);
    EXPECT_EQ(probe.cpu.reg(CoreRegister::r0), 2u) << "the stopped block's subs did not run";
}

} // namespace
