// A workload shaped like an RTOS port on the whole exception model at once: a
// SysTick tick, PendSV context switches between tasks on the process stack,
// BASEPRI critical sections, SVC starting the first task, an interrupt-driven
// shell on UART3 and an idle task asleep in WFI.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using namespace k60sim;

TEST(Scheduler, TasksSwitchOnTheTickAndTheShellAnswersTypedLines) {
    Machine machine;
    machine.load(test_image("scheduler.elf"));
    machine.send_to_uart(3, bytes("ping\r"), milliseconds(20));
    machine.send_to_uart(3, bytes("pong\r"), milliseconds(50));
    const RunResult result = machine.run_for(milliseconds(100));
    EXPECT_EQ(result.reason, StopReason::time_limit) << result.message;
    EXPECT_EQ(word_at(machine, "unexpected_exception"), 0u);
    EXPECT_EQ(text(machine.console()), "> pong\r\n> ?\r\n> ");

    // SysTick reloads every 20972 core cycles (RVR 20971) at 20.97152 MHz.
    EXPECT_EQ(word_at(machine, "ticks"), 99u);
    EXPECT_EQ(word_at(machine, "counted"), 9u) << "one count per 10 ticks asleep";
    EXPECT_EQ(word_at(machine, "priority_bits_read"), 0xF0u) << "four implemented bits";
    EXPECT_EQ(word_at(machine, "shell_control"), 2u) << "privileged thread on the process stack";
}

TEST(Scheduler, TheShellAnswersInputFromTheCommandLine) {
    const Outcome run =
        run_k60sim({test_image("scheduler.elf"), "--input", "ping\\r@5ms", "--run-for", "30ms"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "> pong\r\n> ");
}

} // namespace
} // namespace sim_core_test
