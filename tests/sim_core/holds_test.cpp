// Holds from outside that overlap: two --irq holds of one line, two presses of
// one button. The line stays high, the button down, until the last hold ends;
// an inner hold's end does not end the outer one.
#include "test_images.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace sim_core_test {
namespace {

using k60sim::Machine;
using k60sim::milliseconds;
using k60sim::Picoseconds;

struct Holds {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> held; // from, to, in ms
    Picoseconds first_down;
    Picoseconds last_up;
};

const Holds hold_cases[] = {
    {"inner", {{1, 5}, {2, 3}}, milliseconds(1), milliseconds(5)},
    {"overlapping", {{1, 3}, {2, 5}}, milliseconds(1), milliseconds(5)},
    {"touching", {{1, 3}, {3, 5}}, milliseconds(1), milliseconds(5)},
    {"later_first", {{3, 5}, {1, 4}}, milliseconds(1), milliseconds(5)},
    {"bridged", {{1, 2}, {3, 4}, {2, 3}}, milliseconds(1), milliseconds(4)},
};

class OverlappingHolds : public ::testing::TestWithParam<Holds> {
  protected:
    void SetUp() override { machine.load(test_image("waits_for_irq.elf")); }
    Machine machine;
};

TEST_P(OverlappingHolds, OfOneButtonKeepItDownUntilTheLastEnds) {
    for (const auto& [from, to] : GetParam().held) {
        machine.press_button("SW1", milliseconds(from), milliseconds(to - from));
    }
    machine.run_for(milliseconds(8));
    const std::vector<k60sim::PinEdge> edges = machine.pin_edges({'A', 19}, 1, milliseconds(8));
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].time, GetParam().first_down);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[1].time, GetParam().last_up);
    EXPECT_TRUE(edges[1].level);
}

// IRQ 0 is enabled and its handler returns at once: while the line is high the
// handler runs again and again.
TEST_P(OverlappingHolds, OfOneInterruptLineKeepItHighUntilTheLastEnds) {
    for (const auto& [from, to] : GetParam().held) {
        machine.raise_interrupt(0, milliseconds(from), milliseconds(to - from));
    }
    const auto entries_over = [&](Picoseconds from, Picoseconds to) {
        machine.run_for(from - machine.now());
        const std::uint32_t before = word_at(machine, "handled");
        machine.run_for(to - from);
        return word_at(machine, "handled") - before;
    };
    const Picoseconds quarter = milliseconds(1) / 4;
    EXPECT_EQ(entries_over(0, GetParam().first_down - quarter), 0u);
    for (Picoseconds t = GetParam().first_down; t < GetParam().last_up; t += milliseconds(1)) {
        EXPECT_GT(entries_over(t + quarter, t + 3 * quarter), 0u) << "high at " << t;
    }
    EXPECT_EQ(entries_over(GetParam().last_up + quarter, GetParam().last_up + 3 * quarter), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sets, OverlappingHolds, ::testing::ValuesIn(hold_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace sim_core_test
