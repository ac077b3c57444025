// The board workflow without a board: openocd reads the board configuration, the
// flash and debug scripts form commands openocd and gdb accept, and the debugger
// half of the debug session works against k60sim's GDB server.
#include "support/gdb_port.hpp"
#include "support/paths.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tools_test {
namespace {

using namespace std::chrono_literals;

class Probe : public testing::TestWithParam<const char*> {};

// What the scripts give openocd: the probe from board/, the board from openocd's own
// scripts. Its second program-flash bank shows that openocd's board file was read.
std::vector<std::string> board_configuration(const std::string& probe) {
    return {openocd,
            "-c",
            "set PROBE " + probe,
            "-f",
            board_dir + "/probe.cfg",
            "-f",
            "board/twr-k60n512.cfg"};
}

TEST_P(Probe, OpenocdReadsTheBoardConfiguration) {
    // Everything up to talking to the probe: interface, target, flash banks.
    std::vector<std::string> command = board_configuration(GetParam());
    command.insert(command.end(), {"-c", "shutdown"});
    const Finished parsed = run(command);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_NE(parsed.err.find("add flash_bank kinetis k60.pflash"), std::string::npos)
        << parsed.err;
    EXPECT_NE(parsed.err.find("add flash_bank kinetis pflash.1"), std::string::npos) << parsed.err;
    // The interface is configured once, by probe.cfg alone.
    EXPECT_EQ(parsed.err.find("Interface already configured"), std::string::npos) << parsed.err;
}

// The board's OSJTAG (osbdm, the default), and probes on the JTAG header.
INSTANTIATE_TEST_SUITE_P(Interfaces, Probe, testing::Values("osbdm", "cmsis-dap", "jlink"));

TEST(BoardConfiguration, AnUnknownProbeIsAnError) {
    std::vector<std::string> command = board_configuration("no-such-probe");
    command.insert(command.end(), {"-c", "shutdown"});
    const Finished parsed = run(command);
    EXPECT_NE(parsed.status, 0);
    EXPECT_NE(parsed.err.find("interface/no-such-probe.cfg"), std::string::npos) << parsed.err;
}

// What a script prints with --print: its commands, one a line, shell-quoted.
std::vector<std::string> printed_lines(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command{"env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    const Finished printed = run(command);
    EXPECT_EQ(printed.status, 0) << printed.err;
    std::vector<std::string> lines;
    std::istringstream text(printed.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(FlashScript, ProgramsVerifiesAndResetsThroughOpenocd) {
    const auto lines = printed_lines({board_dir + "/flash", "--print", flash_elf},
                                     {"PROBE=dummy", "OPENOCD=" + openocd});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("program\\ \\{" + flash_elf + "\\}\\ verify\\ reset\\ exit"),
              std::string::npos)
        << lines[0];
    // openocd takes the command: it enters `program` and stops only where the
    // (dummy) probe finds no chip.
    const Finished attempt = run({"bash", "-c", lines[0]});
    EXPECT_NE(attempt.status, 0);
    EXPECT_NE(attempt.err.find("in procedure 'program'"), std::string::npos) << attempt.err;
    EXPECT_NE(attempt.err.find("** OpenOCD init failed **"), std::string::npos) << attempt.err;
    EXPECT_EQ(attempt.err.find("invalid command name"), std::string::npos) << attempt.err;
    EXPECT_EQ(attempt.err.find("wrong # args"), std::string::npos) << attempt.err;
}

TEST(FlashScript, SaysSoWhenThereIsNoImage) {
    const Finished missing = run({board_dir + "/flash", "/no/such/image.elf"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no image at /no/such/image.elf"), std::string::npos) << missing.err;
}

TEST(DebugScript, ItsDebuggerHalfDebugsTheImageOnAGdbServer) {
    // k60sim's GDB server stands in for openocd's: same protocol, same monitor
    // command for a reset.
    Subprocess sim({k60sim, flash_elf, "--gdb", "0"});
    const std::uint16_t port_number = gdb_server_port(sim);
    ASSERT_NE(port_number, 0);
    const std::string port = std::to_string(port_number);

    const auto lines =
        printed_lines({board_dir + "/debug", "--print", flash_elf},
                      {"PROBE=dummy", "OPENOCD=" + openocd, "GDB=" + gdb, "GDB_PORT=" + port});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("gdb_port\\ " + port), std::string::npos) << lines[0];

    // The openocd half: it reads the configuration and stops at the missing chip.
    const Finished server = run({"bash", "-c", lines[0]});
    EXPECT_NE(server.status, 0);
    EXPECT_NE(server.err.find("add flash_bank kinetis k60.pflash"), std::string::npos)
        << server.err;
    EXPECT_NE(server.err.find("add flash_bank kinetis pflash.1"), std::string::npos) << server.err;

    // The gdb half, in batch mode, ending with a kill instead of a prompt.
    const Finished session = run({"bash", "-c", lines[1] + " -nx -batch -ex kill"}, 60s);
    EXPECT_NE(session.out.find("Start address"), std::string::npos)
        << "loaded: " << session.out << session.err;
    EXPECT_TRUE(
        std::regex_search(session.out, std::regex("Breakpoint 1, main \\(\\) at .*Orvane\\.cpp")))
        << session.out << session.err;
    const Finished end = sim.wait(10s);
    EXPECT_EQ(end.status, 0) << end.err;
}

} // namespace
} // namespace tools_test
