// The tower board's peripherals on small images of their own, polled (no
// interrupts): the console's receiver fed in simulated time, an overrun, an
// LED blinking from the PIT measured on its pin, a button read through PDIR,
// and UART0's FIFO watermarks; through the API and the command line.
#include "cli_run.hpp"
#include "test_images.hpp"

#include <gtest/gtest.h>

namespace sim_core_test {
namespace {

using namespace k60sim;

// Runs small polling images on a simulated machine and checks what came out on the console, the
// pins and in the images' own variables. A test loads an image, sets a variable or schedules input
// at a simulated time, and then runs for a fixed time. Successive runs on one machine continue
// from where the last one stopped. Some tests repeat the scenario through the command line and
// check its output and exit status.
constexpr double bus_hz = reset_bus_hz;

// An image that polls for a byte that will never come does not use up its 3 ms: the machine
// recognises the endless wait and stops with a diagnosis.
TEST(BoardImages, TheConsoleEchoesWhatItReceivesAtTheLinesPace) {
    Machine machine;
    machine.load(test_image("echo_polled.elf"));
    machine.send_to_uart(3, bytes("hi\r"), milliseconds(1));
    const RunResult result = machine.run_for(milliseconds(3));
    EXPECT_EQ(result.reason, StopReason::diagnosis) << "then it waits for ever";
    EXPECT_NE(result.message.find("RDRF (bit 5) never sets"), std::string::npos);
    EXPECT_EQ(text(machine.console()), "> hi\r");

    const std::vector<UartChar>& in = machine.uart_received(3);
    // The first two characters sent are the prompt "> ", so they are dropped to let out[i] pair
    // with in[i].
    const std::vector<UartChar> out(machine.uart_chars(3).begin() + 2, machine.uart_chars(3).end());
    ASSERT_EQ(in.size(), 3u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(in[0].start, milliseconds(1));
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(in[i].end - in[i].start, out[i].end - out[i].start) << "one rate both ways";
        EXPECT_GT(out[i].start, in[i].end) << "echoed after its stop bit";
        EXPECT_LT(out[i].start, in[i].end + microseconds(20));
        if (i > 0) {
            EXPECT_EQ(in[i].start, in[i - 1].end) << "back to back";
        }
    }
}

// The delay makes the image read far more slowly than the line delivers, so new characters arrive
// while an old one is still unread. The image prints '!' for an overrun it sees.
TEST(BoardImages, ASlowReaderLosesBytesToOverruns) {
    Machine machine;
    machine.load(test_image("echo_polled.elf"));
    set_word(machine, "read_delay", 2000); // about 5 character times per byte
    machine.send_to_uart(3, bytes("abcdef"), milliseconds(1));
    machine.run_for(milliseconds(5));
    EXPECT_GE(word_at(machine, "overruns"), 1u);
    const std::string echoed = text(machine.console());
    EXPECT_EQ(echoed.substr(0, 4), "> !a")
        << "'b' came while 'a' waited: the overrun is seen first";
    EXPECT_NE(echoed.find('!'), std::string::npos) << echoed;
    // The bound is the prompt's 2 characters plus 2 for each of the 6 bytes, a '!' and the byte
    // itself: 14.
    EXPECT_LT(echoed.size(), 2 + 2 * 6u) << "bytes were lost";
}

TEST(BoardImages, ThePitBlinksTheLedAtItsPeriod) {
    Machine machine;
    machine.load(test_image("blink_polled.elf"));
    machine.run_for(milliseconds(21));
    const std::vector<PinEdge> edges = machine.pin_edges({'A', 11}, 0, machine.now());
    ASSERT_GE(edges.size(), 11u);
    // The rate cancels out, leaving 2e9 ps, or 2 ms. In 21 ms that gives ten toggles, and with the
    // edge that first drives the pin high, the eleven edges required above.
    const double period = (bus_hz / 500) / bus_hz * 1e12; // 41943 ticks
    // The gap between edges 0 and 1 is left out because edge 0 comes from setting up the pin, not
    // from the timer expiring.
    for (std::size_t i = 2; i < edges.size(); ++i) {
        const double gap = static_cast<double>(edges[i].time - edges[i - 1].time);
        EXPECT_NEAR(gap, period, 1e6) << "within 1 us (the poll loop's latency)";
    }
    // The sum of the gaps is just last minus first, so the poll latency counts once instead of in
    // every gap. With 11 edges there are 9 gaps, and an error of 1 us shrinks to about 0.11 us,
    // hence the tighter tolerance.
    const double mean = static_cast<double>(edges.back().time - edges[1].time) /
                        static_cast<double>(edges.size() - 2);
    EXPECT_NEAR(mean, period, 1e5);
    const Summary summary = machine.summary();
    ASSERT_EQ(summary.leds.size(), 4u);
    EXPECT_EQ(summary.leds[0].name, "orange");
    EXPECT_EQ(summary.leds[0].changes, edges.size() - 1) << "the first edge drives it high: off";
}

// The first run ends at 4 ms, before the press at 5 ms, and the second at 10 ms, after the release
// at 7 ms. The image changes the blue LED once per press, so one press leaves it lit.
TEST(BoardImages, APressOfSw1IsReadThroughPdir) {
    Machine machine;
    machine.load(test_image("blink_polled.elf"));
    machine.press_button("sw1", milliseconds(5), milliseconds(2));
    machine.run_for(milliseconds(4));
    EXPECT_EQ(word_at(machine, "presses"), 0u);
    machine.run_for(milliseconds(6));
    EXPECT_EQ(word_at(machine, "presses"), 1u);
    const Summary summary = machine.summary();
    EXPECT_TRUE(summary.leds[3].lit) << "blue";
    EXPECT_EQ(summary.leds[3].changes, 1u);
    EXPECT_THROW(machine.press_button("SW3", 0, 1), Error);

    // Two separate presses, 5 to 7 ms and 8 to 9 ms, change the LED twice, which leaves it off
    // again.
    const Outcome cli = run_k60sim({test_image("blink_polled.elf"), "--run-for", "10ms", "--press",
                                    "SW1@5ms+2ms", "--press", "SW1@8ms+1ms"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_NE(cli.err.find("blue (PTA10) off, 2 changes"), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find("orange (PTA11)"), std::string::npos);
}

// Ten bytes arrive against a receive watermark of 4. The image takes two batches of 4 and the last
// two stay in the FIFO, since a polled RDRF does not announce a fill below the watermark.
TEST(BoardImages, Uart0FifosFillAndDrainAtTheirWatermarks) {
    Machine machine;
    machine.load(test_image("fifo_polled.elf"));
    machine.send_to_uart(0, bytes("0123456789"), milliseconds(2));
    machine.run_for(milliseconds(4));
    // These variables are single bytes, so they are read one byte at a time; a word would take in
    // the neighbours.
    const auto byte_at = [&](const char* name, std::uint32_t index = 0) {
        return machine.read_memory(address_of(machine, name) + index, 1)[0];
    };
    EXPECT_EQ(byte_at("fill_after_writes"), 8) << "the idle character holds the first";
    EXPECT_EQ(byte_at("tdre_after_writes"), 0);
    EXPECT_EQ(byte_at("fill_at_tdre"), 2) << "TDRE at the transmit watermark";
    EXPECT_EQ(word_at(machine, "receive_batches"), 2u);
    EXPECT_EQ(byte_at("receive_fill", 0), 4);
    EXPECT_EQ(byte_at("receive_fill", 1), 4);
    EXPECT_EQ(word_at(machine, "received_count"), 8u);
    EXPECT_EQ(text(machine.read_memory(address_of(machine, "received"), 8)), "01234567");
    EXPECT_EQ(machine.read_memory(0x4006A016, 1)[0], 2) << "RCFIFO: two below the watermark";
    std::string sent;
    for (const UartChar& c : machine.uart_chars(0)) {
        sent += static_cast<char>(c.byte);
    }
    EXPECT_EQ(sent, "ABCDEFGH");
}

TEST(BoardImages, TheCommandLineFeedsTheConsole) {
    const std::string keys = write_temp_file("keys.txt", std::string("file\n"));
    // The backslashes are doubled for C++, so the program gets \t and \x21 as escapes and decodes
    // them itself to a tab and '!'. The file's bytes are scheduled a millisecond later and so
    // follow on the console.
    const Outcome echo = run_k60sim({test_image("echo_polled.elf"), "--run-for", "5ms", "--input",
                                     "a\\tb\\x21@1ms", "--input-file", keys + "@2ms", "--quiet"});
    EXPECT_EQ(echo.out, "> a\tb!file\n");
    EXPECT_EQ(echo.status, 1) << "the echo then waits for ever: stuck";
    EXPECT_NE(echo.err.find("RDRF (bit 5) never sets"), std::string::npos) << echo.err;

    // A malformed option gives status 2, distinct from the 1 of a run that started and got stuck.
    const Outcome bad = run_k60sim({test_image("echo_polled.elf"), "--input", "x\\q@1ms"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--input: unknown escape \\q"), std::string::npos) << bad.err;
}

} // namespace
} // namespace sim_core_test
