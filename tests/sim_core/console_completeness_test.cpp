// Every byte the firmware sent or was sent is delivered or reported: what is
// in UART3's transmitter when the firmware exits or locks up still leaves, and
// input that no receiver took, or that the run never sent, is counted in the
// summary.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sim_core_test {
namespace {

using k60sim::Machine;
using k60sim::milliseconds;
using k60sim::StopReason;

struct FinalBytes {
    const char* image;
    // Must be on for the image that ends by a semihosting exit; the lockup image runs without it.
    bool semihosting;
    StopReason ends;
};

class FinalBytesLeave : public ::testing::TestWithParam<FinalBytes> {};

TEST_P(FinalBytesLeave, TheConsoleGetsEveryByteWrittenBeforeTheEnd) {
    Machine machine;
    machine.set_semihosting(GetParam().semihosting);
    machine.load(test_image(GetParam().image));
    std::string delivered;
    // The listener keeps a reference to the string, which therefore has to be declared before the
    // run and live until it is over.
    machine.set_console_listener([&](std::uint8_t byte) { delivered += static_cast<char>(byte); });
    EXPECT_EQ(machine.run_until_idle().reason, GetParam().ends);
    // The stored console and the listener are separate ways out, so both are checked. No further
    // run follows, which means the last byte has to be delivered before run_until_idle() returns.
    EXPECT_EQ(text(machine.console()), "ABC");
    EXPECT_EQ(delivered, "ABC");
    const auto& said = machine.diagnostics();
    // Only the start of the line is fixed. The one byte it counts is part of the ABC above: still
    // in the transmitter at the end, yet delivered.
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& line) {
        return line.starts_with("UART3 sends the 1 byte left in its transmit buffer after the end");
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FinalBytesLeave,
    ::testing::Values(FinalBytes{"sends_then_exits.elf", true, StopReason::exited},
                      FinalBytes{"sends_then_locks_up.elf", false, StopReason::fault}),
    [](const auto& row) { return std::string(row.param.semihosting ? "exit" : "lockup"); });

struct InputCase {
    const char* name;
    const char* image;
    std::string input;
    k60sim::Picoseconds at;
    k60sim::UartInputFate expected;
};

// Characters that arrive are counted even if they are then lost. With the receiver off both of
// "ab" arrive and both are lost; with a receiver that is on but never read, the first of "abc"
// stays and the other two overrun.
const InputCase input_cases[] = {
    {"receiver_off", "receiver_off.elf", "ab", milliseconds(1), {2, 2, 0, 0}},
    {"overrun", "never_reads.elf", "abc", milliseconds(1), {3, 0, 2, 0}},
    {"after_the_end", "never_reads.elf", "xyz", milliseconds(2000), {0, 0, 0, 3}},
};

class InputFates : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputFates, AreCountedInTheSummary) {
    Machine machine;
    machine.load(test_image(GetParam().image));
    // The input is queued before the run, with the simulated time at which it is to arrive.
    machine.send_to_uart(3, bytes(GetParam().input), GetParam().at);
    // The limit separates the cases: input at 1 ms falls inside the run, input at 2000 ms lies
    // beyond its 100 ms and can only be counted as not sent.
    machine.run_until_idle(milliseconds(100));
    const k60sim::UartInputFate fate = machine.summary().console_input;
    EXPECT_EQ(fate.arrived, GetParam().expected.arrived);
    EXPECT_EQ(fate.receiver_off, GetParam().expected.receiver_off);
    EXPECT_EQ(fate.overrun, GetParam().expected.overrun);
    EXPECT_EQ(fate.not_sent, GetParam().expected.not_sent);
}

INSTANTIATE_TEST_SUITE_P(Input, InputFates, ::testing::ValuesIn(input_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The two inputs end in different counts of one summary: "ab" arrives at 1 ms while the receiver
// is off, and "cd" is due at 2 s, after the run has ended.
TEST(InputFates, TheCliSummarySaysWhatWasLostAndWhatWasNeverSent) {
    const Outcome outcome =
        run_k60sim({test_image("receiver_off.elf"), "--input", "ab@1ms", "--input", "cd@2s"});
    EXPECT_NE(outcome.err.find("  console input: 2 characters received, 2 lost while the receiver "
                               "was off (UART3_C2 RE = 0); 2 characters never sent: the run "
                               "ended first\n"),
              std::string::npos)
        << outcome.err;
}

} // namespace
} // namespace sim_core_test
