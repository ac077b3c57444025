// k60sim --console pty: the console on a pseudo-terminal, read by a test that
// opens it as picocom or screen open a serial port.
#include "support/paths.hpp"
#include "support/subprocess.hpp"
#include "support/terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <unistd.h>

namespace tools_test {
namespace {

using namespace std::chrono_literals;

TEST(ConsolePty, ATerminalOnThePseudoTerminalReadsTheWholeBanner) {
    Subprocess sim({k60sim, flash_elf, "--console", "pty"});
    ASSERT_TRUE(sim.wait_for_err("waiting for a terminal", 10s)) << sim.err();
    std::smatch path;
    // `path` keeps iterators into the string it was matched against, so the text is held in a
    // named variable that outlives each use of `path[1]`.
    const std::string err = sim.err();
    ASSERT_TRUE(std::regex_search(err, path, std::regex("console on (/dev/pts/[0-9]+)"))) << err;

    const int terminal = open_like_a_terminal(path[1]);
    ASSERT_GE(terminal, 0) << path[1];
    // One byte more than the banner: nothing may follow it.
    const std::string received = read_terminal(terminal, banner.size() + 1);
    EXPECT_EQ(received, banner);
    // Checked while the descriptor is still open: the simulator ends its run only after the close
    // below, so waiting for its exit any earlier would run into the timeout.
    EXPECT_TRUE(sim.wait_for_err("stays open until the terminal closes it", 10s)) << sim.err();
    ::close(terminal);

    const Finished end = sim.wait(20s);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "") << "the console went to the pseudo-terminal, not to standard output";
}

// Starts k60sim with its console on a pseudo-terminal and attaches a terminal.
int attach_terminal(Subprocess& sim) {
    // gtest's ASSERT macros return without a value and so can't be used in a function returning
    // int. Failures are recorded with EXPECT or ADD_FAILURE instead, and -1 tells the caller,
    // which must assert on the descriptor before using it. On success the caller owns the
    // descriptor and closes it.
    EXPECT_TRUE(sim.wait_for_err("waiting for a terminal", 10s)) << sim.err();
    std::smatch path;
    const std::string err = sim.err();
    if (!std::regex_search(err, path, std::regex("console on (/dev/pts/[0-9]+)"))) {
        ADD_FAILURE() << err;
        return -1;
    }
    const int terminal = open_like_a_terminal(path[1]);
    EXPECT_TRUE(sim.wait_for_err("terminal attached", 10s)) << sim.err();
    return terminal;
}

// The echo console on UART3's receive interrupt (sleeping in WFI in between), and
// the one that polls S1.
class EchoOverPty : public ::testing::TestWithParam<const char*> {};

TEST_P(EchoOverPty, WhatTheTerminalTypesComesBack) {
    // Taken before the simulator starts, so that the wall time measured after its exit covers the
    // whole simulated run and is an upper bound for it.
    const auto started = std::chrono::steady_clock::now();
    Subprocess sim({k60sim, test_images_dir + "/" + GetParam(), "--console", "pty"});
    const int terminal = attach_terminal(sim);
    ASSERT_GE(terminal, 0);
    // Reading the prompt first also orders the test: nothing is typed until the image is ready to
    // receive it.
    EXPECT_EQ(read_terminal(terminal, 2), "> ") << "the prompt: the receiver is on";
    ASSERT_EQ(::write(terminal, "hello\r", 6), 6);
    EXPECT_EQ(read_terminal(terminal, 6), "hello\r");
    // ESC [ A is what a terminal sends for the up arrow. A line discipline that echoed or edited
    // input would change these three bytes, as it could turn the "\r" above into "\n".
    ASSERT_EQ(::write(terminal, "\x1b[A", 3), 3);
    EXPECT_EQ(read_terminal(terminal, 3), "\x1b[A") << "raw: escapes pass as typed";
    ::close(terminal);

    const Finished end = sim.wait(20s);
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_EQ(end.status, 0) << end.err;
    std::smatch simulated;
    ASSERT_TRUE(
        std::regex_search(end.err, simulated, std::regex("the terminal closed at ([0-9.]+) ms")))
        << end.err;
    EXPECT_LE(std::stod(simulated[1]), wall_ms) << "simulated time never runs ahead of wall time";
    EXPECT_EQ(end.err.find("stuck"), std::string::npos) << "a terminal may always type more";
}

INSTANTIATE_TEST_SUITE_P(ConsolePty, EchoOverPty,
                         ::testing::Values("echo_irq.elf", "echo_polled.elf"));

TEST(ConsolePty, RunForEndsTheSessionNoSoonerThanTheWallClock) {
    const auto started = std::chrono::steady_clock::now();
    Subprocess sim({k60sim, flash_elf, "--console", "pty", "--run-for", "300ms"});
    const int terminal = attach_terminal(sim);
    ASSERT_GE(terminal, 0);
    EXPECT_EQ(read_terminal(terminal, banner.size()), banner);
    EXPECT_TRUE(sim.wait_for_err("the run time is over at 300.000 ms", 10s)) << sim.err();
    // Measured once the end is reported and before the close, so closing the terminal can't be
    // what ended the run. Start-up and attaching are included, which is why only a lower bound is
    // checked.
    const auto wall = std::chrono::steady_clock::now() - started;
    EXPECT_GE(wall, 300ms) << "300 ms of simulated time take 300 ms";
    ::close(terminal);
    EXPECT_EQ(sim.wait(20s).status, 0);
}

// A terminal that pastes as fast as it can: the console stops reading while
// its queue is full, so the terminal's writes wait (bounded memory), and at
// the end every byte the terminal wrote is accounted for: received by the
// UART, given to it and not yet sent, or dropped with a word. The wait keeps
// the line busy: 300 ms at 115200 baud carry 3456 characters of 10 bits.
TEST(ConsolePty, APasteWaitsForTheLineAndWhatIsLeftIsReported) {
    Subprocess sim(
        {k60sim, test_images_dir + "/never_reads.elf", "--console", "pty", "--run-for", "300ms"});
    const int terminal = attach_terminal(sim);
    ASSERT_GE(terminal, 0);
    const std::vector<char> paste(4096, 'p');
    std::size_t written = 0;
    const auto paste_until = std::chrono::steady_clock::now() + 150ms;
    while (std::chrono::steady_clock::now() < paste_until) {
        const ssize_t n = ::write(terminal, paste.data(), paste.size());
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else {
            ::usleep(1000); // the console is not reading: the line has no room
        }
    }
    EXPECT_LT(written, 512u * 1024) << "back-pressure: the paste waits for the line";
    ASSERT_TRUE(sim.wait_for_err("run over; ", 10s)) << sim.err();
    ::close(terminal);
    const Finished end = sim.wait(20s);
    std::smatch received;
    std::smatch dropped;
    ASSERT_TRUE(std::regex_search(end.err, received,
                                  std::regex("console input: ([0-9]+) characters received")))
        << end.err;
    ASSERT_TRUE(std::regex_search(
        end.err, dropped,
        std::regex("k60sim: ([0-9]+) bytes typed on the console were dropped: the run ended")))
        << end.err;
    std::smatch unsent;
    const std::size_t not_sent =
        std::regex_search(end.err, unsent, std::regex("([0-9]+) characters? never sent"))
            ? std::stoul(unsent[1])
            : 0;
    EXPECT_EQ(std::stoul(received[1]) + not_sent + std::stoul(dropped[1]), written) << end.err;
    EXPECT_GT(std::stoul(received[1]), 3000u) << "the paste goes at the line's pace\n" << end.err;
}

TEST(ConsolePty, RefusesAnUnknownConsole) {
    const Finished bad = run({k60sim, flash_elf, "--console", "serial"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("--console wants \"pty\" or \"stdout\""), std::string::npos) << bad.err;
}

} // namespace
} // namespace tools_test
