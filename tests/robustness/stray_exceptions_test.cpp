// Stray exceptions on the delivered image: every vector the core can raise,
// taken while main idles, prints exactly its line and returns to the idle loop;
// one taken in the middle of a printf leaves the interrupted text intact.
#include <k60sim/machine.hpp>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using k60sim::CoreRegister;
using k60sim::Machine;
using k60sim::microseconds;
using k60sim::Picoseconds;
using k60sim::StopReason;

// Long enough for the last character of a line to leave the UART.
constexpr Picoseconds drain = microseconds(200);

std::string line_for(unsigned vector) {
    return "\r\n****default_isr entered on vector " + std::to_string(vector) + "*****\r\r\n\r\n";
}

std::string console_of(const Machine& machine) {
    const auto bytes = machine.console();
    return {bytes.begin(), bytes.end()};
}

// Every core register an exception's entry and return could disturb.
std::array<std::uint32_t, 18> core_state(const Machine& machine) {
    constexpr std::array registers{CoreRegister::r0,  CoreRegister::r1,   CoreRegister::r2,
                                   CoreRegister::r3,  CoreRegister::r4,   CoreRegister::r5,
                                   CoreRegister::r6,  CoreRegister::r7,   CoreRegister::r8,
                                   CoreRegister::r9,  CoreRegister::r10,  CoreRegister::r11,
                                   CoreRegister::r12, CoreRegister::sp,   CoreRegister::lr,
                                   CoreRegister::pc,  CoreRegister::xpsr, CoreRegister::primask};
    std::array<std::uint32_t, 18> state{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        state[i] = machine.core_register(registers[i]);
    }
    return state;
}

// The formatting engine and the console driver: only a printf call is there.
bool inside_printf(const std::string& function) {
    return function == "printf" || function.find("printk") != std::string::npos ||
           function == "out_char" || function == "uart_putchar";
}

void boot(Machine& machine) {
    machine.load(ORVANE_FLASH_ELF);
    const auto result = machine.run_until_idle();
    ASSERT_EQ(result.reason, StopReason::idle) << result.message;
    machine.run_for(drain);
}

TEST(StrayExceptions, EveryVectorWhileMainIdlesPrintsItsLineAndResumesTheIdleLoop) {
    Machine machine;
    boot(machine);
    ASSERT_EQ(machine.function_at(machine.core_register(CoreRegister::pc)), "main");
    const auto idle_state = core_state(machine);
    std::string expected = console_of(machine);
    unsigned taken = 0;
    for (unsigned vector = 2; vector <= 255; ++vector) {
        machine.inject_exception(vector, machine.now() + microseconds(10));
        const auto result = machine.run_until_idle();
        ASSERT_EQ(result.reason, StopReason::idle) << "vector " << vector << ": " << result.message;
        machine.run_for(drain);
        expected += line_for(vector);
        ASSERT_EQ(console_of(machine), expected) << "vector " << vector;
        ASSERT_EQ(core_state(machine), idle_state) << "vector " << vector;
        ++taken;
    }
    EXPECT_EQ(taken, 254u);
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();
}

struct InsidePrintf {
    const char* name;
    // The exception is taken when the console character at `offset` from the
    // first `anchor` of the boot's text starts on the line.
    const char* anchor;
    std::size_t offset;
    unsigned vector;
};

const InsidePrintf inside_printf_cases[] = {
    {"first_banner_character", "\r\n\r\n", 0, 2},
    {"reset_cause_line", "Power-on Reset", 8, 3},
    {"revision_number", "rev 1", 4, 15},
    {"greeting", "Hello World!!", 6, 16},
    {"greeting_last_line_feed", "Hello World!!\r\n", 13, 255},
};

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& test) {
    return test.param.name;
}

void PrintTo(const InsidePrintf& c, std::ostream* os) {
    *os << c.name;
}

class ExceptionInsidePrintf : public ::testing::TestWithParam<InsidePrintf> {};

TEST_P(ExceptionInsidePrintf, ItsLineAppearsWholeAndTheTextGoesOnIntact) {
    const InsidePrintf& c = GetParam();
    Machine reference;
    boot(reference);
    const std::string console = console_of(reference);
    const auto& chars = reference.uart_chars(3);
    ASSERT_EQ(chars.size(), console.size());
    const auto anchor = console.find(c.anchor);
    ASSERT_NE(anchor, std::string::npos) << c.anchor;
    const std::size_t index = anchor + c.offset;
    ASSERT_LT(index + 1, chars.size()) << "the moment must leave text to interrupt";

    Machine machine;
    machine.load(ORVANE_FLASH_ELF);
    machine.run_for(chars[index].start);
    const std::string function = machine.function_at(machine.core_register(CoreRegister::pc));
    ASSERT_TRUE(inside_printf(function)) << c.name << ": the core is in " << function;
    machine.inject_exception(c.vector, machine.now());
    const auto result = machine.run_until_idle();
    ASSERT_EQ(result.reason, StopReason::idle) << result.message;
    machine.run_for(drain);

    std::string interrupted = console_of(machine);
    const std::string line = line_for(c.vector);
    const auto at = interrupted.find(line);
    ASSERT_NE(at, std::string::npos) << c.name;
    // Behind the character on the line, ahead of the next one printf was about
    // to send (or the one after it, if that was already in the data register).
    EXPECT_GE(at, index + 1) << c.name;
    EXPECT_LE(at, index + 2) << c.name;
    interrupted.erase(at, line.size());
    EXPECT_EQ(interrupted, console) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Moments, ExceptionInsidePrintf, ::testing::ValuesIn(inside_printf_cases),
                         case_name<InsidePrintf>);

} // namespace
