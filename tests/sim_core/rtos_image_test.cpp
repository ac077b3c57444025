// The benchmark's RTOS-shaped image (bench/images/rtos.c) for a short
// simulated time, through a mixed phase, a compute phase and into the next
// mixed one: it must do all its work (its own result checks, the serial input
// received whole, ticks, PIT periods, jobs) and come out identical with the
// fast paths (poll skipping, straight-line blocks) on and off.
#include "rtos_workload.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sim_core_test {
namespace {

using namespace k60sim;
using namespace k60sim::bench;

struct RtosRun {
    explicit RtosRun(bool fast_paths) {
        machine.set_poll_skipping(fast_paths);
        machine.set_straight_line_blocks(fast_paths);
        machine.load(std::string(K60SIM_BENCH_IMAGES_DIR) + "/bench_rtos.elf");
        input = feed_rtos_input(machine, duration);
        result = machine.run_for(duration);
        counters = read_rtos_counters(machine);
    }
    static constexpr Picoseconds duration = milliseconds(600);
    Machine machine;
    RtosInput input;
    RunResult result;
    RtosCounters counters;
};

TEST(RtosImage, DoesItsWorkAlikeWithTheFastPathsOnAndOff) {
    const RtosRun fast(true);
    const RtosRun every(false);
    for (const RtosRun* run : {&fast, &every}) {
        EXPECT_EQ(run->result.reason, StopReason::time_limit) << run->result.message;
        EXPECT_EQ(rtos_work_missing(run->counters, run->input, RtosRun::duration), "");
    }
    EXPECT_EQ(rtos_difference(fast.counters, every.counters), "");
    EXPECT_EQ(fast.machine.now(), every.machine.now());
    EXPECT_EQ(fast.machine.instructions(), every.machine.instructions());
    EXPECT_EQ(every.machine.block_timed_instructions(), 0u);
    EXPECT_EQ(every.machine.skipped_instructions(), 0u);

    // The compute phase (250-500 ms) gives four jobs a PIT period, the mixed
    // phases one every fourth: far more jobs than 350 ms of mixed alone.
    const RtosCounters& c = fast.counters;
    EXPECT_GT(c["rtos_crc_jobs"] + c["rtos_sort_jobs"], 100u);
    EXPECT_GT(c["rtos_crc_jobs"], 0u);
    EXPECT_GT(c["rtos_sort_jobs"], 0u);
    EXPECT_GT(c["rtos_sem_saturated"], 0u) << "the compute phase offers more jobs than are done";
    EXPECT_EQ(c["rtos_uart_interrupts"], fast.input.bytes);
}

TEST(RtosImage, ItsCheckSeesInputThatDidNotArrive) {
    RtosRun run(true);
    RtosInput more = run.input;
    more.bytes += 1;
    EXPECT_NE(rtos_work_missing(run.counters, more, RtosRun::duration), "");
    more = run.input;
    more.crc ^= 1;
    EXPECT_NE(rtos_work_missing(run.counters, more, RtosRun::duration), "");
}

} // namespace
} // namespace sim_core_test
