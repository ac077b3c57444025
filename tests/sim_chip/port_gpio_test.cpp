// GPIO and PORT: who drives a pin, what PDIR reads, pin interrupts and the
// digital filter, through register accesses and the board holding pins.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

// The tests set up pins through PORT and GPIO registers while hold_pin() plays the board, queuing
// levels for given times, with nullopt meaning that nothing holds the pin. They then look at the
// result from several sides: PDIR, the recorded pin edges, ISF, the port's interrupt line and the
// never_changes() answers. PORT registers need their SCGC5 gates open, which the fixture does
// once; restart() builds a fresh chip with the gates closed, so a loop that restarts must open
// them again. Interrupt modes are mostly set after the pull has raised the pin, so that this first
// rise is not taken for a press.
constexpr std::uint32_t gpioa = 0x400FF000, gpioe = 0x400FF100, porte = 0x4004D000;
constexpr std::uint32_t pdor = 0x00, psor = 0x04, pcor = 0x08, ptor = 0x0C, pdir = 0x10,
                        pddr = 0x14;
constexpr std::uint32_t isfr = 0xA0, dfer = 0xC0, dfcr = 0xC4, dfwr = 0xC8;
// MUX = 1 selects GPIO, and 0x300 further down is MUX = 3. In the pull field, 0x3 pulls up and 0x2
// pulls down. ISF is the PCR's copy of the pin's bit in ISFR.
constexpr std::uint32_t mux_gpio = 0x100, pull_up = 0x3, isf = 0x01000000;
constexpr std::uint32_t pcr(unsigned pin) {
    return 4 * pin;
}
// IRQC starts at bit 16 of a PCR, so irqc(10) is 0x000A0000.
constexpr std::uint32_t irqc(std::uint32_t mode) {
    return mode << 16;
}

class PortGpioTest : public ChipTest {
  protected:
    PortGpioTest() { set_bits32(reg::sim_scgc5, 0x3E00); } // PORTA-PORTE gates

    bool line(char port) { return host.lines[irq::port(port)]; }
};

TEST_F(PortGpioTest, AnOutputDrivesItsPinOnlyOnTheGpioFunction) {
    // The port data is set up while MUX is still 0. PDOR takes the value, but the pin must record
    // no edge until the GPIO function is selected.
    write32(gpioa + pddr, 1u << 11);
    write32(gpioa + psor, 1u << 11);
    EXPECT_EQ(read32(gpioa + pdor), 1u << 11);
    EXPECT_FALSE(chip->pin_history({'A', 11}).size() > 0) << "MUX 0: the pin is not driven";

    // Time is set directly, without update(), so each edge below has to take its time from the
    // register write that causes it.
    host.time = microseconds(10);
    // PDOR bit 11 is already 1, so selecting GPIO raises the pin at once: this is the first
    // expected edge.
    write32(reg::porta + pcr(11), mux_gpio);
    host.time = microseconds(20);
    write32(gpioa + pcor, 1u << 11);
    host.time = microseconds(30);
    // Pin 11 was cleared at 20 us, so the toggle raises it again. Pin 12 toggles in PDOR only,
    // because its PDDR bit is 0, and it must show no edges.
    write32(gpioa + ptor, (1u << 11) | (1u << 12)); // PTA12: an input, only PDOR changes
    EXPECT_EQ(read32(gpioa + pdor), (1u << 11) | (1u << 12));
    host.time = microseconds(40);
    write32(reg::porta + pcr(11), 0); // back to the disabled function: floats low

    const std::vector<PinEdge> edges = chip->pin_edges({'A', 11}, 0, microseconds(50));
    const std::vector<PinEdge> expected{{microseconds(10), true},
                                        {microseconds(20), false},
                                        {microseconds(30), true},
                                        {microseconds(40), false}};
    ASSERT_EQ(edges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(edges[i].time, expected[i].time) << i;
        EXPECT_EQ(edges[i].level, expected[i].level) << i;
    }
    EXPECT_TRUE(chip->pin_edges({'A', 12}, 0, microseconds(50)).empty());
    // The values are ORed, so the result is 0 only if all three registers read 0.
    EXPECT_EQ(read32(gpioa + psor) | read32(gpioa + pcor) | read32(gpioa + ptor), 0u)
        << "write-only";
}

TEST_F(PortGpioTest, PdirReadsTheBoardThePullOrNothing) {
    struct Case {
        const char* what;
        std::uint32_t pcr;
        std::optional<bool> held;
        bool reads;
    };
    const Case cases[] = {
        {"floating input", mux_gpio, std::nullopt, false},
        {"pull-up", mux_gpio | pull_up, std::nullopt, true},
        {"pull-down", mux_gpio | 0x2, std::nullopt, false},
        {"held low against the pull-up", mux_gpio | pull_up, false, false},
        {"held high against the pull-down", mux_gpio | 0x2, true, true},
        {"another digital function reads too", 0x300 | pull_up, std::nullopt, true},
        {"analog (MUX 0) reads 0", pull_up, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh chip, or the hold and the PCR of the case before would still
        // apply.
        restart();
        set_bits32(reg::sim_scgc5, 0x3E00);
        chip->hold_pin({'E', 26}, 0, c.held);
        // Applies the hold due at time 0 before the PCR is written.
        chip->update(0);
        write32(porte + pcr(26), c.pcr);
        // Compares the whole word, so the other pins of port E must read 0 as well.
        EXPECT_EQ(read32(gpioe + pdir), c.reads ? 1u << 26 : 0u) << c.what;
    }
    write32(gpioe + pdir, 0xFFFFFFFF);
    EXPECT_EQ(read32(gpioe + pdir), 0u) << "PDIR is read-only";
}

TEST_F(PortGpioTest, TheBoardChangesAPinAtItsTime) {
    write32(porte + pcr(26), mux_gpio | pull_up);
    // Both changes are queued before time moves. Letting go with nullopt brings the pin back to
    // its pull-up, which makes the second change a rise.
    chip->hold_pin({'E', 26}, milliseconds(2), false);
    chip->hold_pin({'E', 26}, milliseconds(3), std::nullopt);
    run_until(milliseconds(2) - 1);
    EXPECT_EQ(read32(gpioe + pdir), 1u << 26);
    run_until(milliseconds(2));
    EXPECT_EQ(read32(gpioe + pdir), 0u);
    run_until(milliseconds(4));
    EXPECT_EQ(read32(gpioe + pdir), 1u << 26);
    const std::vector<PinEdge> edges = chip->pin_edges({'E', 26}, 0, milliseconds(4));
    ASSERT_EQ(edges.size(), 3u); // up with its pull at 0, pressed, released
    // Edge 0 is the rise to the pull at time 0, so the board's own changes start at index 1.
    EXPECT_EQ(edges[1].time, milliseconds(2));
    EXPECT_EQ(edges[2].time, milliseconds(3));
}

// ISF is not cleared between the two checks, so flag_high also covers a flag left from the fall: a
// falling-edge mode has it true although the rise sets nothing.
struct IrqcCase {
    const char* what;
    std::uint32_t mode;
    // The input goes low at 1 ms and high again at 2 ms: ISF and the line after each.
    bool flag_low, flag_high;
    bool interrupts;
};

TEST_F(PortGpioTest, IrqcSetsIsfOnTheEdgesAndLevelsItNames) {
    const IrqcCase cases[] = {
        {"falling edge", 10, true, true, true},
        {"rising edge", 9, false, true, true},
        {"either edge", 11, true, true, true},
        {"logic 0", 8, true, true, true},
        {"logic 1 (high from the pull at once)", 12, true, true, true},
        {"DMA on falling: ISF without an interrupt", 2, true, true, false},
        {"off", 0, false, false, false},
    };
    for (const IrqcCase& c : cases) {
        restart();
        set_bits32(reg::sim_scgc5, 0x3E00);
        // The pull raises the pin while IRQC is 0, and any flag is cleared before the mode is set,
        // so an edge mode starts with ISF clear.
        write32(reg::porta + pcr(19), mux_gpio | pull_up);
        write32(reg::porta + isfr, 0xFFFFFFFF);
        write32(reg::porta + pcr(19), mux_gpio | pull_up | irqc(c.mode));
        chip->hold_pin({'A', 19}, milliseconds(1), false);
        chip->hold_pin({'A', 19}, milliseconds(2), std::nullopt);
        // Logic 1 is left out because the pulled-up pin meets it as soon as the mode is set.
        if (c.mode != 12) {
            EXPECT_EQ(read32(reg::porta + isfr), 0u) << c.what;
        }
        run_until(milliseconds(1));
        EXPECT_EQ(read32(reg::porta + isfr), c.flag_low ? 1u << 19 : 0u) << c.what;
        EXPECT_EQ(line('A'), c.flag_low && c.interrupts) << c.what;
        run_until(milliseconds(2));
        EXPECT_EQ(read32(reg::porta + isfr), c.flag_high ? 1u << 19 : 0u) << c.what;
        EXPECT_EQ((read32(reg::porta + pcr(19)) & isf) != 0, c.flag_high) << c.what;
        // Clearing through the PCR: the line drops (a level mode's input has moved on).
        write32(reg::porta + pcr(19), read32(reg::porta + pcr(19)) | isf);
        EXPECT_EQ(line('A'), c.mode == 12) << c.what << ": only logic 1 still holds";
        // Mode 2 still sets ISF, but the DMA request it stands for has to be reported as
        // unmodelled, and no other mode may give that report.
        EXPECT_EQ(any_contains(host.unimplemented_uses, "PORTA_PCR19 IRQC = 2: DMA requests"),
                  c.mode == 2)
            << c.what;
    }
}

// Unlike the test above, ISF is cleared after every edge, so a flag shows that this very edge set
// it. A mode that worked only once, or that flagged the wrong direction, would fail at 2, 3 or 4
// ms.
TEST_F(PortGpioTest, AnEdgeModeFlagsEveryEdgeItNamesOnceIsfIsCleared) {
    const struct {
        const char* what;
        std::uint32_t mode;
        bool on_falling, on_rising;
    } cases[] = {
        {"falling edge", 10, true, false},
        {"rising edge", 9, false, true},
        {"either edge", 11, true, true},
    };
    for (const auto& c : cases) {
        restart();
        set_bits32(reg::sim_scgc5, 0x3E00);
        write32(reg::porta + pcr(19), mux_gpio | pull_up); // its rise to the pull is no press
        write32(reg::porta + isfr, 1u << 19);
        write32(reg::porta + pcr(19), mux_gpio | pull_up | irqc(c.mode));
        // Pressed at 1 and 3 ms, released at 2 and 4 ms; ISF cleared after each edge.
        for (unsigned ms = 1; ms <= 4; ++ms) {
            const bool falling = ms % 2 == 1;
            // Each change is queued one millisecond ahead, as time stands at the previous edge.
            chip->hold_pin({'A', 19}, milliseconds(ms),
                           falling ? std::optional<bool>(false) : std::nullopt);
            run_until(milliseconds(ms));
            const bool flagged = falling ? c.on_falling : c.on_rising;
            EXPECT_EQ(read32(reg::porta + isfr), flagged ? 1u << 19 : 0u)
                << c.what << ", " << (falling ? "falling" : "rising") << " at " << ms << " ms";
            EXPECT_EQ(line('A'), flagged) << c.what << " at " << ms << " ms";
            write32(reg::porta + isfr, 1u << 19);
            // The pin stays at its new level, so the line must drop and stay low: an edge mode
            // does not flag a lasting level again.
            EXPECT_FALSE(line('A')) << c.what << " at " << ms << " ms";
        }
    }
}

TEST_F(PortGpioTest, ALevelFlagComesBackWhileTheLevelLasts) {
    write32(porte + pcr(26), mux_gpio | pull_up | irqc(8));
    chip->hold_pin({'E', 26}, milliseconds(1), false);
    run_until(milliseconds(1));
    EXPECT_TRUE(line('E'));
    // Writing 1 cannot clear the flag for good while the pin is low, because logic 0 sets it again
    // at once. After the release at 2 ms the same write does clear it.
    write32(porte + isfr, 1u << 26);
    EXPECT_EQ(read32(porte + isfr), 1u << 26) << "still low";
    EXPECT_TRUE(line('E'));
    chip->hold_pin({'E', 26}, milliseconds(2), std::nullopt);
    run_until(milliseconds(2));
    write32(porte + isfr, 1u << 26);
    EXPECT_EQ(read32(porte + isfr), 0u);
    EXPECT_FALSE(line('E'));
}

TEST_F(PortGpioTest, TheDigitalFilterAbsorbsShortPulsesAndDelaysLongOnes) {
    // LPO (1 kHz), FILT 2: a change passes once it has held for 3 ms.
    write32(reg::porta + pcr(19), mux_gpio | pull_up);
    // The clock source and length are set before DFER turns the filter on, and the interrupt mode
    // comes last. DFWR 2 means three ticks of the 1 kHz clock.
    write32(reg::porta + dfcr, 1);
    write32(reg::porta + dfwr, 2);
    write32(reg::porta + dfer, 1u << 19);
    write32(reg::porta + pcr(19), mux_gpio | pull_up | irqc(10));
    EXPECT_EQ(read32(reg::porta + dfwr), 2u);
    // A 2 ms bounce, then a press from 10 ms to 20 ms.
    chip->hold_pin({'A', 19}, milliseconds(1), false);
    chip->hold_pin({'A', 19}, milliseconds(3), std::nullopt);
    chip->hold_pin({'A', 19}, milliseconds(10), false);
    chip->hold_pin({'A', 19}, milliseconds(20), std::nullopt);
    run_until(milliseconds(9));
    EXPECT_EQ(read32(reg::porta + isfr), 0u) << "the bounce is absorbed";
    EXPECT_EQ(read32(gpioa + pdir) >> 19 & 1, 1u) << "PDIR reads the pin, not the filter";
    run_until(milliseconds(13) - 1);
    EXPECT_EQ(read32(reg::porta + isfr), 0u);
    run_until(milliseconds(13));
    EXPECT_EQ(read32(reg::porta + isfr), 1u << 19) << "held for 3 ms";
    EXPECT_TRUE(line('A'));

    // Without the filter the edge counts at once.
    write32(reg::porta + isfr, 1u << 19);
    // The press still ends at 20 ms. That rise sets no flag in falling-edge mode, but it lets the
    // pin fall again at 30 ms.
    write32(reg::porta + dfer, 0);
    chip->hold_pin({'A', 19}, milliseconds(30), false);
    run_until(milliseconds(30));
    EXPECT_EQ(read32(reg::porta + isfr), 1u << 19);
}

TEST_F(PortGpioTest, AWaitForAPinIsStuckOnlyWhileNothingWillChangeIt) {
    write32(reg::porta + pcr(19), mux_gpio | pull_up | irqc(10));
    // The value a polling loop would keep reading. never_changes() gives a reason when that value
    // can no longer change, and an empty string when it still may.
    const std::uint32_t levels = read32(gpioa + pdir);
    EXPECT_EQ(chip->never_changes(gpioa + pdir, levels),
              "PDIR never changes: no pin of port A is changed from outside any more (no button "
              "press is to come)");
    EXPECT_NE(chip->never_changes(reg::porta + isfr, 0), "");
    // Compares the first 19 characters, as the rest of the text names the port.
    EXPECT_EQ(chip->never_changes(gpioe + pdir, read32(gpioe + pdir)).substr(0, 19),
              "PDIR never changes:");

    // Queuing a change on one pin must free the waits on port A only, both for PDIR and for ISFR;
    // port E stays stuck.
    chip->hold_pin({'A', 19}, milliseconds(3), false);
    EXPECT_EQ(chip->never_changes(gpioa + pdir, levels), "") << "a press is to come";
    EXPECT_EQ(chip->never_changes(reg::porta + isfr, 0), "");
    EXPECT_NE(chip->never_changes(gpioe + pdir, read32(gpioe + pdir)), "") << "another port";

    // With a filter, the change passes later: the flag is still to come.
    write32(reg::porta + dfcr, 1);
    write32(reg::porta + dfer, 1u << 19);
    // The queued change has now happened, so nothing more is to come from the board. The wait is
    // not stuck, because the filter holds the fall for one 1 kHz tick, DFWR being untouched since
    // reset.
    run_until(milliseconds(3));
    EXPECT_EQ(read32(reg::porta + isfr), 0u);
    EXPECT_EQ(chip->never_changes(reg::porta + isfr, 0), "") << "the filter passes it at 4 ms";
    run_until(milliseconds(4));
    EXPECT_EQ(read32(reg::porta + isfr), 1u << 19);
}

TEST_F(PortGpioTest, GpioNeedsNoGateAndItsHolesAreReported) {
    // Undoes the gates opened by the fixture's constructor. GPIO accesses must still work, while
    // PORTA must give a bus fault.
    restart(); // every port gate off
    write32(gpioa + pddr, 0x10);
    EXPECT_EQ(read32(gpioa + pddr), 0x10u);
    std::uint32_t value = 0;
    EXPECT_EQ(chip->read(reg::porta, 4, value), AccessStatus::bus_fault) << "PORTA is gated";
    // A hole inside a port's block reads 0 with status ok and leaves a guest error, whereas an
    // address past the last port is unmapped.
    EXPECT_EQ(read32(gpioa + 0x18), 0u);
    EXPECT_TRUE(any_contains(host.guest_errors, "GPIOA has no register there"));
    // Ports lie 0x40 apart: 0xD4 is 3 * 0x40 + 0x14, the PDDR of the fourth port, and 0x140 would
    // be a sixth.
    EXPECT_EQ(chip->register_name(0x400FF0D4), "GPIOD_PDDR");
    EXPECT_EQ(chip->read(0x400FF140, 4, value), AccessStatus::unmapped) << "no GPIOF";
}

} // namespace
} // namespace k60sim::testing
