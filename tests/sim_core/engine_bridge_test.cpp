// The engine bridge on the bare engine (core::Cpu): each of Unicorn's callbacks
// arrives as the machine event it stands for, with the core's own addresses
// (a chip space's offset plus its base) and widths, Unicorn's exception numbers
// and access types by their meaning, and the switchable hooks only while on.
#include "core/engine_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using k60sim::CoreRegister;
using k60sim::core::ChipSpaces;
using k60sim::core::Cpu;
using k60sim::core::EngineBridge;
using k60sim::core::EngineException;
using k60sim::core::InvalidAccess;
using k60sim::core::Range;

// These four ranges are the template arguments of ChipSpaces in the fixture and also the list the
// chip space test walks, so a range changed here changes what is bridged and what is expected
// together.
constexpr Range peripherals{0x40000000, 0x00100000};
constexpr Range bit_band{0x42000000, 0x02000000};
constexpr Range system_space{0xE000E000, 0x00001000};
constexpr Range debug_space{0xE0000000, 0x00004000};

// Each test program is written here and runs from here; the data test reads 0x800 above it, in the
// same RAM and clear of the few halfwords of code.
constexpr std::uint32_t code = 0x20000000; // SRAM
constexpr std::uint32_t thumb = 1u << 24;

// Thumb instructions.
constexpr std::uint16_t ldr_r1_r0 = 0x6801;    // ldr r1, [r0]
constexpr std::uint16_t str_r1_r0_4 = 0x6041;  // str r1, [r0, #4]
constexpr std::uint16_t ldrh_r2_r0 = 0x8802;   // ldrh r2, [r0]
constexpr std::uint16_t strb_r2_r0_1 = 0x7042; // strb r2, [r0, #1]
constexpr std::uint16_t str_r1_r0 = 0x6001;    // str r1, [r0]
constexpr std::uint16_t movs_r1_2 = 0x2102;    // movs r1, #2
constexpr std::uint16_t svc_1 = 0xDF01;        // svc #1
constexpr std::uint16_t bx_r0 = 0x4700;        // bx r0
constexpr std::uint16_t bkpt = 0xBE00;         // bkpt #0: every program's end

// One chip access as the bridge reported it. Reads are recorded with value 0, so comparing them
// checks address and width only.
struct ChipAccess {
    bool write;
    std::uint32_t address;
    unsigned width;
    std::uint32_t value;
    bool operator==(const ChipAccess&) const = default;
};

// Records every event; a core exception or an invalid access ends the run.
struct Recorder {
    explicit Recorder(Cpu& engine) : cpu(engine) {}

    Cpu& cpu;
    // Given back for each chip read, so a later store shows it reached the core: loaded into r1 it
    // is written as 0x12345678, and from r2 a byte store writes 0x78.
    std::uint32_t read_value = 0x12345678;
    std::vector<std::uint32_t> instructions;
    std::vector<std::uint32_t> blocks;
    std::vector<EngineException> exceptions;
    std::vector<std::uint32_t> exception_numbers;
    std::vector<std::pair<InvalidAccess, std::uint32_t>> invalid;
    std::vector<unsigned> invalid_widths;
    std::vector<std::uint32_t> flash_reads;
    std::vector<std::pair<std::uint32_t, unsigned>> data_accesses;
    std::vector<ChipAccess> chip;

    void before_instruction(std::uint32_t address) { instructions.push_back(address); }
    void block_entry(std::uint32_t address, std::uint32_t) { blocks.push_back(address); }
    // The bkpt that ends each program arrives here too, so this stop is also how a run without any
    // fault comes to its end.
    void core_exception(EngineException exception, std::uint32_t number) {
        exceptions.push_back(exception);
        exception_numbers.push_back(number);
        cpu.stop();
    }
    // Returning false leaves the access refused: nothing has been mapped for it, so the engine has
    // nothing to go on with.
    bool invalid_access(InvalidAccess access, std::uint32_t address, unsigned width) {
        invalid.emplace_back(access, address);
        invalid_widths.push_back(width);
        return false;
    }
    void flash_read(std::uint32_t address) { flash_reads.push_back(address); }
    void data_access(std::uint32_t address, unsigned width) {
        data_accesses.emplace_back(address, width);
    }
    std::uint32_t chip_read(std::uint32_t address, unsigned width) {
        chip.push_back({false, address, width, 0});
        return read_value;
    }
    void chip_write(std::uint32_t address, unsigned width, std::uint32_t value) {
        chip.push_back({true, address, width, value});
    }
};
// Checks at compile time that the recorder offers the events the bridge asks for, so a changed
// signature is reported here and not deep in a template.
static_assert(k60sim::core::EngineEvents<Recorder>);

class EngineBridgeTest : public ::testing::Test {
  protected:
    // The order of these three members matters: the recorder keeps a reference to the core, and
    // the bridge is built from both. Destruction runs the other way, so the bridge goes before the
    // core it is attached to.
    Cpu cpu;
    Recorder events{cpu};
    EngineBridge bridge{cpu, events,
                        ChipSpaces<peripherals, bit_band, system_space, debug_space>{}};

    // Runs `program` from `code` with r0 = `r0`, in thread mode.
    void run(std::vector<std::uint16_t> program, std::uint32_t r0 = 0) {
        // The program is taken by value because the closing bkpt is appended to it.
        program.push_back(bkpt);
        cpu.write(code, {reinterpret_cast<const std::uint8_t*>(program.data()),
                         program.size() * sizeof(std::uint16_t)});
        // Programs follow one another at the same address, so what the engine translated for the
        // previous one must be dropped before this one runs.
        cpu.forget_code(code, 0x1000);
        // An exception number of 0 means thread mode; writing the whole register also clears flags
        // and IT bits left by an earlier run.
        cpu.set_reg(CoreRegister::xpsr, thumb);
        cpu.set_reg(CoreRegister::r0, r0);
        // Bit 0 of the start address selects Thumb state and is not part of the address.
        cpu.run(code | 1);
    }
};

// The word load fills r1, which the store at +4 writes back whole; the halfword load fills r2,
// whose low byte goes out at +1. For the peripherals the four addresses are 0x40000040,
// 0x40000044, 0x40000040 and 0x40000041.
TEST_F(EngineBridgeTest, EachChipSpaceSeesTheCoresAddressesAndWidths) {
    for (const Range& space : {peripherals, bit_band, system_space, debug_space}) {
        events.chip.clear();
        const std::uint32_t at = space.base + 0x40;
        run({ldr_r1_r0, str_r1_r0_4, ldrh_r2_r0, strb_r2_r0_1}, at);
        EXPECT_EQ(events.chip, (std::vector<ChipAccess>{{false, at, 4, 0},
                                                        {true, at + 4, 4, 0x12345678},
                                                        {false, at, 2, 0},
                                                        {true, at + 1, 1, 0x78}}))
            << "space at 0x" << std::hex << space.base;
    }
}

TEST_F(EngineBridgeTest, CoreExceptionsArriveByTheirMeaning) {
    struct Case {
        std::vector<std::uint16_t> program;
        std::uint32_t r0;
        EngineException expected;
    };
    // The empty program runs just the appended bkpt. The last branch sets bit 0 of its target, so
    // the core stays in Thumb state and the event comes from fetching in the peripheral range.
    const Case cases[] = {
        {{svc_1}, 0, EngineException::supervisor_call},
        {{}, 0, EngineException::breakpoint},
        {{bx_r0}, 0xFFFFFFF9, EngineException::exception_exit},
        {{bx_r0}, peripherals.base | 1, EngineException::execute_never_fetch},
    };
    for (const Case& c : cases) {
        events.exceptions.clear();
        run(c.program, c.r0);
        ASSERT_EQ(events.exceptions.size(), 1u) << "r0 0x" << std::hex << c.r0;
        EXPECT_EQ(events.exceptions[0], c.expected)
            << "engine number " << events.exception_numbers[0];
    }
}

TEST_F(EngineBridgeTest, InvalidAccessesArriveByKindWithAddressAndWidth) {
    struct Case {
        std::uint16_t instruction;
        std::uint32_t r0;
        InvalidAccess expected;
        std::uint32_t address;
    };
    // Address 0x100 is mapped but read-only, so a store there is told apart from one to unmapped
    // 0x60000000. The fetch is reported without the Thumb bit: a branch to 0x60000001 gives
    // 0x60000000.
    const Case cases[] = {
        {ldr_r1_r0, 0x60000000, InvalidAccess::read, 0x60000000},
        {str_r1_r0, 0x60000000, InvalidAccess::write, 0x60000000},
        {str_r1_r0, 0x00000100, InvalidAccess::write_to_read_only, 0x00000100},
        {bx_r0, 0x60000001, InvalidAccess::fetch, 0x60000000},
    };
    for (const Case& c : cases) {
        events.invalid.clear();
        events.invalid_widths.clear();
        run({c.instruction}, c.r0);
        ASSERT_FALSE(events.invalid.empty()) << "r0 0x" << std::hex << c.r0;
        EXPECT_EQ(events.invalid[0], std::make_pair(c.expected, c.address));
        // The width is compared for loads and stores only, which are all words here; a fetch has
        // no width fixed by the instruction.
        if (c.instruction != bx_r0) {
            EXPECT_EQ(events.invalid_widths[0], 4u);
        }
    }
}

TEST_F(EngineBridgeTest, TheInstructionHookRunsOnlyWhileOnAndBlocksAlways) {
    run({movs_r1_2});
    // The two addresses are the movs and the bkpt after it; both lie in one block, which gives a
    // single block entry.
    EXPECT_EQ(events.instructions, (std::vector<std::uint32_t>{code, code + 2}));
    EXPECT_EQ(events.blocks, (std::vector<std::uint32_t>{code}));

    events.instructions.clear();
    events.blocks.clear();
    bridge.set_instruction_hook(false);
    run({movs_r1_2});
    EXPECT_TRUE(events.instructions.empty());
    EXPECT_EQ(events.blocks, (std::vector<std::uint32_t>{code}));
    EXPECT_EQ(cpu.reg(CoreRegister::r1), 2u) << "the code ran";

    bridge.set_instruction_hook(true);
    run({movs_r1_2});
    EXPECT_EQ(events.instructions, (std::vector<std::uint32_t>{code, code + 2}));
}

TEST_F(EngineBridgeTest, FlashReadsAndDataAccessesOnlyWhileWatched) {
    const std::uint32_t in_sram = code + 0x800;
    run({ldr_r1_r0}, 0x100);
    EXPECT_TRUE(events.flash_reads.empty());
    bridge.set_flash_read_hook(true);
    run({ldr_r1_r0}, 0x100);
    // With the flash hook on, a load from SRAM must add nothing, so the list still holds just the
    // 0x100 of the run before.
    run({ldr_r1_r0}, in_sram);
    EXPECT_EQ(events.flash_reads, (std::vector<std::uint32_t>{0x100}));
    bridge.set_flash_read_hook(false);
    run({ldr_r1_r0}, 0x100);
    EXPECT_EQ(events.flash_reads, (std::vector<std::uint32_t>{0x100}));
    // Four loads have run by now without the data access hook, so an empty list shows that it
    // starts switched off and that the flash hook does not feed it.
    EXPECT_TRUE(events.data_accesses.empty());

    bridge.set_data_access_hook(true);
    run({ldr_r1_r0, str_r1_r0_4}, in_sram);
    EXPECT_EQ(events.data_accesses,
              (std::vector<std::pair<std::uint32_t, unsigned>>{{in_sram, 4}, {in_sram + 4, 4}}));

    events.data_accesses.clear();
    bridge.set_data_access_hook(false);
    run({ldr_r1_r0}, in_sram);
    EXPECT_TRUE(events.data_accesses.empty());
}

} // namespace
