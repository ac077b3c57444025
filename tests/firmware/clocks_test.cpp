// Clocks: pll_init for each target and its two error codes, set_sys_dividers run
// from RAM, and what sysinit records and sets up.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace firmware_test {
namespace {

using namespace reg;

// The simulator reports clocks in hertz while the tables hold megahertz; 64 bits match the type of
// the table fields.
constexpr std::uint64_t MHz = 1'000'000;

// Takes a board past wdog_disable and common_startup: set_sys_dividers is in RAM.
void prepare_for_clocks(Target& target) {
    target.machine.call("wdog_disable");
    target.machine.call("common_startup");
    // The scripts are compared with the log from its first entry, so the accesses of the two calls
    // above have to go.
    target.machine.clear_register_accesses();
}

// Every access made by set_sys_dividers must come from its RAM copy.
void expect_divider_accesses_from_ram(const Target& target) {
    // The run address comes from the symbol and the length from the load image, since the copy in
    // RAM is as long as its source.
    const std::uint32_t run = target.address_of("set_sys_dividers");
    const std::uint32_t size =
        target.symbol_value("__CodeRelocate_end") - target.symbol_value("__CodeRelocate_start");
    // Stays false if no matching access was logged, which would otherwise let the loop pass
    // without checking anything.
    bool any = false;
    for (const k60sim::RegisterAccess& access : target.machine.register_accesses()) {
        // FMC_PFAPR counts for reads and writes, SIM_CLKDIV1 for writes only, so code elsewhere
        // may read the dividers without failing this check.
        if (access.address == FMC_PFAPR || (access.address == SIM_CLKDIV1 && access.write)) {
            any = true;
            EXPECT_TRUE(access.pc >= run && access.pc < run + size)
                << describe(access, target.machine);
        }
    }
    EXPECT_TRUE(any);
}

// Arguments for pll_init and the four clocks the simulator must show afterwards, in megahertz.
struct PllCase {
    const char* name;
    PllTarget target;
    std::uint8_t crystal;
    std::uint64_t core_mhz, bus_mhz, flexbus_mhz, flash_mhz;
};

// PLL100 is tried with three crystal codes and the same expected clocks, because the crystal
// argument must not change the outcome while it is in range. In each row the flash clock is half
// the bus clock.
const PllCase pll_cases[] = {
    {"pll50", PLL50, XTAL8, 50, 50, 50, 25},    {"pll100_xtal2", PLL100, XTAL2, 100, 50, 50, 25},
    {"pll100", PLL100, XTAL8, 100, 50, 50, 25}, {"pll100_xtal32", PLL100, XTAL32, 100, 50, 50, 25},
    {"pll96", PLL96, XTAL8, 96, 48, 48, 24},    {"pll48", PLL48, XTAL8, 48, 48, 48, 24},
};

class PllInit : public ::testing::TestWithParam<PllCase> {};

// Compares the register walk with the script and also the clocks the simulator derives from it. A
// script that agrees with the firmware but describes a wrong setting is caught by the second
// check.
TEST_P(PllInit, WalksTheClockModesToItsTargetAndReturnsTheFrequency) {
    const PllCase& param = GetParam();
    Target target;
    prepare_for_clocks(target);
    const std::uint32_t result = target.machine.call("pll_init", {param.target, param.crystal});

    // The return value is the core frequency in megahertz, which sysinit stores; the clocks below
    // are compared in hertz.
    EXPECT_EQ(result, pll_settings(param.target).mhz);
    EXPECT_EQ(
        mismatch(target.machine.register_accesses(), pll_init_script(param.target), target.machine),
        "");
    expect_divider_accesses_from_ram(target);
    const k60sim::Clocks clocks = target.machine.clocks();
    EXPECT_EQ(clocks.core_hz, param.core_mhz * MHz);
    EXPECT_EQ(clocks.bus_hz, param.bus_mhz * MHz);
    EXPECT_EQ(clocks.flexbus_hz, param.flexbus_mhz * MHz);
    EXPECT_EQ(clocks.flash_hz, param.flash_mhz * MHz);
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, PllInit, ::testing::ValuesIn(pll_cases), ByRowName());

struct PllErrorCase {
    const char* name;
    std::uint8_t option;
    std::uint8_t crystal;
    std::uint32_t result;
};

// An option out of range gives 0 and a crystal out of range gives 1. The row "both_200" breaks
// both limits and expects 0, which fixes that the option is tested first.
const PllErrorCase pll_error_cases[] = {
    {"option_4", 4, XTAL8, 0},      {"option_255", 255, XTAL8, 0}, {"crystal_16", PLL100, 16, 1},
    {"crystal_255", PLL48, 255, 1}, {"both_200", 200, 200, 0},
};

class PllInitError : public ::testing::TestWithParam<PllErrorCase> {};

// A rejected call must leave the clocks alone, so the log is compared with an empty script: a
// single read would already be a mismatch.
TEST_P(PllInitError, ReturnsItsCodeAndTouchesNoRegister) {
    Target target;
    prepare_for_clocks(target);
    EXPECT_EQ(target.machine.call("pll_init", {GetParam().option, GetParam().crystal}),
              GetParam().result);
    EXPECT_EQ(mismatch(target.machine.register_accesses(), {}, target.machine), "");
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, PllInitError, ::testing::ValuesIn(pll_error_cases),
                         ByRowName());

// The four arguments of set_sys_dividers and the word it must write to SIM_CLKDIV1.
struct DividerCase {
    const char* name;
    std::uint32_t outdiv1, outdiv2, outdiv3, outdiv4;
    std::uint32_t clkdiv1;
};

// Each argument fills four bits: outdiv1 from bit 28, outdiv2 from 24, outdiv3 from 20 and outdiv4
// from 16. So 0, 1, 1, 3 gives 0x01130000, and 0x45, 0x34, 0x23, 0x12 keep only their low digits
// and give 0x54320000. Without the mask, 0x1F in outdiv2 would spill into the outdiv1 field.
const DividerCase divider_cases[] = {
    {"pll100", 0, 1, 1, 3, 0x01130000},
    {"pll50", 0, 0, 0, 1, 0x00010000},
    {"outdiv1_masked", 0x1F, 0, 0, 0, 0xF0000000},
    {"outdiv2_masked", 0, 0x1F, 0, 0, 0x0F000000},
    {"outdiv3_masked", 0, 0, 0x1F, 0, 0x00F00000},
    {"outdiv4_masked", 0, 0, 0, 0x1F, 0x000F0000},
    {"all_masked", 0x1F, 0x1F, 0x1F, 0x1F, 0xFFFF0000},
    {"each_field_its_own", 0x45, 0x34, 0x23, 0x12, 0x54320000},
};

class SetSysDividers : public ::testing::TestWithParam<DividerCase> {};

// The script covers the write of the composed word together with the saving and restoring of
// FMC_PFAPR around it. The check of the program counter then shows that these accesses came from
// RAM.
TEST_P(SetSysDividers, ComposesTheFieldsAndRestoresThePrefetchSettings) {
    const DividerCase& param = GetParam();
    Target target;
    prepare_for_clocks(target);
    target.machine.call("set_sys_dividers",
                        {param.outdiv1, param.outdiv2, param.outdiv3, param.outdiv4});
    EXPECT_EQ(mismatch(target.machine.register_accesses(), set_sys_dividers_script(param.clkdiv1),
                       target.machine),
              "");
    expect_divider_accesses_from_ram(target);
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(Fields, SetSysDividers, ::testing::ValuesIn(divider_cases), ByRowName());

class SetSysDividersPrefetch : public ::testing::TestWithParam<std::uint32_t> {};

// The presets include all bits clear and all bits set, so a routine that restored a fixed value
// instead of the one it had read would fail.
TEST_P(SetSysDividersPrefetch, WritesBackWhateverFmcPfaprHeld) {
    Target target;
    prepare_for_clocks(target);
    // Preset after the start-up calls and just before the routine, so that this is the value its
    // first read finds.
    target.machine.preset_register(FMC_PFAPR, 4, GetParam());
    target.machine.call("set_sys_dividers", {0, 1, 1, 3});
    const auto& log = target.machine.register_accesses();
    EXPECT_EQ(mismatch(log, set_sys_dividers_script(0x01130000), target.machine), "");
    ASSERT_FALSE(log.empty());
    // The first access is the read that saves the register and the last is the write that restores
    // it; both must carry the held value.
    EXPECT_EQ(log.front().value, GetParam());
    EXPECT_EQ(log.back().value, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, SetSysDividersPrefetch,
                         ::testing::Values(0x00F8003Fu, 0x00000000u, 0xFFFFFFFFu, 0x12345678u));

// The delay passes leave no register trace, so the routine is stepped one
// instruction at a time. The delay loop's instructions are those that repeat in
// a long delay; a pass is one run through them, so the fewest executions of any
// of them count the passes, whether the loop tests at its top or its bottom.
struct DelayRun {
    std::map<std::uint32_t, unsigned> executions; // by instruction address
    std::set<std::uint32_t>
        outside_divider_change; // ran before the divider write or after the restore
};

// Runs the routine on a fresh target with the other dividers at 0, so that runs differ only in
// outdiv4 and their instruction addresses can be compared.
DelayRun run_set_sys_dividers(std::uint32_t outdiv4) {
    Target target;
    prepare_for_clocks(target);
    DelayRun run;
    for (const Target::Step& step :
         target.step_through(target.symbol_value("set_sys_dividers"), {0, 0, 0, outdiv4})) {
        // Counts the instruction at its address, whatever it does; the test decides later which
        // addresses belong to the loop.
        ++run.executions[step.pc];
        // Accesses 0 to 3 end with the SIM_CLKDIV1 write; access 4 is the restore.
        if (step.accesses_before != 4) {
            run.outside_divider_change.insert(step.pc);
        }
    }
    return run;
}

// An argument and the number of delay passes it must cause.
struct DelayCase {
    std::uint32_t outdiv4;
    unsigned passes;
};

// The 8-bit pass counter cannot count past 255: a larger outdiv4 makes 255
// passes and returns, instead of spinning for ever.
const DelayCase delay_cases[] = {{0, 0}, {1, 1}, {3, 3}, {15, 15}, {255, 255}, {300, 255}};

class SetSysDividersDelay : public ::testing::TestWithParam<DelayCase> {};

// First finds the loop in a reference run, then counts its passes in the run under test. The case
// with no passes could not reveal the loop by itself, as nothing repeats there.
TEST_P(SetSysDividersDelay, MakesExactlyOutdiv4PassesBetweenTheDividerWriteAndTheRestore) {
    std::set<std::uint32_t> loop;
    for (const auto& [pc, count] : run_set_sys_dividers(15).executions) {
        // With 15 passes the instructions of the loop run many times, while the straight code
        // around it runs once.
        if (count > 1) {
            loop.insert(pc);
        }
    }
    ASSERT_FALSE(loop.empty()) << "no instruction repeats with outdiv4 = 15";

    const DelayRun run = run_set_sys_dividers(GetParam().outdiv4);
    unsigned passes = std::numeric_limits<unsigned>::max();
    for (const std::uint32_t pc : loop) {
        const auto found = run.executions.find(pc);
        // An address that never ran counts as 0. Take a loop that tests at its top with outdiv4 =
        // 3: the test runs 4 times and the body 3 times, so the minimum is 3. With outdiv4 = 0 the
        // test runs once and the body not at all, which gives 0.
        passes = std::min(passes, found == run.executions.end() ? 0u : found->second);
        // Delay passes before the divider write or after the restore would not protect the change,
        // so no loop instruction may run there.
        EXPECT_FALSE(run.outside_divider_change.count(pc))
            << "the delay loop ran outside the divider change";
    }
    EXPECT_EQ(passes, GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Outdiv4, SetSysDividersDelay, ::testing::ValuesIn(delay_cases),
                         [](const ::testing::TestParamInfo<DelayCase>& param_info) {
                             // DelayCase has no name field, so the test name is built from its
                             // argument.
                             return "outdiv4_" + std::to_string(param_info.param.outdiv4);
                         });

// sysinit with pll_init patched to return a chosen result and SIM_CLKDIV1 preset:
// the globals follow the result and the OUTDIV2 read back, and uart_init gets them.
struct SysinitCase {
    const char* name;
    std::optional<std::uint8_t> pll_result; // none: the real pll_init
    std::optional<std::uint32_t> clkdiv1;
    std::int32_t core_mhz, core_khz, periph_khz;
};

// core_khz is the result times 1000, and periph_khz is core_khz divided by OUTDIV2 + 1, in whole
// numbers. With 0x02130000 that is 100000 / 3 = 33333, and with 0x0F000000 it is 96000 / 16 =
// 6000. The error codes 0 and 1 are not treated apart: 1 gives 1000 and 500.
const SysinitCase sysinit_cases[] = {
    {"real_pll", std::nullopt, std::nullopt, 100, 100000, 50000},
    {"outdiv2_1", 100, 0x01130000, 100, 100000, 50000},
    {"outdiv2_0", 48, 0x00010000, 48, 48000, 48000},
    {"outdiv2_2_truncates", 100, 0x02130000, 100, 100000, 33333},
    {"outdiv2_3", 100, 0x03130000, 100, 100000, 25000},
    {"outdiv2_15", 96, 0x0F000000, 96, 96000, 6000},
    {"other_fields_ignored", 100, 0xF1FFFFFF, 100, 100000, 50000},
    {"pll_error_0", 0, 0x01130000, 0, 0, 0},
    {"pll_error_1", 1, 0x01130000, 1, 1000, 500},
};

class Sysinit : public ::testing::TestWithParam<SysinitCase> {};

TEST_P(Sysinit, StoresTheClockGlobalsAndOpensTheConsoleWithThem) {
    const SysinitCase& param = GetParam();
    Target target;
    // The rows that preset SIM_CLKDIV1 also patch pll_init, because the real one writes the
    // dividers and would overwrite the preset.
    if (param.pll_result) {
        target.return_at_once("pll_init", *param.pll_result);
    }
    // Recording starts before sysinit runs, so that its call of uart_init is captured.
    CallRecorder uart_init = target.record_calls_of("uart_init");
    target.machine.call("wdog_disable");
    target.machine.call("common_startup");
    if (param.clkdiv1) {
        target.machine.preset_register(SIM_CLKDIV1, 4, *param.clkdiv1);
    }
    target.machine.call("sysinit");

    EXPECT_EQ(static_cast<std::int32_t>(target.word_at_symbol("core_clk_mhz")), param.core_mhz);
    EXPECT_EQ(static_cast<std::int32_t>(target.word_at_symbol("core_clk_khz")), param.core_khz);
    EXPECT_EQ(static_cast<std::int32_t>(target.word_at_symbol("periph_clk_khz")), param.periph_khz);
    const std::vector<CallRecorder::Arguments> calls = uart_init.calls();
    // Exactly one call is required, and the check also guards the indexing of calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], CONSOLE);
    // The second argument must be the peripheral clock in kilohertz, the same figure as the stored
    // global, and not the core clock.
    EXPECT_EQ(static_cast<std::int32_t>(calls[0][1]), param.periph_khz);
    EXPECT_EQ(calls[0][2], CONSOLE_BAUD);
}

INSTANTIATE_TEST_SUITE_P(PllResultAndDividers, Sysinit, ::testing::ValuesIn(sysinit_cases),
                         ByRowName());

// Ordering rules over the whole boot: every access that matches `first` comes
// before any access that matches `then`.
struct OrderRule {
    const char* name;
    bool (*first)(const k60sim::RegisterAccess&);
    bool (*then)(const k60sim::RegisterAccess&);
};

bool is_port_gate_write(const k60sim::RegisterAccess& a) {
    return a.write && a.address == SIM_SCGC5;
}
// Reads count too: with the port gates closed, any access to a pin control register comes too
// early.
bool is_port_access(const k60sim::RegisterAccess& a) {
    return a.address >= PORT_FIRST && a.address < PORT_END;
}
bool is_ptc17_write(const k60sim::RegisterAccess& a) {
    return a.write && a.address == PORTC_PCR17;
}
bool is_ptc16_write(const k60sim::RegisterAccess& a) {
    return a.write && a.address == PORTC_PCR16;
}
// Joins both pins, so the rule that uses it requires the later of the two writes to come before
// the first console access.
bool is_console_pin_write(const k60sim::RegisterAccess& a) {
    return is_ptc16_write(a) || is_ptc17_write(a);
}
bool is_console_access(const k60sim::RegisterAccess& a) {
    return a.address >= CONSOLE && a.address < CONSOLE + UART_BLOCK_SIZE;
}
bool is_divider_write(const k60sim::RegisterAccess& a) {
    return a.write && a.address == SIM_CLKDIV1;
}
// Tests the one bit and ignores the rest of the value, so the rule holds for any multiplier
// written with it.
bool is_pll_select(const k60sim::RegisterAccess& a) {
    return a.write && a.address == MCG_C6 && (a.value & 0x40) != 0;
}
// Compares the whole value with 0, so the write that selects the PLL cannot match.
bool is_pll_reset_write(const k60sim::RegisterAccess& a) {
    return a.write && a.address == MCG_C6 && a.value == 0;
}

const OrderRule order_rules[] = {
    {"port gates before any pin control", is_port_gate_write, is_port_access},
    {"PTC17 before PTC16", is_ptc17_write, is_ptc16_write},
    {"console pins before uart_init", is_console_pin_write, is_console_access},
    {"MCG_C6 = 0 before the dividers", is_pll_reset_write, is_divider_write},
    {"dividers before the PLL is selected", is_divider_write, is_pll_select},
};

// For each rule the last access that matches `first` must lie before the first access that matches
// `then`. This is stricter than comparing the first match of each.
TEST(SysinitOrder, FollowsEachOrderingRuleDuringTheBoot) {
    Target target;
    target.boot();
    const auto& log = target.machine.register_accesses();
    for (const OrderRule& rule : order_rules) {
        SCOPED_TRACE(rule.name);
        // Searching backwards from the end finds the last match.
        const auto last_first = std::find_if(log.rbegin(), log.rend(), rule.first);
        const auto first_then = std::find_if(log.begin(), log.end(), rule.then);
        // Both kinds must occur. A rule without a match would show nothing, and *first_then is
        // dereferenced in the message below.
        ASSERT_NE(last_first, log.rend());
        ASSERT_NE(first_then, log.end());
        // base() of a reverse iterator points one past the element found, hence the - 1. For a
        // last match at index 7 it gives 8 - 1 = 7, and the first `then` access must have an index
        // above 7.
        EXPECT_LT(std::distance(log.begin(), last_first.base()) - 1,
                  std::distance(log.begin(), first_then))
            << describe(*first_then, target.machine);
    }
}

// Boots with the real pll_init and compares the stored globals, the simulated clocks, the pin
// routing and the baud rate, so figures that only agree among themselves are not enough.
TEST(SysinitResult, RunsTheChipAtItsWorkingClocksWithThePinsRouted) {
    Target target;
    target.boot();
    EXPECT_EQ(target.word_at_symbol("core_clk_mhz"), 100u);
    EXPECT_EQ(target.word_at_symbol("core_clk_khz"), 100000u);
    EXPECT_EQ(target.word_at_symbol("periph_clk_khz"), 50000u);

    const k60sim::Summary summary = target.machine.summary();
    EXPECT_EQ(summary.clocks.core_hz, 100 * MHz);
    EXPECT_EQ(summary.clocks.bus_hz, 50 * MHz);
    EXPECT_EQ(summary.clocks.flexbus_hz, 50 * MHz);
    EXPECT_EQ(summary.clocks.flash_hz, 25 * MHz);
    // The pins sysinit and the application route; the JTAG pins keep their reset function.
    const std::pair<k60sim::Pin, unsigned> routed[] = {
        {{'A', 6}, 7}, {{'C', 1}, 4}, {{'C', 3}, 5}, {{'C', 16}, 3}, {{'C', 17}, 3}};
    // Looks up each expected pin and compares its function number. Further pins in the summary are
    // not judged.
    for (const auto& [pin, function] : routed) {
        const auto found = std::find_if(summary.pin_functions.begin(), summary.pin_functions.end(),
                                        [&](const auto& entry) { return entry.first == pin; });
        const std::string name = std::string("PT") + pin.port + std::to_string(pin.number);
        ASSERT_NE(found, summary.pin_functions.end()) << name << " has no function";
        EXPECT_EQ(found->second, function) << name;
    }
    // The divisor can only approximate the rate; 115.2 allows a deviation of 0.1 percent.
    EXPECT_NEAR(summary.console_baud, 115200.0, 115.2);
    EXPECT_EQ(target.diagnoses(), "");
}

} // namespace
} // namespace firmware_test
