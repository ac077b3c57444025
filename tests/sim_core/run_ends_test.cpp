// How runs end, on the run_ends images: idle only when nothing can ever wake
// or reset the core, a run that ends inside a fault handler is a fault, a
// reset loop is a diagnosis, and an invalid EXC_RETURN is named as the handler
// gave it.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace sim_core_test {
namespace {

using k60sim::Machine;
using k60sim::milliseconds;
using k60sim::RunResult;
using k60sim::StopReason;

// The exit statuses of the command line tool as its test compares them. Status 4 is kept apart
// from 1 so that a run that merely met its limit is not taken for a diagnosed one.
constexpr int exit_clean = 0, exit_diagnosis = 1, exit_fault = 3, exit_no_idle = 4;
constexpr std::uint32_t mc_srsl = 0x4007E001;

// A plain, case-sensitive substring search. An empty list gives false, so a check that a text is
// absent proves something only next to one that finds another line.
bool any_line_with(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// ---- Idle detection ---------------------------------------------------------

struct Awaited {
    // Also the suffix of the generated test name and the key by which the test body picks its last
    // check, so it must be unique and made of letters and digits.
    const char* name;
    const char* image;
    std::function<void(Machine&)> schedule; // something at 2 s
    const char* waits_for;                  // in the message of the 1 s run
};

const Awaited awaited_cases[] = {
    {"watchdog", "waits_on_watchdog.elf", [](Machine&) {}, "the watchdog's timeout"},
    {"irq", "waits_for_irq.elf", [](Machine& m) { m.raise_interrupt(0, milliseconds(2000)); },
     "a scheduled interrupt line"},
    {"injection", "waits_for_irq.elf",
     [](Machine& m) { m.inject_exception(16, milliseconds(2000)); }, "an injected exception"},
    {"press", "waits_for_irq.elf",
     [](Machine& m) { m.press_button("SW1", milliseconds(2000), milliseconds(1)); },
     "a pin the board holds"},
    {"input", "waits_for_irq.elf", [](Machine& m) { m.send_to_uart(3, {'x'}, milliseconds(2000)); },
     "input on UART3"},
};

// The parameterised tests run under the suite name Events/IdleRule. The plain TEST cases below,
// also called IdleRule, therefore form a suite of their own and do not use this fixture.
class IdleRule : public ::testing::TestWithParam<Awaited> {};

TEST_P(IdleRule, SomethingStillToComeIsNoIdleAndALongerRunReachesIt) {
    Machine machine;
    machine.load(test_image(GetParam().image));
    GetParam().schedule(machine);
    // The limit lies before the 2 s event, so the run must end by time while naming what is still
    // to come.
    const RunResult short_run = machine.run_until_idle(milliseconds(1000));
    EXPECT_EQ(short_run.reason, StopReason::time_limit) << short_run.message;
    EXPECT_NE(short_run.message.find(GetParam().waits_for), std::string::npos) << short_run.message;
    // Simulated time goes on to the limit even though the core sleeps, which the next run relies
    // on for its starting point.
    EXPECT_EQ(machine.now(), milliseconds(1000));

    // Continues from 1000 ms to 2500 ms, which takes it past the event at 2000 ms.
    const RunResult long_run = machine.run_for(milliseconds(1500));
    EXPECT_EQ(long_run.reason, StopReason::time_limit) << long_run.message;
    // The press and input rows are checked only by the messages and stop reasons above; these
    // branches cover the events with a result that can be read from memory.
    if (std::string(GetParam().name) == "watchdog") {
        EXPECT_EQ(machine.read_memory(mc_srsl, 1).at(0), 0x20) << "the watchdog reset the chip";
    } else if (std::string(GetParam().name) == "irq" ||
               std::string(GetParam().name) == "injection") {
        EXPECT_EQ(word_at(machine, "handled"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, IdleRule, ::testing::ValuesIn(awaited_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(IdleRule, NothingToComeIsIdleAtOnce) {
    Machine machine;
    machine.load(test_image("waits_for_irq.elf"));
    // Run with the default limit; the time check below shows that the end came from the idle rule
    // and not from that limit.
    const RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::idle) << result.message;
    EXPECT_LT(machine.now(), milliseconds(1));
}

TEST(IdleRule, TheCliSaysWhatTheCoreWaitsForWithTheNoIdleStatus) {
    // The interrupt comes at 2 s but the default limit is 1 s, so the tool reports no idle. With a
    // limit of 3 s the same command gets past the interrupt and idles at about 2000 ms with status
    // 0.
    const Outcome waiting = run_k60sim({test_image("waits_for_irq.elf"), "--irq", "0@2s"});
    EXPECT_EQ(waiting.status, exit_no_idle) << waiting.err;
    EXPECT_NE(waiting.err.find("did not idle within 1 s of simulated time: the core waits for an "
                               "injected exception or a scheduled interrupt line"),
              std::string::npos)
        << waiting.err;
    const Outcome reached =
        run_k60sim({test_image("waits_for_irq.elf"), "--irq", "0@2s", "--limit", "3s"});
    EXPECT_EQ(reached.status, exit_clean) << reached.err;
    EXPECT_NE(reached.err.find("the core idles at 2000.0"), std::string::npos) << reached.err;
}

// ---- Fault handlers, reset loops, EXC_RETURN ----------------------------------

TEST(FaultHandler, ThatWaitsForEverEndsTheRunAsTheFaultItHandles) {
    Machine machine;
    machine.load(test_image("fault_spins.elf"));
    const RunResult result = machine.run_until_idle();
    EXPECT_EQ(result.reason, StopReason::fault);
    EXPECT_NE(result.message.find("waits in the hard fault handler after usage fault: "
                                  "undefined or invalid instruction"),
              std::string::npos)
        << result.message;
    // The core is still at the handler's waiting loop, so the fault is still active when it is
    // asked for below.
    EXPECT_EQ(machine.core_register(k60sim::CoreRegister::pc), address_of(machine, "fault_spin"));
    EXPECT_NE(machine.active_fault().find("the hard fault handler"), std::string::npos);
}

TEST(FaultHandler, TheCliGivesTheFaultStatusWhetherTheRunIdlesOrRunsItsTime) {
    // With no extra argument the run is one that looks for idle, and with --run-for it uses up a
    // fixed time. Neither may hide the fault behind a clean status.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--run-for", "2ms"}}) {
        std::vector<std::string> arguments{test_image("fault_spins.elf")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Outcome outcome = run_k60sim(arguments);
        EXPECT_EQ(outcome.status, exit_fault) << outcome.err;
        EXPECT_NE(outcome.err.find("hard fault handler after usage fault"), std::string::npos)
            << outcome.err;
    }
}

struct ResetLoop {
    const char* image;
    // Must leave room for sixteen resets, or the run ends by time before the loop is diagnosed.
    k60sim::Picoseconds limit;
    const char* by;
};

class ResetLoops : public ::testing::TestWithParam<ResetLoop> {};

TEST_P(ResetLoops, AreDiagnosedAfterSixteenSilentResets) {
    Machine machine;
    machine.load(test_image(GetParam().image));
    const RunResult result = machine.run_until_idle(GetParam().limit);
    EXPECT_EQ(result.reason, StopReason::diagnosis) << result.message;
    EXPECT_NE(result.message.find("reset loop: the chip reset itself 16 times in a row"),
              std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find(GetParam().by), std::string::npos) << result.message;
}

// The system reset request repeats well within 1 s. The watchdog image is still waiting after 1 s
// in the idle test, so sixteen of its timeouts take more than 16 s, hence the 30 s.
INSTANTIATE_TEST_SUITE_P(
    Causes, ResetLoops,
    ::testing::Values(ResetLoop{"resets_itself.elf", milliseconds(1000), "SYSRESETREQ"},
                      ResetLoop{"waits_on_watchdog.elf", milliseconds(30000), "the watchdog"}));

TEST(ResetLoops, TheCliGivesTheDiagnosisStatus) {
    const Outcome outcome = run_k60sim({test_image("resets_itself.elf")});
    EXPECT_EQ(outcome.status, exit_diagnosis) << outcome.err;
    EXPECT_NE(outcome.err.find("k60sim: reset loop:"), std::string::npos) << outcome.err;
}

// Each boot sends a character: no reset loop by the rule, yet the resets are
// why the run never idles, and the no-idle line says so.
TEST(ResetLoops, ThatSendAtEveryBootAreCountedWhenTheRunMeetsItsLimit) {
    const Outcome outcome = run_k60sim({test_image("sends_then_resets.elf"), "--limit", "10ms"});
    EXPECT_EQ(outcome.status, exit_no_idle) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with("AAA")) << outcome.out;
    // Holds iterators into outcome.err and not copies, so that string has to outlive it.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(outcome.err, count,
                                  std::regex("k60sim: the core did not idle within 10 ms of "
                                             "simulated time: the chip reset itself ([0-9]+) "
                                             "times in this run, the last by a system reset "
                                             "request \\(SYSRESETREQ\\)\n")))
        << outcome.err;
    // Each boot sends one character before it resets, so the reported count can be checked against
    // the output without fixing how many boots fit in 10 ms.
    EXPECT_EQ(std::stoul(count[1]), outcome.out.size()) << "one reset after each character";
}

TEST(ExceptionReturn, AnInvalidValueIsNamedAsTheHandlerGaveIt) {
    Machine machine;
    machine.load(test_image("bad_exc_return.elf"));
    EXPECT_EQ(machine.run_until_idle().reason, StopReason::fault);
    EXPECT_TRUE(any_line_with(machine.diagnostics(), "EXC_RETURN 0xFFFFFFF0: not a valid"))
        << machine.diagnostics().front();
    // 0xFFFFFFF1 is the handler's value with bit 0 set, and a valid EXC_RETURN in its own right.
    // Naming it would hide what the handler really returned.
    EXPECT_FALSE(any_line_with(machine.diagnostics(), "0xFFFFFFF1"))
        << machine.diagnostics().front();
}

} // namespace
} // namespace sim_core_test
