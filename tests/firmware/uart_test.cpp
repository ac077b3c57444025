// Console UART driver: uart_init's gate, frame and baud settings for each block
// and rate, the bits it keeps, uart_putchar's wait, and out_char's bytes.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace firmware_test {
namespace {

using namespace reg;

struct UartInitCase {
    const char* name;
    std::uint32_t base;
    std::int32_t sysclk_khz, baud;
    std::uint16_t sbr, brfa;
};

const UartInitCase uart_init_cases[] = {
    {"console", CONSOLE, 50000, 115200, 27, 4},
    {"console_9600", CONSOLE, 50000, 9600, 325, 16},
    {"console_57600", CONSOLE, 50000, 57600, 54, 8},
    {"console_19200", CONSOLE, 50000, 19200, 162, 24}, // SBR low byte 0xA2: all 8 bits of BDL
    {"console_48mhz", CONSOLE, 48000, 115200, 26, 1},
    {"console_domain_top", CONSOLE, 67108, 115200, 36, 13},
    {"uart0", UART0, 50000, 115200, 27, 4},
    {"uart1", UART1, 50000, 115200, 27, 4},
    {"uart2", UART2, 50000, 115200, 27, 4},
    {"uart4", UART4, 50000, 115200, 27, 4},
    {"uart5_fallback", UART5, 50000, 9600, 325, 16},
};

class UartInit : public ::testing::TestWithParam<UartInitCase> {};

TEST_P(UartInit, OpensOneGateAndProgramsFrameAndBaudRate) {
    const UartInitCase& param = GetParam();
    Target target;
    target.machine.call("uart_init", {param.base, static_cast<std::uint32_t>(param.sysclk_khz),
                                      static_cast<std::uint32_t>(param.baud)});
    EXPECT_EQ(mismatch(target.machine.register_accesses(),
                       uart_init_script(param.base, param.sbr, param.brfa), target.machine),
              "");
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, UartInit, ::testing::ValuesIn(uart_init_cases), ByRowName());

// Outside the arithmetic domain (a rate of 0 or less, a clock whose products
// overflow) the baud registers keep what they held: no division by zero, no
// overflow; gate, frame and enables are still set.
struct UartInitOutsideDomainCase {
    const char* name;
    std::int32_t sysclk_khz, baud;
};

const UartInitOutsideDomainCase outside_domain_cases[] = {
    {"baud_zero", 50000, 0},
    {"baud_negative", 50000, -115200},
    {"baud_too_high", 50000, 134217728},
    {"sysclk_too_high", 67109, 115200},
    {"sysclk_negative", -1, 115200},
};

class UartInitOutsideDomain : public ::testing::TestWithParam<UartInitOutsideDomainCase> {};

TEST_P(UartInitOutsideDomain, LeavesTheBaudRegistersAsTheyWere) {
    const UartInitOutsideDomainCase& param = GetParam();
    Target target;
    target.machine.call("uart_init", {CONSOLE, static_cast<std::uint32_t>(param.sysclk_khz),
                                      static_cast<std::uint32_t>(param.baud)});
    EXPECT_EQ(
        mismatch(target.machine.register_accesses(),
                 {sets_bits(word, SIM_SCGC4, 0x2000), modifies(byte, CONSOLE + UART_C2, 0xF3, 0x00),
                  writes(byte, CONSOLE + UART_C1, 0x00), sets_bits(byte, CONSOLE + UART_C2, 0x0C)},
                 target.machine),
        "");
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, UartInitOutsideDomain, ::testing::ValuesIn(outside_domain_cases),
                         ByRowName());

// A block that is no UART (free RAM here) takes the last row: UART5's gate. The
// "registers" then show every kept bit and that nothing else was written.
TEST(UartInitGate, TakesUart5sGateForAnyOtherAddressAndKeepsTheOtherBits) {
    Target target;
    constexpr std::uint32_t block = scratch_ram + 0x800;
    target.machine.write_memory(block, std::vector<std::uint8_t>(UART_BLOCK_SIZE, 0xFF));
    target.machine.call("uart_init", {block, 50000, 115200});

    EXPECT_EQ(mismatch(target.machine.register_accesses(), {sets_bits(word, SIM_SCGC1, 0x800)},
                       target.machine),
              "");
    std::vector<std::uint8_t> expected(UART_BLOCK_SIZE, 0xFF);
    expected[UART_BDH] = 0xE0; // bits 7-5 kept, SBR 27 >> 8 = 0
    expected[UART_BDL] = 27;
    expected[UART_C1] = 0x00;
    expected[UART_C2] = 0xFF; // cleared TE and RE, then set again
    expected[UART_C4] = 0xE4; // bits 7-5 kept, fine adjust 4
    EXPECT_EQ(target.machine.read_memory(block, UART_BLOCK_SIZE), expected);
}

struct KeptBitsCase {
    const char* name;
    std::uint8_t bdh, c4, c2;
};

const KeptBitsCase kept_bits_cases[] = {
    {"all_kept_bits_set", 0xE0, 0xE0, 0xF3},
    {"alternating", 0xA0, 0x40, 0x52},
};

class UartInitKeeps : public ::testing::TestWithParam<KeptBitsCase> {};

TEST_P(UartInitKeeps, BdhC4AndC2BitsItDoesNotOwn) {
    const KeptBitsCase& param = GetParam();
    Target target;
    // Open the gate first, as uart_init would, so that the presets reach the block.
    target.machine.call("uart_init", {CONSOLE, 50000, 115200});
    target.machine.preset_register(CONSOLE + UART_BDH, 1, param.bdh);
    target.machine.preset_register(CONSOLE + UART_C4, 1, param.c4);
    target.machine.preset_register(CONSOLE + UART_C2, 1, param.c2);
    target.machine.clear_register_accesses();
    target.machine.call("uart_init", {CONSOLE, 50000, 115200});

    const auto& log = target.machine.register_accesses();
    EXPECT_EQ(mismatch(log, uart_init_script(CONSOLE, 27, 4), target.machine), "");
    const auto written = [&](std::uint32_t address) {
        std::vector<std::uint32_t> values;
        for (const k60sim::RegisterAccess& access : log) {
            if (access.write && access.address == address) {
                values.push_back(access.value);
            }
        }
        return values;
    };
    EXPECT_EQ(written(CONSOLE + UART_BDH), std::vector<std::uint32_t>{param.bdh & 0xE0u});
    EXPECT_EQ(written(CONSOLE + UART_C4), std::vector<std::uint32_t>{(param.c4 & 0xE0u) | 4u});
    EXPECT_EQ(written(CONSOLE + UART_C2),
              (std::vector<std::uint32_t>{param.c2 & 0xF3u, (param.c2 & 0xF3u) | 0x0Cu}));
}

INSTANTIATE_TEST_SUITE_P(Presets, UartInitKeeps, ::testing::ValuesIn(kept_bits_cases), ByRowName());

TEST(UartPutchar, WaitsForTdreThenWritesDataOnce) {
    Target target;
    target.bring_up();
    // The first character goes straight to the shift register, the second waits in
    // D, so the third finds the data register full and must poll.
    target.machine.call("uart_putchar", {CONSOLE, 'a'});
    target.machine.call("uart_putchar", {CONSOLE, 'b'});
    const std::size_t mark = target.machine.register_accesses().size();
    target.machine.call("uart_putchar", {CONSOLE, 'c'});

    const std::vector<k60sim::RegisterAccess> accesses = target.accesses_since(mark);
    EXPECT_EQ(mismatch(accesses, console_script("c"), target.machine), "");
    const auto empty_reads = std::count_if(accesses.begin(), accesses.end(), [](const auto& a) {
        return !a.write && a.address == CONSOLE + UART_S1 && (a.value & 0x80) == 0;
    });
    EXPECT_GT(empty_reads, 0) << "TDRE never read 0: the wait was not exercised";

    target.wait(k60sim::milliseconds(1));
    std::string sent;
    for (const k60sim::UartChar& c : target.machine.uart_chars(3)) {
        sent += static_cast<char>(c.byte);
    }
    EXPECT_EQ(sent, "abc");
}

class OutChar : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(OutChar, SendsTheByteUnchangedOnTheConsole) {
    Target target;
    target.bring_up();
    const std::size_t mark = target.machine.register_accesses().size();
    target.machine.call("out_char", {GetParam()});
    const std::string byte(1, static_cast<char>(GetParam()));
    EXPECT_EQ(mismatch(target.accesses_since(mark), console_script(byte), target.machine), "");
    target.wait(k60sim::milliseconds(1));
    ASSERT_EQ(target.machine.uart_chars(3).size(), 1u);
    EXPECT_EQ(target.machine.uart_chars(3)[0].byte, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Bytes, OutChar, ::testing::Values(0xFF, '\n', 0x80, 'A', 0x00),
                         [](const auto& row) { return "byte_" + std::to_string(row.param); });

} // namespace
} // namespace firmware_test
