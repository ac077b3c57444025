// The k60sim command-line tool, run as a program: exit codes, one-line errors
// for bad input, the console on standard output and the summary on standard
// error.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace sim_core_test {
namespace {

// Counts line ends, not lines: text without a final newline counts one less, so an error message
// that is not terminated fails the check for exactly one line.
std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// These must match the statuses the tool returns. A stuck poll gives 1, a lockup 3, and a run that
// reaches its limit before it idles 4.
constexpr int exit_clean = 0, exit_diagnosis = 1, exit_bad_input = 2, exit_fault = 3,
              exit_no_idle = 4;

// ---- Bad input: exit 2, exactly one line "k60sim: ..." --------------------------

struct BadInput {
    // Becomes part of the test's name, so it has to be unique and may hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> arguments;
    const char* expected; // a part of the line
};

// Stands for a truncated copy of an ELF image, made when the test runs.
constexpr const char* truncated_elf = "<truncated ELF>";

std::string make_truncated_elf() {
    std::vector<std::uint8_t> bytes = file_bytes(test_image("calls.elf"));
    // The first 300 bytes still hold the complete 52-byte header of a 32-bit ELF file, so the tool
    // recognises the format and fails on what is cut off behind it.
    bytes.resize(300);
    // The process id keeps test processes that run in parallel from writing the same file.
    return write_temp_file("cli_truncated_" + std::to_string(getpid()) + ".elf", bytes);
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GetOneLineAndExitTwo) {
    // A copy, because the parameter is constant and the placeholder has to be replaced by a real
    // path.
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        if (argument == truncated_elf) {
            argument = make_truncated_elf();
        }
    }
    const Outcome outcome = run_k60sim(arguments);
    EXPECT_EQ(outcome.status, exit_bad_input);
    EXPECT_EQ(lines_in(outcome.err), 1u) << outcome.err;
    // rfind() with position 0 can match only at the very start, so this asks whether the text
    // begins with the prefix without searching the rest.
    EXPECT_EQ(outcome.err.rfind("k60sim: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(GetParam().expected), std::string::npos) << outcome.err;
    // Errors must stay off standard output, which belongs to the firmware's console.
    EXPECT_TRUE(outcome.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    UsageOptionsAndImages, BadInputs,
    ::testing::Values(
        BadInput{"no_image", {}, "no image given"},
        BadInput{"two_images", {"a.elf", "b.elf"}, "one image only"},
        BadInput{
            "unknown_option", {ORVANE_FLASH_ELF, "--frobnicate"}, "unknown option '--frobnicate'"},
        BadInput{"missing_value", {ORVANE_FLASH_ELF, "--run-for"}, "--run-for needs TIME"},
        BadInput{"time_without_unit", {ORVANE_FLASH_ELF, "--run-for", "20"}, "with a unit"},
        BadInput{"bad_number", {ORVANE_FLASH_ELF, "--srsl", "0x1FF"}, "too large"},
        BadInput{"bad_reset_cause",
                 {ORVANE_FLASH_ELF, "--reset-cause", "power-on,brownout"},
                 "unknown cause 'brownout'"},
        BadInput{
            "exception_below_two", {ORVANE_FLASH_ELF, "--inject", "1@1ms"}, "cannot be raised"},
        BadInput{"line_beyond_94", {ORVANE_FLASH_ELF, "--irq", "95@1ms"}, "too large"},
        BadInput{"flag_with_value", {ORVANE_FLASH_ELF, "--quiet=yes"}, "takes no value"},
        BadInput{"missing_image", {"/nonexistent.elf"}, "cannot open the image file"},
        BadInput{"truncated_image", {truncated_elf}, "truncated"},
        BadInput{"unwritable_trace",
                 {ORVANE_FLASH_ELF, "--trace", "/nonexistent/dir/trace.txt"},
                 "cannot write the trace file: No such file or directory"},
        // An empty name is named as empty, not as a file that cannot be opened.
        BadInput{"empty_image", {""}, "no image given: an empty name"},
        BadInput{"empty_trace", {ORVANE_FLASH_ELF, "--trace", ""}, "--trace wants a file name"},
        BadInput{"empty_input_file",
                 {ORVANE_FLASH_ELF, "--input-file", "@1ms"},
                 "--input-file @1ms: no file name before the @"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- Runs -------------------------------------------------------------------------

// A line the firmware never enables only pends: the boot is the same; an
// injection of its exception number enters the handler whatever the enables say.
TEST(Cli, IrqPendsADisabledLineWhereInjectEntersIt) {
    const Outcome raised = run_k60sim({ORVANE_FLASH_ELF, "--irq", "45@9500us+1us"});
    EXPECT_EQ(raised.status, exit_clean) << raised.err;
    EXPECT_EQ(raised.out, expected_banner());
    const Outcome injected = run_k60sim({ORVANE_FLASH_ELF, "--inject", "61@9500us"});
    EXPECT_EQ(injected.status, exit_clean) << injected.err;
    EXPECT_EQ(injected.out,
              expected_banner() + "\r\n****default_isr entered on vector 61*****\r\r\n\r\n");
}

TEST(Cli, BootsTheFirmwareToTheBannerAndSummarisesTheBoard) {
    const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF});
    EXPECT_EQ(outcome.status, exit_clean) << outcome.err;
    EXPECT_EQ(outcome.out, expected_banner());
    EXPECT_NE(outcome.err.find("core 100.000 MHz, bus 50.000 MHz"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("PWM on PTC1: 10.000 MHz, 40.0 % high"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("PTC17 ALT3"), std::string::npos) << outcome.err;
    std::smatch baud;
    // An assertion, not an expectation, because the captured number is converted below and
    // std::stod() throws on an empty match.
    ASSERT_TRUE(std::regex_search(outcome.err, baud, std::regex(R"(([0-9.]+) baud)")))
        << outcome.err;
    // The tolerance is 0.1 % of the nominal rate, so anything from 115084.8 to 115315.2 baud
    // passes.
    EXPECT_NEAR(std::stod(baud[1]), 115200.0, 115.2);
    EXPECT_TRUE(
        std::regex_search(outcome.err, std::regex(R"(characters from [0-9.]+ ms to [0-9.]+ ms)")))
        << outcome.err;
}

TEST(Cli, ReportsTheChosenResetCausesAndIsQuietOnRequest) {
    const Outcome outcome =
        run_k60sim({ORVANE_FLASH_ELF, "--reset-cause", "software,watchdog", "--quiet"});
    EXPECT_EQ(outcome.status, exit_clean);
    // Each cause in the comma-separated list gets its own line ahead of the banner, and only the
    // start of the output is compared.
    EXPECT_EQ(outcome.out.rfind("\r\n\r\nSoftware Reset\r\nWatchdog(COP) Reset\r\n\r\nK60", 0), 0u)
        << outcome.out;
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
}

TEST(Cli, StopsWithTheStuckDiagnosisWithoutTheReference) {
    const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--no-reference"});
    // A poll that can never succeed is a diagnosis with its own status, not a run that merely hit
    // its limit. The boot stops in pll_init, before the first console output, so standard output
    // stays empty.
    EXPECT_EQ(outcome.status, exit_diagnosis);
    EXPECT_NE(outcome.err.find("k60sim: stuck: pll_init polls MCG_S (0x40064006)"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
}

TEST(Cli, RunForAFixedTimeEndsCleanlyWithPartOfTheBanner) {
    const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--run-for", "2ms", "--quiet"});
    // Stopping after a fixed time is what was asked for, so it counts as success although the
    // firmware is still busy. The same 2 ms given as --limit ends with exit_no_idle in the next
    // test.
    EXPECT_EQ(outcome.status, exit_clean);
    EXPECT_FALSE(outcome.out.empty());
    EXPECT_LT(outcome.out.size(), expected_banner().size());
    EXPECT_EQ(expected_banner().rfind(outcome.out, 0), 0u) << "a prefix of the banner";
}

TEST(Cli, UntilIdleThatDoesNotIdleInTimeHasItsOwnStatus) {
    // The limit is said with the unit and the precision it was given.
    for (const auto& [limit, said] :
         {std::pair{"1ms", "within 1 ms of"}, std::pair{"500us", "within 500 us of"},
          std::pair{"1.5ms", "within 1.5 ms of"}, std::pair{"0.0020s", "within 0.0020 s of"}}) {
        // All four limits lie well below the 9.137 ms the firmware needs to idle. The message
        // keeps the digits as typed: 0.0020s comes back as "0.0020 s", not as 2 ms.
        const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--limit", limit, "--quiet"});
        EXPECT_EQ(outcome.status, exit_no_idle) << limit;
        EXPECT_NE(outcome.err.find(std::string("did not idle ") + said), std::string::npos)
            << outcome.err;
    }
}

TEST(Cli, TheIdleTimeIsWhenTheCoreBeganToIdleWhateverTheLimit) {
    // The watchdog's timeout, scheduled at reset for 1192 ms, is withdrawn when the
    // firmware turns the watchdog off: no limit lets the idle jump reach it, and
    // every run idles where the default one does, after as many instructions.
    const Outcome plain = run_k60sim({ORVANE_FLASH_ELF});
    // The + 1 keeps the space behind the instruction count, so a count of 123 cannot match the
    // start of 1234. If the word is missing, npos + 1 wraps to 0, the prefix is empty and the
    // assertion below fails.
    const std::string idles = plain.err.substr(0, plain.err.find(" instructions") + 1);
    ASSERT_EQ(idles.rfind("k60sim: the core idles at 9.137 ms of simulated time after ", 0), 0u)
        << plain.err;
    // 1 s lies before the 1192 ms at which the watchdog would have fired, 2 s and 100 s lie after
    // it.
    for (const char* limit : {"1s", "2s", "100s"}) {
        const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--limit", limit});
        EXPECT_EQ(outcome.status, exit_clean) << limit << ": " << outcome.err;
        EXPECT_EQ(outcome.err.rfind(idles, 0), 0u) << limit << ": " << outcome.err;
    }
}

TEST(Cli, SkippingPollsChangesNothingButTheWallTime) {
    std::vector<std::string> outputs;
    std::vector<std::string> summaries;
    const std::string trace = output_path("trace"); // the same names: the summary shows them
    const std::string vcd = output_path("vcd");
    for (const bool skip : {true, false}) {
        std::vector<std::string> arguments{ORVANE_FLASH_ELF, "--trace", trace, "--vcd", vcd};
        if (!skip) {
            arguments.push_back("--no-skip");
        }
        const Outcome outcome = run_k60sim(arguments);
        EXPECT_EQ(outcome.status, exit_clean) << outcome.err;
        // Console, trace and VCD are joined into one string, so a single comparison per run covers
        // all three.
        outputs.push_back(outcome.out + read_text(trace) + read_text(vcd));
        // The summary without its wall time.
        summaries.push_back(
            std::regex_replace(outcome.err, std::regex(R"(\([0-9.]+ s wall time\))"), ""));
        // The second run uses the same names, so the files go now; otherwise a run that wrote
        // nothing would be compared with the first run's leftovers.
        std::remove(trace.c_str());
        std::remove(vcd.c_str());
    }
    // Guards the comparison below: two traces that both left out the polls would be equal too.
    // Index 0 is the run that skips, so it is the one that must still list them.
    EXPECT_GT(outputs[0].size(), 10'000'000u) << "the trace holds every poll read";
    // Compared as a plain boolean, because EXPECT_EQ would print both strings, more than ten
    // megabytes each, on a mismatch.
    EXPECT_TRUE(outputs[0] == outputs[1]) << "console, trace and VCD differ";
    EXPECT_EQ(summaries[0], summaries[1]);
}

TEST(Cli, InjectedExceptionsReachTheFirmwareHandler) {
    // The firmware idles at about 9 ms, so the run must not end there while an injection is still
    // due at 20 ms; the handler's text after the banner shows that it waited.
    const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--inject", "15@20ms", "--quiet"});
    EXPECT_EQ(outcome.status, exit_clean);
    EXPECT_EQ(outcome.out,
              expected_banner() + "\r\n****default_isr entered on vector 15*****\r\r\n\r\n");
}

TEST(Cli, ALockupExitsWithTheFaultStatus) {
    // A raw image whose reset code and hard fault handler load from an unmapped
    // address: the fault inside the handler locks the core up.
    const std::vector<std::uint8_t> image{
        0x00, 0x00, 0x01, 0x20,
        0x11, 0x00, 0x00, 0x00, // SP 0x20010000, reset 0x11
        0x11, 0x00, 0x00, 0x00,
        0x11, 0x00, 0x00, 0x00, // NMI, hard fault: the same code
        0x60, 0x21, 0x09, 0x06,
        0x08, 0x68, 0xFE, 0xE7, // movs r1,#0x60; lsls r1,#24; ldr r0,[r1]; b .
    };
    // The entry 0x11 is address 0x10, right behind the four vectors, with bit 0 set for Thumb
    // state. The code shifts 0x60 left by 24 to get 0x60000000 and loads from it; the fault enters
    // the hard fault handler, which is the same code and faults again. The .bin name is enough to
    // have the bytes taken as a raw image.
    const Outcome outcome = run_k60sim({write_temp_file("lockup.bin", image), "--quiet"});
    EXPECT_EQ(outcome.status, exit_fault);
    EXPECT_NE(outcome.err.find("lockup: bus fault on 32-bit read of 0x60000000"), std::string::npos)
        << outcome.err;
}

TEST(Cli, RunsRawBytesOfAnyNameWithFormatBin) {
    const std::string raw = write_temp_file("cli_raw_" + std::to_string(getpid()) + ".dat",
                                            file_bytes(test_image("calls.bin")));
    // Neither the name nor the contents tell what the file is, so the tool refuses it and names
    // the option that settles it. The next run passes that option with the same file.
    const Outcome refused = run_k60sim({raw, "--quiet"});
    EXPECT_EQ(refused.status, exit_bad_input);
    EXPECT_NE(refused.err.find("--format bin"), std::string::npos) << refused.err;
    const Outcome run = run_k60sim({raw, "--format", "bin"});
    EXPECT_EQ(run.status, exit_clean) << run.err;
    EXPECT_NE(run.err.find("the core idles"), std::string::npos) << run.err;
    std::remove(raw.c_str());
}

TEST(Cli, TracesEveryRegisterAccess) {
    const std::string trace = output_path("trace");
    const Outcome outcome = run_k60sim({ORVANE_FLASH_ELF, "--trace", trace, "--quiet"});
    EXPECT_EQ(outcome.status, exit_clean);
    const std::string text = read_text(trace);
    // Six decimals of a microsecond give the time to the picosecond. The line then holds an
    // address, the function, the direction and width of the access, the register's address and
    // name, and the value. Only the start of the trace is printed on failure, as the whole is
    // huge.
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(\n[0-9]+\.[0-9]{6} us 0x[0-9A-F]{8} wdog_unlock W16 0x4005200E WDOG_UNLOCK 0xC520\n)")))
        << text.substr(0, 400);
    // The value is left open because a polled status changes while the firmware waits; two hex
    // digits match the 8-bit access.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"( pll_init R8 0x40064006 MCG_S 0x[0-9A-F]{2}\n)")));
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"( set_sys_dividers W32 0x40048044 SIM_CLKDIV1 0x01130000\n)")));
}

TEST(Cli, HelpDocumentsOptionsTimeModelAndExitCodes) {
    const Outcome outcome = run_k60sim({"--help"});
    // Help was asked for, so it goes to standard output with status 0, although no image is given.
    EXPECT_EQ(outcome.status, exit_clean);
    for (const char* part :
         {"--reset-cause", "--srsh", "--srsl", "--sdid", "--fcfg1", "--sopt1", "--no-reference",
          "--reference-hz", "--pll-never-locks", "--until-idle", "--run-for", "--inject", "--trace",
          "--format", "--quiet", "--console pty|stdout", "--semihosting-write-limit SIZE",
          "one cycle of the core clock", "exit status"}) {
        EXPECT_NE(outcome.out.find(part), std::string::npos) << part;
    }
}

} // namespace
} // namespace sim_core_test
