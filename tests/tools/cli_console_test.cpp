// k60sim --console pty: the console on a pseudo-terminal, read by a test that
// opens it as picocom or screen open a serial port.
#include "support/paths.hpp"
#include "support/subprocess.hpp"
#include "support/terminal.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

namespace tools_test {
namespace {

using namespace std::chrono_literals;

TEST(ConsolePty, ATerminalOnThePseudoTerminalReadsTheWholeBanner) {
    Subprocess sim({k60sim, flash_elf, "--console", "pty"});
    ASSERT_TRUE(sim.wait_for_err("waiting for a terminal", 10s)) << sim.err();
    std::smatch path;
    const std::string err = sim.err();
    ASSERT_TRUE(std::regex_search(err, path, std::regex("console on (/dev/pts/[0-9]+)"))) << err;

    const int terminal = open_like_a_terminal(path[1]);
    ASSERT_GE(terminal, 0) << path[1];
    // One byte more than the banner: nothing may follow it.
    const std::string received = read_terminal(terminal, banner.size() + 1);
    EXPECT_EQ(received, banner);
    EXPECT_TRUE(sim.wait_for_err("stays open until the terminal closes it", 10s)) << sim.err();
    ::close(terminal);

    const Finished end = sim.wait(20s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "") << "the console went to the pseudo-terminal, not to standard output";
}

TEST(ConsolePty, RefusesAnUnknownConsole) {
    const Finished bad = run({k60sim, flash_elf, "--console", "serial"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("--console wants \"pty\" or \"stdout\""), std::string::npos) << bad.err;
}

} // namespace
} // namespace tools_test
