// The delivered flash image on the whole machine: the banner, byte for byte,
// the clocks, the PWM and the console's rate; the next boot's banner after a
// SYSRESETREQ; and the stuck diagnoses when the clock generator cannot get
// where pll_init waits for it.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim_core_test {
namespace {

using k60sim::ChipSettings;
using k60sim::Machine;
using k60sim::StopReason;

// Boots the firmware image on a complete simulated chip and checks what can be seen from outside:
// console bytes, clocks, simulated time, register accesses and the reason a run stopped. Every
// test builds its own machines, so no state passes between tests. Chip settings go in at
// construction, the image is loaded next, and only then does a run or a call execute code. Several
// tests compare one run with another instead of with fixed numbers, which relies on the simulation
// being repeatable.
TEST(FirmwareBoot, PrintsTheBannerAndIdlesWithTheClocksAndPwmSet) {
    Machine machine;
    machine.load(flash_firmware());
    const k60sim::RunResult result = machine.run_until_idle();
    ASSERT_EQ(result.reason, StopReason::idle) << result.message;
    const std::vector<std::uint8_t> console = machine.console();
    EXPECT_EQ(std::string(console.begin(), console.end()), expected_banner());
    EXPECT_EQ(machine.function_at(machine.core_register(k60sim::CoreRegister::pc)), "main");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();

    const k60sim::Summary summary = machine.summary();
    EXPECT_EQ(summary.clocks.core_hz, 100'000'000u);
    EXPECT_EQ(summary.clocks.bus_hz, 50'000'000u);
    EXPECT_DOUBLE_EQ(summary.pwm_frequency_hz, 10'000'000.0);
    EXPECT_DOUBLE_EQ(summary.pwm_duty, 0.4);
    // The tolerance is relative: 0.1 percent of 115200 allows about 115 baud either way.
    EXPECT_LT(std::fabs(summary.console_baud - 115200.0) / 115200.0, 0.001);
    // Both values are optional, so this must be a fatal check before they are dereferenced below.
    ASSERT_TRUE(summary.first_console_char && summary.last_console_char);
    EXPECT_LT(*summary.first_console_char, *summary.last_console_char);
    EXPECT_LE(*summary.last_console_char, machine.now()) << "the last character is complete";
}

// A store of SYSRESETREQ to AIRCR, made by a few instructions put in SRAM and
// run from the idle firmware: the chip resets with the software cause, and the
// next boot of the delivered image says so.
TEST(FirmwareBoot, SysresetreqRebootsWithTheSoftwareResetBanner) {
    Machine machine;
    machine.load(flash_firmware());
    ASSERT_EQ(machine.run_until_idle().reason, StopReason::idle);
    constexpr std::uint32_t stub = 0x20008000;
    // The loads are relative to pc, which reads as the instruction's address plus 4, rounded down
    // to a word. The first gives stub + 4 + 4, the AIRCR address at offset 8; the second gives
    // stub + 4 + 8, the value at offset 12. The upper half of that value is the key without which
    // AIRCR ignores the write. The branch to itself keeps the core from running on into the two
    // data words.
    machine.write_memory(stub, {
                                   0x01, 0x48,             // ldr r0, [pc, #4]: AIRCR
                                   0x02, 0x49,             // ldr r1, [pc, #8]: key | SYSRESETREQ
                                   0x01, 0x60,             // str r1, [r0]
                                   0xFE, 0xE7,             // b .
                                   0x0C, 0xED, 0x00, 0xE0, // 0xE000ED0C
                                   0x04, 0x00, 0xFA, 0x05, // 0x05FA0004
                               });
    machine.set_core_register(k60sim::CoreRegister::pc, stub);
    const k60sim::RunResult result = machine.run_until_idle();
    ASSERT_EQ(result.reason, StopReason::idle) << result.message;
    const std::vector<std::uint8_t> console = machine.console();
    const std::string text(console.begin(), console.end());
    std::string second_boot = expected_banner();
    // 14 is the length of "Power-on Reset". If the banner lacked that text, find would return npos
    // and replace would throw, failing the test.
    second_boot.replace(second_boot.find("Power-on Reset"), 14, "Software Reset");
    // The console keeps its content across the chip reset, so the text holds both boots in order.
    EXPECT_EQ(text, expected_banner() + second_boot);
    EXPECT_EQ(machine.function_at(machine.core_register(k60sim::CoreRegister::pc)), "main");
}

// A run must end when the firmware idles, and the limit must not influence the time or the
// instruction count. The larger limit, 6,000,000 ms, is 100 minutes of simulated time, against a
// boot of less than 10 ms.
TEST(FirmwareBoot, IdlesAtTheSameMomentWhateverTheLimit) {
    Machine reference;
    reference.load(flash_firmware());
    ASSERT_EQ(reference.run_until_idle().reason, StopReason::idle);
    ASSERT_LT(reference.now(), k60sim::milliseconds(10));
    // Beyond the watchdog's reset-time timeout (1192 ms at the reset clocks), which
    // the firmware's wdog_disable withdraws.
    for (const k60sim::Picoseconds limit :
         {k60sim::milliseconds(2000), k60sim::milliseconds(6'000'000)}) {
        Machine machine;
        machine.load(flash_firmware());
        ASSERT_EQ(machine.run_until_idle(limit).reason, StopReason::idle);
        EXPECT_EQ(machine.now(), reference.now()) << limit;
        EXPECT_EQ(machine.instructions(), reference.instructions()) << limit;
    }
}

TEST(FirmwareBoot, KeepsTheAccessLogOnlyWhenAsked) {
    // The process id keeps test processes that run at the same time from writing to the same
    // trace.
    const std::string trace_path =
        ::testing::TempDir() + "/access_log_" + std::to_string(getpid()) + ".trace";
    Machine traced;
    traced.load(flash_firmware());
    traced.trace_to(trace_path);
    ASSERT_EQ(traced.run_until_idle().reason, StopReason::idle);
    EXPECT_TRUE(traced.register_accesses().empty()) << "the trace needs no log";
    const std::vector<std::uint8_t> trace = file_bytes(trace_path);
    std::remove(trace_path.c_str());
    // The trace has one line per access after its header line, so counting newlines gives a number
    // to compare with the size of the log.
    const auto traced_accesses =
        static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n')) - 1; // header

    Machine logged;
    // Switched on before the first instruction runs, so that the log covers the same accesses as
    // the trace.
    logged.record_register_accesses(true);
    logged.load(flash_firmware());
    ASSERT_EQ(logged.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(logged.register_accesses().size(), traced_accesses);
    // The equality above would also hold if both counts were far too small; this bound rules that
    // out.
    EXPECT_GT(traced_accesses, 290'000u) << "the console's polls of UART3_S1 are in both";

    Machine halfway;
    halfway.record_register_accesses(true);
    halfway.load(flash_firmware());
    ASSERT_EQ(halfway.run_for(k60sim::milliseconds(1)).reason, StopReason::time_limit);
    // Switching recording off must stop the log from growing without emptying it. The rest of the
    // boot makes many more accesses, so a log still growing would show in the size.
    halfway.record_register_accesses(false);
    const std::size_t kept = halfway.register_accesses().size();
    ASSERT_EQ(halfway.run_until_idle().reason, StopReason::idle);
    EXPECT_EQ(halfway.register_accesses().size(), kept) << "kept until cleared";
    EXPECT_LT(kept, traced_accesses);
    EXPECT_GT(kept, 0u);
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct StuckCase {
    const char* name;
    ChipSettings settings;
    const char* reason; // the chip's reason, a part of the message
};

ChipSettings without_reference() {
    ChipSettings settings;
    settings.reference_present = false;
    return settings;
}

ChipSettings with_a_pll_that_never_locks() {
    ChipSettings settings;
    settings.pll_never_locks = true;
    return settings;
}

// There is no machine in the fixture because the settings are a constructor argument and differ
// with the parameter.
class StuckPolls : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckPolls, StopTheBootWithADiagnosisNamingRegisterAndFunction) {
    Machine machine(GetParam().settings);
    machine.load(flash_firmware());
    const k60sim::RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::diagnosis);
    // rfind with position 0 matches only at the start, so the message must begin with this text.
    // The register's value after 0x is left open.
    EXPECT_EQ(result.message.rfind("stuck: pll_init polls MCG_S (0x40064006) = 0x", 0), 0u)
        << result.message;
    EXPECT_NE(result.message.find(GetParam().reason), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(", pc 0x"), std::string::npos) << result.message;
    EXPECT_LT(machine.now(), k60sim::milliseconds(10)) << "stopped soon, not at the time limit";
    // pll_init is reached before the firmware prints anything, so a boot stuck there leaves the
    // console empty.
    EXPECT_TRUE(machine.console().empty());
}

INSTANTIATE_TEST_SUITE_P(ClockGenerator, StuckPolls,
                         ::testing::Values(StuckCase{"no_reference", without_reference(),
                                                     "CLKST (bits 3-2) never reaches 2"},
                                           StuckCase{"pll_never_locks",
                                                     with_a_pll_that_never_locks(), "LOCK"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StuckPolls, EndACallWithTheDiagnosis) {
    Machine machine(without_reference());
    machine.load(flash_firmware());
    try {
        // A direct call gives no RunResult to inspect, so the diagnosis has to arrive as an
        // exception. FAIL() is reached only if pll_init returns.
        machine.call("pll_init", {1, 3});
        FAIL();
    } catch (const k60sim::Error& e) {
        // The call's own words come before the diagnosis, so the text is searched for anywhere in
        // the message, not just at its start.
        EXPECT_NE(std::string(e.what()).find("did not return: stuck: pll_init polls MCG_S"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace sim_core_test
