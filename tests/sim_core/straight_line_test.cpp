// Straight-line blocks timed whole, without the per-instruction hook: each case
// runs on two machines, the mode on and off, and compares everything the API
// shows; the mode must have been used where it may be, and not where a
// debugger must see every instruction.
#include "core/straight_line.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::microseconds;
using k60sim::StopReason;

constexpr std::uint32_t sram_end = 0x20010000;

struct Board {
    explicit Board(bool blocks) {
        machine.set_straight_line_blocks(blocks);
        machine.record_register_accesses(true);
        machine.load(test_image("straight_line.elf"));
        EXPECT_EQ(machine.run_until_idle().reason, StopReason::idle);
    }
    // Starts `function` with r0, r1 and returns to the idle loop.
    void start(const char* function, std::uint32_t r0, std::uint32_t r1 = 0) {
        machine.set_core_register(CoreRegister::r0, r0);
        machine.set_core_register(CoreRegister::r1, r1);
        machine.set_core_register(CoreRegister::lr, address_of(machine, "idle_loop") | 1);
        machine.set_core_register(CoreRegister::pc, address_of(machine, function));
    }
    Machine machine;
};

class StraightLine : public ::testing::Test {
  protected:
    void expect_identical() {
        const Machine& a = blocks.machine;
        const Machine& b = every.machine;
        EXPECT_EQ(a.now(), b.now());
        EXPECT_EQ(a.instructions(), b.instructions());
        for (const CoreRegister reg :
             {CoreRegister::r0, CoreRegister::r1, CoreRegister::r2, CoreRegister::r3,
              CoreRegister::r4, CoreRegister::r5, CoreRegister::r12, CoreRegister::sp,
              CoreRegister::lr, CoreRegister::pc, CoreRegister::xpsr}) {
            EXPECT_EQ(a.core_register(reg), b.core_register(reg)) << static_cast<int>(reg);
        }
        EXPECT_EQ(word_at(a, "handler_count"), word_at(b, "handler_count"));
        EXPECT_EQ(a.read_memory(address_of(a, "ram_buffer"), 256),
                  b.read_memory(address_of(b, "ram_buffer"), 256));
        EXPECT_EQ(a.read_memory(sram_end - 16, 16), b.read_memory(sram_end - 16, 16));
        const auto& x = a.register_accesses();
        const auto& y = b.register_accesses();
        ASSERT_EQ(x.size(), y.size());
        // The first access that differs, not every one after it.
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i].time != y[i].time || x[i].pc != y[i].pc || x[i].value != y[i].value) {
                ADD_FAILURE() << "access " << i << ": time " << x[i].time << " against "
                              << y[i].time << ", pc " << std::hex << x[i].pc << " against "
                              << y[i].pc << ", value " << x[i].value << " against " << y[i].value;
                break;
            }
        }
        EXPECT_EQ(b.block_timed_instructions(), 0u);
    }

    Board blocks{true};
    Board every{false};
};

// An xorshift loop, and one of bit-field, saturation and multiply
// instructions (whose first halfwords share their top byte with MSR and MRS).
class LongLoops : public StraightLine, public ::testing::WithParamInterface<const char*> {};

TEST_P(LongLoops, RunInBlocksWithTheSameResults) {
    const std::uint32_t a = blocks.machine.call(GetParam(), {200'000});
    const std::uint32_t b = every.machine.call(GetParam(), {200'000});
    EXPECT_EQ(a, b);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 1'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Thumb, LongLoops, ::testing::Values("spin", "spin_fields"));

TEST_F(StraightLine, TheEndOfARunComesAtTheSameInstruction) {
    for (Board* board : {&blocks, &every}) {
        board->start("spin", 10'000'000);
        EXPECT_EQ(board->machine.run_for(microseconds(12'345)).reason, StopReason::time_limit);
    }
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 0u);
}

TEST_F(StraightLine, ExceptionsComeAtTheSameInstructions) {
    for (Board* board : {&blocks, &every}) {
        for (const unsigned at : {3'001u, 7'777u, 9'000u}) {
            board->machine.inject_exception(16, board->machine.now() + microseconds(at));
        }
        board->start("spin", 1'000'000);
        board->machine.run_for(microseconds(20'000));
    }
    EXPECT_EQ(word_at(blocks.machine, "handler_count"), 3u);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 0u);
}

TEST_F(StraightLine, SysTickInterruptsComeAtTheSameInstructions) {
    for (Board* board : {&blocks, &every}) {
        board->start("spin_ticking", 3'000'000, 99'999);
        board->machine.run_for(microseconds(50'000));
    }
    EXPECT_GT(word_at(blocks.machine, "handler_count"), 5u);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 0u);
}

TEST_F(StraightLine, ABreakpointOrASingleStepSeesEveryInstruction) {
    for (Board* board : {&blocks, &every}) {
        board->start("spin", 100'000);
        board->machine.run_for(microseconds(5'000)); // well into block-timed running
        board->machine.add_breakpoint(address_of(board->machine, "spin") + 2);
        EXPECT_EQ(board->machine.run_for(microseconds(5'000)).reason, StopReason::breakpoint);
        board->machine.clear_breakpoints();
        for (int i = 0; i < 100; ++i) {
            const std::uint64_t before = board->machine.instructions();
            ASSERT_EQ(board->machine.step().reason, StopReason::time_limit);
            ASSERT_EQ(board->machine.instructions(), before + 1);
        }
    }
    expect_identical();
}

// A register-offset load may read the chip: each one at its own instruction's
// time and pc, so such a loop is never timed whole.
class RegisterOffsetLoads : public StraightLine,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(RegisterOffsetLoads, ReadTheChipAtTheirOwnInstruction) {
    const std::uint32_t a = blocks.machine.call(GetParam(), {20'000});
    const std::uint32_t b = every.machine.call(GetParam(), {20'000});
    EXPECT_EQ(a, b);
    EXPECT_GE(blocks.machine.register_accesses().size(), 20'000u);
    expect_identical();
    EXPECT_EQ(blocks.machine.block_timed_instructions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Thumb, RegisterOffsetLoads,
                         ::testing::Values("read_ldr", "read_ldr_w", "read_ldrh", "read_ldrh_w",
                                           "read_ldrsh", "read_ldrsh_w", "read_ldrb", "read_ldrb_w",
                                           "read_ldrsb", "read_ldrsb_w"));

// Loads and stores of RAM run in blocks like register arithmetic, and
// exceptions still come at the same instructions.
TEST_F(StraightLine, ALoadAndStoreLoopOverRamRunsInBlocks) {
    for (Board* board : {&blocks, &every}) {
        for (const unsigned at : {2'001u, 4'567u, 8'000u}) {
            board->machine.inject_exception(16, board->machine.now() + microseconds(at));
        }
        board->start("ram_loop", 300'000, address_of(board->machine, "ram_buffer"));
        EXPECT_EQ(board->machine.run_for(microseconds(20'000)).reason, StopReason::time_limit);
    }
    EXPECT_EQ(word_at(blocks.machine, "handler_count"), 3u);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 100'000u);
    const std::uint32_t a =
        blocks.machine.call("ram_loop", {1'000'000, address_of(blocks.machine, "ram_buffer")});
    const std::uint32_t b =
        every.machine.call("ram_loop", {1'000'000, address_of(every.machine, "ram_buffer")});
    EXPECT_EQ(a, b);
    expect_identical();
}

// A loop of one load or store, which reaches RAM for long enough to run in
// blocks, then the chip, flash or an unaligned address: the access, taken back
// from its block, happens at its own instruction's time and pc, or faults there.
struct MovingAccess {
    const char* function;
    std::uint32_t target; // where the access goes in the last passes
};

class MovingAccesses : public StraightLine, public ::testing::WithParamInterface<MovingAccess> {};

TEST_P(MovingAccesses, HappenAtTheirOwnInstructionInTheMiddleOfABlock) {
    k60sim::RunResult results[2];
    int side = 0;
    for (Board* board : {&blocks, &every}) {
        const std::uint32_t buffer = address_of(board->machine, "ram_buffer");
        board->start(GetParam().function, 20'000, buffer);
        const std::uint32_t target = GetParam().target == 2 ? buffer + 2 : GetParam().target;
        board->machine.set_core_register(CoreRegister::r2, target - buffer);
        results[side++] = board->machine.run_for(microseconds(30'000));
    }
    EXPECT_EQ(results[0].reason, results[1].reason);
    EXPECT_EQ(results[0].message, results[1].message);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 10'000u);
    EXPECT_TRUE(!blocks.machine.register_accesses().empty() ||
                results[0].reason != StopReason::time_limit);
}

INSTANTIATE_TEST_SUITE_P(Thumb, MovingAccesses,
                         ::testing::Values(MovingAccess{"read_moving", 0x40048024}, // SIM_SDID
                                           MovingAccess{"read_moving_first", 0x40048024},
                                           MovingAccess{"read_moving", 0xE000ED04},  // ICSR
                                           MovingAccess{"write_moving", 0xE000E014}, // SysTick RVR
                                           MovingAccess{"write_moving_first", 0xE000E014},
                                           MovingAccess{"write_moving",
                                                        0x00000100}, // flash: a bus fault
                                           MovingAccess{"read_moving", 0x60000000}, // nothing there
                                           MovingAccess{"pair_moving", 2},          // unaligned LDM
                                           // Among other loads and stores of its block:
                                           MovingAccess{"read_among", 0x40048024},
                                           MovingAccess{"read_among", 0x60000000},
                                           MovingAccess{"write_among", 0xE000E014},
                                           MovingAccess{"write_among", 0x00000100},
                                           // the third of four stores from one base
                                           // the first to meet the end of SRAM,
                                           MovingAccess{"bytes_moving", 0x2000FFFE},
                                           // an LDM's second word, a store's last half
                                           MovingAccess{"pair_among", 0x2000FFFC},
                                           MovingAccess{"word_among", 0x2000FFFE}));

// Stores that rewrite a function in RAM, run without the code hook, and the
// calls of it see each new version.
TEST_F(StraightLine, CodeRewrittenInRamRunsAsWritten) {
    const std::uint32_t a =
        blocks.machine.call("rewrite_and_call", {20, address_of(blocks.machine, "code_buffer")});
    const std::uint32_t b =
        every.machine.call("rewrite_and_call", {20, address_of(every.machine, "code_buffer")});
    EXPECT_EQ(a, 210u); // 20 + 19 + ... + 1
    EXPECT_EQ(a, b);
    expect_identical();
    EXPECT_GT(blocks.machine.block_timed_instructions(), 100'000u);
}

struct Instruction {
    std::uint16_t first;
    std::uint16_t second;
    bool without_hook;
};

class BlockInstructions : public ::testing::TestWithParam<Instruction> {};

TEST_P(BlockInstructions, AreRegisterArithmeticBranchesAndLiteralLoads) {
    EXPECT_EQ(k60sim::core::runs_without_code_hook(GetParam().first, GetParam().second),
              GetParam().without_hook)
        << std::hex << GetParam().first << " " << GetParam().second;
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, BlockInstructions,
    ::testing::Values(Instruction{0xEA81, 0x3141, true},  // eor.w r1, r1, r1, lsl #13
                      Instruction{0x3801, 0, true},       // subs r0, #1
                      Instruction{0xD1F8, 0, true},       // bne
                      Instruction{0x4A01, 0, true},       // ldr r2, [pc, #4]
                      Instruction{0xF8DF, 0x2004, true},  // ldr.w r2, [pc, #4]
                      Instruction{0x790A, 0, false},      // ldrb r2, [r1, #4]: may be a register
                      Instruction{0x9801, 0, false},      // ldr r0, [sp, #4]
                      Instruction{0xF893, 0x2004, false}, // ldrb.w r2, [r3, #4]
                      Instruction{0x588B, 0, false},      // ldr r3, [r1, r2]
                      Instruction{0x5A8B, 0, false},      // ldrh r3, [r1, r2]
                      Instruction{0x5E8B, 0, false},      // ldrsh r3, [r1, r2]
                      Instruction{0x5C8B, 0, false},      // ldrb r3, [r1, r2]
                      Instruction{0x568B, 0, false},      // ldrsb r3, [r1, r2]
                      Instruction{0xF851, 0x3002, false}, // ldr.w r3, [r1, r2]
                      Instruction{0xF831, 0x3002, false}, // ldrh.w r3, [r1, r2]
                      Instruction{0xF931, 0x3002, false}, // ldrsh.w r3, [r1, r2]
                      Instruction{0xF811, 0x3002, false}, // ldrb.w r3, [r1, r2]
                      Instruction{0xF911, 0x3002, false}, // ldrsb.w r3, [r1, r2]
                      Instruction{0x6018, 0, false},      // str r0, [r3]
                      Instruction{0xBF08, 0, false},      // it eq
                      Instruction{0xBF30, 0, false},      // wfi
                      Instruction{0xB662, 0, false},      // cpsie i
                      Instruction{0xFB90, 0xF0F1, false}, // sdiv
                      Instruction{0xF3EF, 0x8010, false}, // mrs r0, primask
                      Instruction{0xF380, 0x8810, false}, // msr primask, r0
                      Instruction{0xF3BF, 0x8F4F, false}, // dsb sy
                      Instruction{0xF3AF, 0x8003, false}, // wfi.w
                      Instruction{0xF340, 0x0300, true},  // sbfx r3, r0, #0, #1
                      Instruction{0xF3C2, 0x1107, true},  // ubfx r1, r2, #4, #8
                      Instruction{0xF361, 0x200B, true},  // bfi r0, r1, #8, #4
                      Instruction{0xF381, 0x0008, true},  // usat r0, #8, r1
                      Instruction{0xFB01, 0xF002, true},  // mul.w r0, r1, r2
                      Instruction{0xFB01, 0x3002, true},  // mla r0, r1, r2, r3
                      Instruction{0xFBB1, 0xF0F2, false}, // udiv r0, r1, r2
                      Instruction{0x4770, 0, false}       // bx lr
                      ));

} // namespace
} // namespace sim_core_test

namespace sim_core_test {
namespace {

class AccessInstructions : public ::testing::TestWithParam<Instruction> {};

TEST_P(AccessInstructions, AreLoadsAndStoresThatNeverWriteThePcAndRunAgainWhole) {
    EXPECT_EQ(k60sim::core::is_restartable_access(GetParam().first, GetParam().second),
              GetParam().without_hook)
        << std::hex << GetParam().first << " " << GetParam().second;
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, AccessInstructions,
    ::testing::Values(Instruction{0x790A, 0, true},       // ldrb r2, [r1, #4]
                      Instruction{0x588B, 0, true},       // ldr r3, [r1, r2]
                      Instruction{0x6018, 0, true},       // str r0, [r3]
                      Instruction{0x9001, 0, true},       // str r0, [sp, #4]
                      Instruction{0xB430, 0, true},       // push {r4, r5}
                      Instruction{0xBC30, 0, true},       // pop {r4, r5}
                      Instruction{0xBD30, 0, false},      // pop {r4, r5, pc}
                      Instruction{0xC90C, 0, true},       // ldmia r1!, {r2, r3}
                      Instruction{0xF816, 0x4B01, true},  // ldrb.w r4, [r6], #1
                      Instruction{0xF841, 0x3022, true},  // str.w r3, [r1, r2, lsl #2]
                      Instruction{0xF8D1, 0xF004, false}, // ldr.w pc, [r1, #4]
                      Instruction{0xF8DF, 0x2004, false}, // ldr.w r2, [pc, #4]: the literal pool
                      Instruction{0x4A01, 0, false},      // ldr r2, [pc, #4]
                      Instruction{0xE92D, 0x4070, true},  // push.w {r4-r6, lr}
                      Instruction{0xE8BD, 0x8070, false}, // pop.w {r4-r6, pc}
                      Instruction{0xE8BD, 0x0070, true},  // pop.w {r4-r6}
                      Instruction{0xE9D0, 0x2300, false}, // ldrd r2, r3, [r0]
                      Instruction{0xE851, 0x2F00, false}, // ldrex r2, [r1]
                      Instruction{0xE8D1, 0xF002, false}, // tbb [r1, r2]
                      Instruction{0xF893, 0xF004, false}  // pld [r3, #4]
                      ));

} // namespace
} // namespace sim_core_test

namespace sim_core_test {
namespace {

using k60sim::core::BlockAccess;
using k60sim::core::decode_access;
using k60sim::core::no_register;

// What a load or store reaches, as a refusal would tell it.
struct Reach {
    std::uint16_t first;
    std::uint16_t second;
    bool write;
    unsigned element;
    unsigned base;
    int low; // bytes [base + low, base + high), or with an offset register one element
    int high;
    unsigned offset_register;
    bool multiple;
};

class AccessReach : public ::testing::TestWithParam<Reach> {};

TEST_P(AccessReach, IsDecodedFromTheInstruction) {
    const Reach& expected = GetParam();
    const std::optional<BlockAccess> access = decode_access(expected.first, expected.second);
    ASSERT_TRUE(access.has_value()) << std::hex << expected.first << " " << expected.second;
    EXPECT_EQ(access->write, expected.write);
    EXPECT_EQ(access->element, expected.element);
    EXPECT_EQ(access->base, expected.base);
    EXPECT_EQ(access->offset_register, expected.offset_register);
    EXPECT_EQ(access->multiple, expected.multiple);
    if (expected.offset_register == no_register) {
        EXPECT_EQ(access->low, expected.low);
        EXPECT_EQ(access->high, expected.high);
    }
}

constexpr unsigned none = no_register;

INSTANTIATE_TEST_SUITE_P(
    Thumb, AccessReach,
    ::testing::Values(
        Reach{0x790A, 0, false, 1, 1, 4, 5, none, false},         // ldrb r2, [r1, #4]
        Reach{0x588B, 0, false, 4, 1, 0, 4, 2, false},            // ldr r3, [r1, r2]
        Reach{0x8058, 0, true, 2, 3, 2, 4, none, false},          // strh r0, [r3, #2]
        Reach{0x9001, 0, true, 4, 13, 4, 8, none, false},         // str r0, [sp, #4]
        Reach{0xB530, 0, true, 4, 13, -12, 0, none, true},        // push {r4, r5, lr}
        Reach{0xBC30, 0, false, 4, 13, 0, 8, none, true},         // pop {r4, r5}
        Reach{0xC90C, 0, false, 4, 1, 0, 8, none, true},          // ldmia r1!, {r2, r3}
        Reach{0xF816, 0x4B01, false, 1, 6, 0, 1, none, false},    // ldrb.w r4, [r6], #1
        Reach{0xF856, 0x4F04, false, 4, 6, 4, 8, none, false},    // ldr.w r4, [r6, #4]!
        Reach{0xF856, 0x4D04, false, 4, 6, -4, 0, none, false},   // ldr.w r4, [r6, #-4]!
        Reach{0xF836, 0x4C02, false, 2, 6, -2, 0, none, false},   // ldrh.w r4, [r6, #-2]
        Reach{0xF9B6, 0x4006, false, 2, 6, 6, 8, none, false},    // ldrsh.w r4, [r6, #6]
        Reach{0xF8C1, 0x3100, true, 4, 1, 256, 260, none, false}, // str.w r3, [r1, #256]
        Reach{0xF841, 0x3022, true, 4, 1, 0, 4, 2, false},        // str.w r3, [r1, r2, lsl #2]
        Reach{0xE92D, 0x4070, true, 4, 13, -16, 0, none, true},   // push.w {r4-r6, lr}
        Reach{0xE910, 0x000C, false, 4, 0, -8, 0, none, true}     // ldmdb r0, {r2, r3}
        ));

BlockAccess access_of(std::uint16_t first, std::uint16_t second = 0) {
    return *decode_access(first, second);
}

struct Pair {
    BlockAccess a;
    BlockAccess b;
    bool told_apart;
};

class AccessPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(AccessPairs, AreToldApartOnlyWhenNoRegisterValueCouldConfuseThem) {
    EXPECT_EQ(k60sim::core::told_apart(GetParam().a, GetParam().b), GetParam().told_apart);
    EXPECT_EQ(k60sim::core::told_apart(GetParam().b, GetParam().a), GetParam().told_apart);
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, AccessPairs,
    ::testing::Values(
        // a load and a store; loads of a byte and a word from any registers
        Pair{access_of(0x790A), access_of(0x6018), true}, // ldrb r2, [r1, #4]; str r0, [r3]
        Pair{access_of(0x790A), access_of(0x588B), true}, // ldrb; ldr r3, [r1, r2]
        // stores of a byte and a word: a word that crosses is stored byte by byte
        Pair{access_of(0x7018), access_of(0x6008), false}, // strb r0, [r3]; str r0, [r1]
        // from one register, the bytes apart or meeting
        Pair{access_of(0x7018), access_of(0x7058), true},  // strb r0, [r3]; strb r0, [r3, #1]
        Pair{access_of(0x6818), access_of(0x6858), true},  // ldr r0, [r3]; ldr r0, [r3, #4]
        Pair{access_of(0xC90C), access_of(0x684A), false}, // ldmia r1!, {r2, r3}; ldr r2, [r1, #4]
        // the same width from different registers, or by a register offset
        Pair{access_of(0x6818), access_of(0x6808), false},   // ldr r0, [r3]; ldr r0, [r1]
        Pair{access_of(0x588B), access_of(0x680B), false})); // ldr r3, [r1, r2]; ldr r3, [r1]

// The table CRC's loop: ldrb r2, [r5]; ldr.w r2, [r6, r2, lsl #2];
// strb.w r3, [r5], #1, with arithmetic between them.
TEST(BlockShapes, TellWhichOfSeveralAccessesWasRefused) {
    const std::uint16_t code[] = {0x782A, 0x405A, 0xB2D2, 0x3101, 0xF856, 0x2022, 0xF5B1,
                                  0x5F80, 0xEA82, 0x2313, 0xF805, 0x3B01, 0xD1F2};
    constexpr std::uint32_t start = 0x578;
    k60sim::core::BlockShapes shapes;
    const k60sim::core::BlockShape& shape = shapes.shape(start, sizeof code, [&](std::uint32_t at) {
        const std::uint32_t index = (at - start) / 2;
        return index < std::size(code) ? code[index] : std::uint16_t{0};
    });
    ASSERT_TRUE(shape.straight_line);
    ASSERT_EQ(shape.access_count, 3u);

    k60sim::core::CoreRegisters registers{};
    registers[5] = 0x40048000; // the byte pointer reaches the chip,
    registers[6] = 0x1FFF0054; // the table stays in RAM
    registers[2] = 0x1C;
    using Kind = k60sim::core::Refusal::Kind;
    struct Case {
        k60sim::core::Refusal refusal;
        std::uint32_t index;  // of the instruction refused, or none
        std::uint32_t offset; // its address in the block
    };
    for (const Case& c :
         {Case{{Kind::read, 0x40048000, 1}, 0, 0}, Case{{Kind::write, 0x40048000, 1}, 7, 20},
          Case{{Kind::read, 0x1FFF0054 + 4 * 0x1C, 4}, 4, 8},
          Case{{Kind::read, 0x40048001, 1}, ~0u, 0}, Case{{Kind::misaligned, 0, 0}, ~0u, 0}}) {
        const BlockAccess* refused = shape.refused(c.refusal, registers);
        if (c.index == ~0u) {
            EXPECT_EQ(refused, nullptr) << std::hex << c.refusal.address;
        } else {
            ASSERT_NE(refused, nullptr) << std::hex << c.refusal.address;
            EXPECT_EQ(refused->index, c.index);
            EXPECT_EQ(refused->address, start + c.offset);
        }
    }
}

} // namespace
} // namespace sim_core_test
