// The DWT's cycle counter on the real core: the figure code measures with it is
// the instructions it ran (one core cycle each), at the reset clocks' fractional
// cycle length and across the counter's wrap; and the reserved addresses of the
// private peripheral bus around the debug blocks are bus faults.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace sim_core_test {
namespace {

using k60sim::Error;
using k60sim::Machine;

constexpr std::uint32_t dwt_cyccnt = 0xE0001004;
constexpr std::uint32_t scb_cfsr = 0xE000ED28, scb_bfar = 0xE000ED38;
constexpr std::uint32_t preciserr_and_bfarvalid = (1u << 9) | (1u << 15);
// measure_loop's instructions outside the span between its two reads of CYCCNT.
constexpr std::uint64_t instructions_outside_the_span = 6;

class CycleCounter : public ::testing::Test {
  protected:
    void SetUp() override { machine.load(test_image("cycle_counter.elf")); }
    Machine machine;
};

TEST_F(CycleCounter, MeasuresTheInstructionsOfALoopExactly) {
    machine.call("start_cycle_counter");
    for (const std::uint32_t passes : {1u, 2u, 10u, 1000u, 1'000'000u}) {
        const std::uint64_t before = machine.instructions();
        const std::uint32_t measured = machine.call("measure_loop", {passes});
        const std::uint64_t executed = machine.instructions() - before;
        EXPECT_EQ(executed, 2 * std::uint64_t{passes} + 7) << passes << " passes";
        EXPECT_EQ(measured, executed - instructions_outside_the_span) << passes << " passes";
        EXPECT_EQ(word_at(machine, "measured_cycles"), measured);
    }
    EXPECT_TRUE(machine.diagnostics().empty()) << machine.diagnostics().front();
}

TEST_F(CycleCounter, CountsAcrossTheWrapAndOnlyOnceEnabled) {
    EXPECT_EQ(machine.call("measure_loop", {100}), 0u) << "TRCENA and CYCCNTENA are off";
    machine.call("start_cycle_counter");
    machine.preset_register(dwt_cyccnt, 4, 0xFFFFFF00);
    EXPECT_EQ(machine.call("measure_loop", {1000}), 2001u);
    EXPECT_LT(machine.read_word(dwt_cyccnt), 0x1000u) << "wrapped through 0";
}

TEST_F(CycleCounter, DelayLoopEndsOnceCountingAndIsStuckBefore) {
    try {
        machine.call("wait_cycles", {1000});
        ADD_FAILURE() << "a delay loop on a counter that does not count returned";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("stuck: wait_cycles polls DWT_CYCCNT"),
                  std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("TRCENA (bit 24) is clear"), std::string::npos)
            << error.what();
    }
    // Its reads come 4 instructions apart, the first pass's 1 after the start:
    // pass k sees 4k + 1 cycles, the call runs 4k + 7 instructions for the first
    // k that reaches n.
    Machine fresh;
    fresh.load(test_image("cycle_counter.elf"));
    fresh.call("start_cycle_counter");
    for (const std::uint32_t n : {1u, 2u, 5u, 6u, 2'097'152u}) {
        const std::uint64_t before = fresh.instructions();
        fresh.call("wait_cycles", {n});
        const std::uint64_t passes = (n - 1 + 3) / 4;
        EXPECT_EQ(fresh.instructions() - before, 4 * passes + 7) << n << " cycles";
    }
}

TEST_F(CycleCounter, ReservedAddressesAroundTheDebugBlocksAreBusFaults) {
    for (const std::uint32_t address : {0xE0003000u, 0xE0040000u, 0xE000D000u}) {
        Machine faulting;
        faulting.load(test_image("cycle_counter.elf"));
        EXPECT_THROW(faulting.call("read_word_at", {address}), Error) << std::hex << address;
        EXPECT_EQ(faulting.read_word(scb_cfsr) & preciserr_and_bfarvalid, preciserr_and_bfarvalid)
            << std::hex << address;
        EXPECT_EQ(faulting.read_word(scb_bfar), address);
    }
    EXPECT_EQ(machine.call("read_word_at", {0xE0001000}), 0x40000000u) << "DWT_CTRL is there";
}

// The reset entry's measurement of 100 passes, as the trace of a CLI run shows
// its two reads: 201 cycles apart, and nothing reported as unmodelled.
TEST(CycleCounterCli, TraceShowsTheTwoReadsTheLoopApart) {
    const std::string trace = output_path("trace");
    const Outcome outcome = run_k60sim({test_image("cycle_counter.elf"), "--trace", trace});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("unimplemented"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("guest error"), std::string::npos) << outcome.err;
    const std::string text = read_text(trace);
    std::remove(trace.c_str());
    EXPECT_NE(text.find(" start_cycle_counter W32 0xE000EDFC CoreDebug_DEMCR 0x01000000\n"),
              std::string::npos)
        << text;
    const std::regex read(R"( measure_loop R32 0xE0001004 DWT_CYCCNT 0x([0-9A-F]{8})\n)");
    std::vector<std::uint32_t> counts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), read);
         it != std::sregex_iterator(); ++it) {
        counts.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
    }
    ASSERT_EQ(counts.size(), 2u) << text;
    EXPECT_EQ(counts[1] - counts[0], 2 * 100 + 1);
}

} // namespace
} // namespace sim_core_test
