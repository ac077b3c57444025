// The clock output pins: TRACE_CLKOUT on PTA6 and CLKOUT on PTC3.
#include "chip_fixture.hpp"

namespace k60sim::testing {
namespace {

using ClockOutputsTest = ChipTest;

// The half periods of the edges in [from, to), checked to alternate.
std::vector<Picoseconds> half_periods(const std::vector<PinEdge>& edges) {
    // A window with fewer than two edges gives an empty list, and n edges give n - 1 half periods.
    // A caller that loops over the result therefore has to check separately that there was
    // something to measure.
    std::vector<Picoseconds> halves;
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NE(edges[i].level, edges[i - 1].level);
        halves.push_back(edges[i].time - edges[i - 1].time);
    }
    return halves;
}

// One case: the registers to write, and the half period they should put on the pin.
struct Output {
    const char* name;
    Pin pin;
    std::uint32_t pcr;
    std::uint32_t pcr_value;
    std::uint32_t sopt2;
    bool flexbus_gate;
    Picoseconds half_period; // 0: no clock on the pin
};

TEST_F(ClockOutputsTest, PinsCarryTheSelectedClock) {
    const Output table[] = {
        {"trace clock from the core clock / 2",
         {'A', 6},
         reg::porta + 0x18,
         0x700,
         0x1000,
         false,
         nanoseconds(10)},
        {"trace clock from MCGOUTCLK / 2",
         {'A', 6},
         reg::porta + 0x18,
         0x700,
         0x0000,
         false,
         nanoseconds(10)},
        {"CLKOUT: FlexBus clock",
         {'C', 3},
         reg::portc + 0x0C,
         0x500,
         0x1000,
         true,
         nanoseconds(10)},
        {"CLKOUT: FlexBus gate off", {'C', 3}, reg::portc + 0x0C, 0x500, 0x1000, false, 0},
        {"CLKOUT: flash clock", {'C', 3}, reg::portc + 0x0C, 0x500, 0x1040, false, nanoseconds(20)},
        {"PTC3 as GPIO", {'C', 3}, reg::portc + 0x0C, 0x100, 0x1000, true, 0},
    };
    // The CLKOUT row with the gate off expects no clock after the row before it has set the gate
    // bit, so each case starts from a restarted chip.
    for (const Output& row : table) {
        SCOPED_TRACE(row.name);
        restart();
        bring_up_clocks();
        // Opens the port clock gates ahead of the PCR write below.
        set_bits32(reg::sim_scgc5, 0x3E00);
        write32(reg::sim_sopt2, row.sopt2);
        if (row.flexbus_gate) {
            set_bits32(reg::sim_scgc7, 0x1);
        }
        write32(row.pcr, row.pcr_value);
        run_for(microseconds(1));
        const Picoseconds from = host.time;
        // The window lies ahead of the simulated time, so the edges are worked out without running
        // the chip through it.
        const std::vector<PinEdge> edges = chip->pin_edges(row.pin, from, from + nanoseconds(200));
        // Leaving here also keeps a zero half period out of the division below.
        if (row.half_period == 0) {
            EXPECT_TRUE(edges.empty());
            continue;
        }
        // The window is a whole number of half periods, so the count does not depend on the phase:
        // 200 ns / 10 ns = 20 edges, or 10 for the flash clock's 20 ns.
        ASSERT_EQ(edges.size(), nanoseconds(200) / row.half_period);
        for (Picoseconds half : half_periods(edges)) {
            EXPECT_EQ(half, row.half_period);
        }
        for (const PinEdge& edge : edges) {
            EXPECT_GE(edge.time, from);
            EXPECT_LT(edge.time, from + nanoseconds(200));
        }
    }
}

TEST_F(ClockOutputsTest, AWindowInThePastSeesTheClockOfThen) {
    // The pin is set up while the chip still runs on its reset clock, and the clocks change only
    // after 5 us. The window from 1 us to 2 us thus lies wholly before the change.
    set_bits32(reg::sim_scgc5, 0x0200);
    write32(reg::porta + 0x18, 0x700);
    run_for(microseconds(5));
    bring_up_clocks();
    // At reset the core ran at 20.97 MHz: the pin at half of it, 47.7 ns per half.
    const std::vector<Picoseconds> early =
        half_periods(chip->pin_edges({'A', 6}, microseconds(1), microseconds(2)));
    // Without this check an empty window would pass the loop below unnoticed.
    ASSERT_FALSE(early.empty());
    for (Picoseconds half : early) {
        // 32768 Hz * 640 = 20'971'520 Hz; the pin's half period equals one core cycle, 47683.7 ps.
        // Edges fall on whole picoseconds, hence the tolerance of 1.
        EXPECT_NEAR(static_cast<double>(half), 1e12 / (2 * 32768 * 640 / 2.0), 1.0);
    }
    const Picoseconds now = host.time;
    const std::vector<Picoseconds> late =
        half_periods(chip->pin_edges({'A', 6}, now, now + 1'000'000));
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(late.front(), nanoseconds(10));
}

} // namespace
} // namespace k60sim::testing
