// Boot sequence: from reset to main's idle loop. The reset-cause report byte for
// byte, the order of every register access of the bring-up, and the idle loops
// behind start and __startup.
#include "case_name.hpp"
#include "firmware_scripts.hpp"
#include "registers.hpp"
#include "target.hpp"
#include "texts.hpp"

#include <gtest/gtest.h>

namespace firmware_test {
namespace {

using namespace reg;
using k60sim::CoreRegister;

// boot_script builds its expected steps around this address, so it must match where the firmware
// puts the RAM vector table.
constexpr std::uint32_t vector_ram = 0x1FFF0000;

// One preset of the two reset status registers. ByRowName turns `name` into the test's name, so it
// must be unique and use only letters, digits and underscores.
struct ResetStatusCase {
    const char* name;
    std::uint8_t srsh;
    std::uint8_t srsl;
};

// The report knows nine causes: bits 0x07 of SRSH (three) and 0xE7 of SRSL (six). The last two
// rows set the remaining bits, 0xF8 and 0x18, which must print nothing, alone or beside a real
// cause: 0xF9 is 0xF8 plus the JTAG bit 0x01.
const ResetStatusCase reset_status_cases[] = {
    {"none", 0x00, 0x00},
    {"software", 0x04, 0x00},
    {"core_lockup", 0x02, 0x00},
    {"jtag", 0x01, 0x00},
    {"power_on", 0x00, 0x80},
    {"external_pin", 0x00, 0x40},
    {"watchdog", 0x00, 0x20},
    {"loss_of_clock", 0x00, 0x04},
    {"low_voltage", 0x00, 0x02},
    {"llwu", 0x00, 0x01},
    {"software_and_watchdog", 0x04, 0x20},
    {"all_nine", 0x07, 0xE7},
    {"ignored_bits_only", 0xF8, 0x18},
    {"ignored_bits_beside_jtag_and_llwu", 0xF9, 0x19},
};

// Everything except the two status bytes keeps its default. Tests take the expected chip
// identification from the same object, so both sides agree.
k60sim::ChipSettings with_reset_status(std::uint8_t srsh, std::uint8_t srsl) {
    k60sim::ChipSettings settings;
    settings.srsh = srsh;
    settings.srsl = srsl;
    return settings;
}

class BootWithResetStatus : public ::testing::TestWithParam<ResetStatusCase> {};

TEST_P(BootWithResetStatus, PrintsTheCausesAndFollowsTheBootOrder) {
    const k60sim::ChipSettings settings = with_reset_status(GetParam().srsh, GetParam().srsl);
    Target target(Configuration::flash, settings);
    target.boot();

    EXPECT_EQ(target.console(), boot_console(settings.srsh, settings.srsl, settings.sdid,
                                             settings.fcfg1, settings.sopt1));

    // Address and width of each status access in log order. Width matters because the firmware
    // must read each register as a single byte.
    std::vector<std::pair<std::uint32_t, unsigned>> status_reads;
    for (const k60sim::RegisterAccess& access : target.machine.register_accesses()) {
        if (access.address == MC_SRSH || access.address == MC_SRSL) {
            EXPECT_FALSE(access.write) << describe(access, target.machine);
            status_reads.emplace_back(access.address, access.width);
        }
    }
    // One read per cause, three of SRSH and then six of SRSL. Firmware that read each register
    // once and tested a saved copy would print the same text but fail here.
    const std::vector<std::pair<std::uint32_t, unsigned>> nine_reads = {
        {MC_SRSH, 1}, {MC_SRSH, 1}, {MC_SRSH, 1}, {MC_SRSL, 1}, {MC_SRSL, 1},
        {MC_SRSL, 1}, {MC_SRSL, 1}, {MC_SRSL, 1}, {MC_SRSL, 1}};
    EXPECT_EQ(status_reads, nine_reads);

    // mismatch returns an empty string for an exact match, so comparing with "" puts the first
    // differing access into the failure message.
    EXPECT_EQ(mismatch(target.machine.register_accesses(), boot_script(settings, vector_ram),
                       target.machine),
              "");
    EXPECT_EQ(target.diagnoses(), "");
}

INSTANTIATE_TEST_SUITE_P(ResetStatus, BootWithResetStatus, ::testing::ValuesIn(reset_status_cases),
                         ByRowName());

// Times of the reads of MC_SRSH and MC_SRSL during a boot, in order.
std::vector<k60sim::Picoseconds> status_read_times(const Target& target) {
    std::vector<k60sim::Picoseconds> times;
    for (const k60sim::RegisterAccess& access : target.machine.register_accesses()) {
        if (access.address == MC_SRSH || access.address == MC_SRSL) {
            times.push_back(access.time);
        }
    }
    return times;
}

TEST(Boot, SeesAStatusBitThatChangesDuringTheReportAtItsOwnTest) {
    const k60sim::ChipSettings settings = with_reset_status(0x00, 0x80);
    Target reference(Configuration::flash, settings);
    reference.boot();
    const std::vector<k60sim::Picoseconds> times = status_read_times(reference);
    // Must stop the test on failure, because times[3] and times[4] are indexed below.
    ASSERT_EQ(times.size(), 9u);

    // Between the power-on test (read 4) and the external-pin test (read 5).
    Target target(Configuration::flash, settings);
    // Indexes count from 0, so this is the midpoint of the fourth and fifth reads. The times come
    // from the reference run and hold here only because both targets use the same image and
    // settings.
    target.machine.run_for((times[3] + times[4]) / 2);
    // 0xC0 is the power-on bit 0x80 plus the external-pin bit 0x40. The new bit appears after the
    // power-on test has passed, so it is reported only if the next test reads the register again.
    target.machine.preset_register(MC_SRSL, 1, 0xC0);
    target.boot();

    EXPECT_EQ(target.console(),
              on_console(banner_opening) + on_console("Power-on Reset\n") +
                  on_console("External Pin Reset\n") +
                  identification_on_console(settings.sdid, settings.fcfg1, settings.sopt1) +
                  on_console(greeting));
}

TEST(Boot, TouchesTheWatchdogUnlockFirst) {
    Target target;
    target.boot();
    const auto& log = target.machine.register_accesses();
    ASSERT_FALSE(log.empty());
    // The first key write of wdog_unlock. Any register access placed ahead of wdog_disable in the
    // boot makes this fail.
    EXPECT_TRUE(log[0].write && log[0].width == 2 && log[0].address == WDOG_UNLOCK &&
                log[0].value == 0xC520)
        << describe(log[0], target.machine);
}

TEST(Boot, SendsNothingOnAnyUartBeforeSysinitEnds) {
    Target target;
    target.boot();
    const auto& log = target.machine.register_accesses();

    // uart_init's last access, the write of C2 with TE and RE, ends sysinit.
    std::size_t sysinit_end = log.size();
    // uart_init writes C2 twice, first with TE and RE cleared. Requiring both bits (0x08 | 0x04 =
    // 0x0C) skips that write and finds the second; if none is found, sysinit_end stays at
    // log.size().
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].write && log[i].address == CONSOLE + UART_C2 && (log[i].value & 0x0C) == 0x0C) {
            sysinit_end = i;
            break;
        }
    }
    ASSERT_LT(sysinit_end, log.size()) << "the console was never enabled";

    for (std::size_t i = 0; i < sysinit_end; ++i) {
        for (const std::uint32_t base : uart_bases) {
            EXPECT_FALSE(log[i].write && log[i].address == base + UART_D)
                << describe(log[i], target.machine);
        }
    }
    // Checks the same rule on the characters actually sent: only UART3 may carry any, and each
    // must start after the enabling write.
    for (unsigned uart = 0; uart < 6; ++uart) {
        for (const k60sim::UartChar& c : target.machine.uart_chars(uart)) {
            EXPECT_EQ(uart, 3u) << "a character on UART" << uart;
            EXPECT_GT(c.start, log[sysinit_end].time);
        }
    }
    // Without this, a silent console would pass, as the loop above would have nothing to check.
    ASSERT_FALSE(target.machine.uart_chars(3).empty());
}

// The delivered image never lets main or start return; patched to return at
// once, each shows the idle loop its caller keeps behind the call.
TEST(Boot, StartIdlesInItsOwnLoopIfMainReturns) {
    Target target;
    target.return_at_once("main");
    target.boot();

    const std::uint32_t pc = target.machine.core_register(CoreRegister::pc);
    EXPECT_EQ(target.machine.function_at(pc), "start");
    // Bit 0 is cleared to get the halfword address of the instruction. Four bytes are read because
    // the branch may have a 16-bit or a 32-bit encoding.
    const std::vector<std::uint8_t> code = target.machine.read_memory(pc & ~1u, 4);
    // Little-endian Thumb code: FE E7 is 0xE7FE, the short branch to itself, and FF F7 FE BF is
    // 0xF7FF 0xBFFE, the wide one. Both hold offset -4, which cancels the 4 bytes by which pc
    // reads ahead.
    const bool branch_to_itself =
        (code[0] == 0xFE && code[1] == 0xE7) ||
        (code[0] == 0xFF && code[1] == 0xF7 && code[2] == 0xFE && code[3] == 0xBF);
    EXPECT_TRUE(branch_to_itself);

    const k60sim::ChipSettings settings;
    const std::string whole =
        boot_console(settings.srsh, settings.srsl, settings.sdid, settings.fcfg1, settings.sopt1);
    // main prints the greeting last, so the expected text is the full boot output with that tail
    // cut off.
    EXPECT_EQ(target.console(), whole.substr(0, whole.size() - on_console(greeting).size()));
}

TEST(Boot, StartupClearsTheRegistersEnablesInterruptsAndWaitsInDoneIfStartReturns) {
    Target target;
    target.return_at_once("start");
    // Each register starts with a distinct nonzero value, such as 0xBAD00005 in r5, so a zero at
    // the end shows that the startup code cleared it.
    for (unsigned r = 0; r <= 12; ++r) {
        target.machine.set_core_register(static_cast<CoreRegister>(r), 0xBAD00000 + r);
    }
    // Interrupts start masked, because PRIMASK is 0 after reset and the final check for 0 would
    // otherwise prove nothing.
    target.machine.set_core_register(CoreRegister::primask, 1);
    // start() did not turn the watchdog off: __done waits for its reset.
    const k60sim::RunResult result = target.machine.run_until_idle();
    EXPECT_EQ(result.reason, k60sim::StopReason::time_limit);
    EXPECT_NE(result.message.find("the watchdog's timeout"), std::string::npos) << result.message;

    EXPECT_EQ(target.machine.core_register(CoreRegister::pc) & ~1u, target.address_of("__done"));
    for (unsigned r = 0; r <= 12; ++r) {
        EXPECT_EQ(target.machine.core_register(static_cast<CoreRegister>(r)), 0u) << "r" << r;
    }
    EXPECT_EQ(target.machine.core_register(CoreRegister::primask), 0u);
    EXPECT_EQ(target.machine.core_register(CoreRegister::sp), 0x2000FFF8u);
    // With start cut short, the log must stay empty: the startup code before it makes no register
    // access of its own.
    EXPECT_TRUE(target.machine.register_accesses().empty());
    EXPECT_TRUE(target.console().empty());
}

} // namespace
} // namespace firmware_test
