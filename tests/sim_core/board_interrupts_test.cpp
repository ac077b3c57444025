// The tower board's peripherals driving the core through their interrupt
// lines, on images that sleep in WFI between interrupts: the echo console on
// UART3's receive interrupt and its overrun on the error interrupt, an LED
// blinking from the PIT, SW1's pin interrupt through the digital filter,
// UART0's FIFO watermarks, LPTMR0's and FTM1's overflow interrupts at their
// periods, and the RTC's seconds and alarm; through the API and the command line.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using namespace k60sim;

constexpr double bus_hz = reset_bus_hz;

std::uint8_t byte_at(const Machine& machine, const char* name, std::uint32_t index = 0) {
    return machine.read_memory(address_of(machine, name) + index, 1)[0];
}

TEST(BoardInterrupts, TheEchoConsoleAnswersFromItsReceiveInterrupt) {
    Machine machine;
    machine.load(test_image("echo_irq.elf"));
    machine.send_to_uart(3, bytes("hello\r"), milliseconds(1));
    const RunResult result = machine.run_until_idle(milliseconds(10));
    EXPECT_EQ(result.reason, StopReason::idle) << result.message;
    EXPECT_EQ(text(machine.console()), "> hello\r");
    EXPECT_EQ(word_at(machine, "received_count"), 6u);
    EXPECT_EQ(word_at(machine, "overruns"), 0u);
    const std::vector<UartChar>& in = machine.uart_received(3);
    const std::vector<UartChar>& out = machine.uart_chars(3);
    // Two characters of the prompt "> " and six echoes, so the echo of in[i] is out[i + 2].
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_GT(out[i + 2].start, in[i].end) << "sent from the handler after the stop bit";
        EXPECT_LT(out[i + 2].start, in[i].end + microseconds(50));
    }

    // The doubled backslash hands the program the two characters \r, which it turns into a
    // carriage return itself; @2ms is when the input starts.
    const Outcome cli = run_k60sim({test_image("echo_irq.elf"), "--input", "ls\\r@2ms", "--quiet"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.out, "> ls\r");
}

TEST(BoardInterrupts, InputFasterThanTheHandlerOverrunsIntoTheErrorInterrupt) {
    Machine machine;
    machine.load(test_image("echo_irq.elf"));
    // Set after load(), which puts the image's own value in memory. The handler now outlasts a
    // character time, so later characters find an earlier one unread.
    set_word(machine, "handler_delay", 3000);
    machine.send_to_uart(3, bytes("abcdefgh"), milliseconds(1));
    machine.run_until_idle(milliseconds(20));
    EXPECT_GE(word_at(machine, "overruns"), 1u);
    const std::string echoed = text(machine.console());
    // '!' is not part of the input, so finding it on the console shows that the image's own code
    // for an overrun ran.
    EXPECT_NE(echoed.find('!'), std::string::npos) << echoed;
    EXPECT_LT(word_at(machine, "received_count"), 8u) << "bytes were lost";
}

TEST(BoardInterrupts, ThePitInterruptBlinksTheLedAtItsPeriod) {
    Machine machine;
    machine.load(test_image("blink_irq.elf"));
    // The timer expires every bus_hz / 500 clocks, 2 ms, so ten periods end soon after 20 ms; the
    // rest of the last millisecond covers start-up and the last handler.
    machine.run_for(milliseconds(21));
    EXPECT_EQ(word_at(machine, "ticks"), 10u);
    const std::vector<PinEdge> edges = machine.pin_edges({'A', 11}, 0, machine.now());
    ASSERT_EQ(edges.size(), 11u) << "driven high (off), then 10 toggles";
    const double period = (bus_hz / 500) / bus_hz * 1e12;
    // Starts at 2: the gap from edges[0], driven while the image sets up, to the first toggle also
    // holds the first interrupt's latency. Later gaps have that latency at both ends, where it
    // cancels out, and must be 2 ms to within 0.1 us.
    for (std::size_t i = 2; i < edges.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(edges[i].time - edges[i - 1].time), period, 1e5)
            << "the same latency after each expiry";
    }
    const Summary summary = machine.summary();
    // Ten against eleven edges: the LED is lit by a low level, so driving the pin high at the
    // start leaves it off and is no change.
    EXPECT_EQ(summary.leds[0].changes, 10u);
    EXPECT_FALSE(summary.leds[0].lit) << "an even number of toggles: off";

    // Two more milliseconds bring an eleventh toggle; the odd count leaves the LED lit.
    const Outcome cli = run_k60sim({test_image("blink_irq.elf"), "--run-for", "23ms"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(cli.err.find("orange (PTA11) lit, 11 changes"), std::string::npos) << cli.err;
}

// Each toggle after the LED's first edge (driven high as the timers start):
// `period` apart to within a core clock, the first one period after the start.
void expect_toggles_every(const std::vector<PinEdge>& edges, Picoseconds period,
                          std::size_t toggles) {
    // ASSERT_EQ ends this helper but not the test that called it; it must come first to keep
    // edges[1] from being read out of a list too short.
    ASSERT_EQ(edges.size(), toggles + 1) << "driven high (off), then the toggles";
    const double core_clock = 1e12 / reset_bus_hz;
    EXPECT_GT(edges[1].time, edges[0].time + period);
    EXPECT_LT(edges[1].time, edges[0].time + period + microseconds(5)) << "the entry's latency";
    for (std::size_t i = 2; i < edges.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(edges[i].time - edges[i - 1].time),
                    static_cast<double>(period), core_clock)
            << "toggle " << i;
    }
}

TEST(BoardInterrupts, LptmrAndFtm1OverflowInterruptsAtTheirPeriods) {
    Machine machine;
    machine.load(test_image("timers_irq.elf"));
    // Both periods fit 100 ms whole: 20 * 5 ms and 4 * 25 ms. 4096 * 128 = 524288 bus clocks are
    // 25 ms at 20.97 MHz, and the last millisecond leaves time for start-up and the final
    // handlers.
    machine.run_for(milliseconds(101));
    EXPECT_EQ(word_at(machine, "lptmr_ticks"), 20u) << "every 5 ms of the 1 kHz LPO";
    EXPECT_EQ(word_at(machine, "ftm1_overflows"), 4u) << "every 4096 * 128 bus clocks";
    expect_toggles_every(machine.pin_edges({'A', 11}, 0, machine.now()), milliseconds(5), 20);
    expect_toggles_every(machine.pin_edges({'A', 10}, 0, machine.now()), milliseconds(25), 4);

    // By 51 ms there are 10 and 2 toggles, both even, so both LEDs are off.
    const Outcome cli = run_k60sim({test_image("timers_irq.elf"), "--run-for", "51ms"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(cli.err.find("orange (PTA11) off, 10 changes"), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find("blue (PTA10) off, 2 changes"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("not modelled"), std::string::npos) << cli.err;
}

TEST(BoardInterrupts, TheRtcInterruptsEverySecondAndAtItsAlarm) {
    Machine machine;
    machine.load(test_image("rtc_irq.elf"));
    // Half a second past the third one, so the count of 3 does not hang on start-up time.
    machine.run_for(milliseconds(3'500));
    EXPECT_EQ(word_at(machine, "seconds"), 3u);
    EXPECT_EQ(word_at(machine, "alarm_seen_at"), 3u) << "as TSR went from TAR (2) to 3";
    const std::vector<PinEdge> seconds = machine.pin_edges({'A', 11}, 0, machine.now());
    ASSERT_EQ(seconds.size(), 4u) << "driven high (off), then a toggle a second";
    const double core_clock = 1e12 / reset_bus_hz;
    // 32768 ticks of the crystal: a second, to within the ticks' rounding.
    EXPECT_NEAR(static_cast<double>(seconds[2].time - seconds[1].time), 1e12, core_clock);
    const std::vector<PinEdge> alarm = machine.pin_edges({'A', 10}, 0, machine.now());
    ASSERT_EQ(alarm.size(), 2u);
    // At the third second both lines rise: IRQ 66 goes first at equal priority.
    EXPECT_LT(alarm[1].time, seconds[3].time);
    EXPECT_LT(seconds[3].time, alarm[1].time + microseconds(20));
    EXPECT_GT(alarm[1].time, seconds[2].time + milliseconds(1'000))
        << "a second after the second toggle, its handler's own latency later";
}

TEST(BoardInterrupts, APressRaisesThePortInterruptThroughTheFilter) {
    Machine machine;
    machine.load(test_image("button_irq.elf"));
    // Queued before the earlier press: the calls need not follow the order of their times. This
    // one, 2 ms long, ends before the filter's 4 ms are over and must not count, so `presses`
    // stays 1.
    machine.press_button("SW1", milliseconds(20), milliseconds(2)); // shorter than the filter
    machine.press_button("SW1", milliseconds(5), milliseconds(10));
    const RunResult result = machine.run_until_idle(milliseconds(100));
    EXPECT_EQ(result.reason, StopReason::idle) << result.message;
    EXPECT_EQ(word_at(machine, "presses"), 1u);
    // Looking from 1 ms on leaves out the edge made when the image first drives the LED.
    const std::vector<PinEdge> blue = machine.pin_edges({'A', 10}, milliseconds(1), machine.now());
    ASSERT_EQ(blue.size(), 1u);
    EXPECT_GE(blue[0].time, milliseconds(9)) << "the edge passes after 4 ms of the LPO";
    EXPECT_LT(blue[0].time, milliseconds(9) + microseconds(20));

    const Outcome cli =
        run_k60sim({test_image("button_irq.elf"), "--press", "SW1@1ms+10ms", "--limit", "50ms"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(cli.err.find("blue (PTA10) lit, 1 change"), std::string::npos) << cli.err;
}

TEST(BoardInterrupts, Uart0FifoInterruptsComeAtTheWatermarksAndOnIdle) {
    Machine machine;
    machine.load(test_image("fifo_irq.elf"));
    machine.send_to_uart(0, bytes("0123456789"), milliseconds(3));
    machine.run_until_idle(milliseconds(20));
    std::string sent;
    for (const UartChar& c : machine.uart_chars(0)) {
        sent += static_cast<char>(c.byte);
    }
    EXPECT_EQ(sent, "fifo watermark test\n");
    // The text is 20 characters, more than the FIFO takes at once: the first refill finds it
    // empty, and the other two come when 2 entries are left.
    ASSERT_EQ(word_at(machine, "refills"), 3u);
    EXPECT_EQ(byte_at(machine, "refill_fill", 0), 0);
    EXPECT_EQ(byte_at(machine, "refill_fill", 1), 2) << "TDRE at TWFIFO";
    EXPECT_EQ(byte_at(machine, "refill_fill", 2), 2);
    // Ten characters split as 4 + 4 + 2. The last two stay below the watermark and would wait
    // unread without the idle interrupt.
    ASSERT_EQ(word_at(machine, "receive_batches"), 3u);
    EXPECT_EQ(byte_at(machine, "receive_fill", 0), 4) << "RDRF at RWFIFO";
    EXPECT_EQ(byte_at(machine, "receive_fill", 1), 4);
    EXPECT_EQ(byte_at(machine, "receive_fill", 2), 2) << "the rest on IDLE";
    EXPECT_EQ(text(machine.read_memory(address_of(machine, "received"), 10)), "0123456789");
}

} // namespace
} // namespace sim_core_test

namespace sim_core_test {
namespace {

// A live view's finger on SW1: held down until it lets go, and the LEDs as they
// are now (board_now), without counting through the history.
TEST(BoardInterrupts, AHeldButtonPressesUntilLetGoAndTheLedsShowNow) {
    Machine machine;
    machine.load(test_image("button_irq.elf"));
    // Gives the image time to set up its pins before the button goes down; time_limit shows that
    // it ran the full 2 ms instead of stopping early.
    ASSERT_EQ(machine.run_for(milliseconds(2)).reason, StopReason::time_limit);
    EXPECT_FALSE(machine.board_now().leds[3].lit);
    // Button names match in either case: the later calls write SW1.
    machine.hold_button("sw1", true);
    machine.run_for(milliseconds(20));
    const k60sim::BoardNow pressed = machine.board_now();
    EXPECT_EQ(pressed.leds[3].name, "blue");
    EXPECT_TRUE(pressed.leds[3].lit) << "a press held past the filter toggles the blue LED";
    EXPECT_FALSE(pressed.leds[0].lit);
    EXPECT_EQ(word_at(machine, "presses"), 1u) << "held, not pressed again";
    // The release must last longer than the filter as well, or the next hold would not count as a
    // new press.
    machine.hold_button("SW1", false);
    machine.run_for(milliseconds(20));
    machine.hold_button("SW1", true);
    machine.run_for(milliseconds(20));
    EXPECT_EQ(word_at(machine, "presses"), 2u);
    EXPECT_FALSE(machine.board_now().leds[3].lit);
    EXPECT_EQ(machine.summary().leds[3].lit, machine.board_now().leds[3].lit);
    // A name the board does not have is an error rather than a press without effect.
    EXPECT_THROW(machine.hold_button("SW3", true), k60sim::Error);
}

} // namespace
} // namespace sim_core_test
