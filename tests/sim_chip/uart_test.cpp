// UART transmission: data register, shift register, rates and the TX line.
#include "chip_fixture.hpp"

#include <cmath>

namespace k60sim::testing {
namespace {

constexpr std::uint32_t tdre = 0x80, tc = 0x40;

// open_console() notes in `opened` the moment TE is set, when the idle character begins to shift.
// Tests that write at once count character times from there; those that want an empty transmitter
// first let a millisecond pass, far more than the 86.8 us the idle character takes.
class UartTest : public ChipTest {
  protected:
    // The console as the firmware opens it: 115200 baud from the 50 MHz bus.
    void open_console() {
        bring_up_clocks();
        open_uart(3, 27, 4);
        opened = host.time;
    }

    std::uint32_t status() { return read8(reg::uart3 + reg::uart_s1); }

    // 10 bit times of 16 * (27 + 4/32) bus clocks at 50 MHz.
    static constexpr Picoseconds character = 86'800'000;
    Picoseconds opened = 0;
};

TEST_F(UartTest, ConsoleRate) {
    open_console();
    // 16 * (27 + 4/32) is 434 bus clocks, and 50 MHz / 434 is 115,207.37 baud, about 0.006 % above
    // the nominal rate.
    EXPECT_NEAR(chip->uart_baud(3), 115207.37, 0.01);
    EXPECT_LT(std::abs(chip->uart_baud(3) - 115200.0) / 115200.0, 0.001);
}

// The rate is the module clock over 16 * (sbr + brfa / 32), so brfa counts in 32nds of a divisor
// step.
struct Rate {
    unsigned uart;
    std::uint32_t sbr;
    std::uint32_t brfa;
    double baud;
};

TEST_F(UartTest, RatesFollowTheModuleClock) {
    const Rate table[] = {
        {3, 27, 4, 50e6 / (16 * (27 + 4 / 32.0))},  {2, 325, 16, 50e6 / (16 * (325 + 16 / 32.0))},
        {0, 54, 8, 100e6 / (16 * (54 + 8 / 32.0))}, // UART0: core clock
        {1, 54, 8, 100e6 / (16 * (54 + 8 / 32.0))}, // UART1: core clock
        {5, 26, 1, 50e6 / (16 * (26 + 1 / 32.0))},
    };
    bring_up_clocks();
    for (const Rate& row : table) {
        open_uart(row.uart, row.sbr, row.brfa);
        EXPECT_NEAR(chip->uart_baud(row.uart), row.baud, 1e-6) << "UART" << row.uart;
    }
    EXPECT_EQ(chip->uart_baud(4), 0.0) << "not opened";
}

TEST_F(UartTest, DataRegisterInFrontOfTheShiftRegister) {
    open_console();
    // Setting TE queues an idle character: the first byte waits behind it.
    write8(reg::uart3 + reg::uart_d, 'O');
    // Three character times follow one another from `opened`: the idle character, 'O', then 'K'.
    // TDRE sets whenever the data register empties into the shift register, TC only when the shift
    // register has nothing to follow.
    EXPECT_EQ(status(), 0u) << "data register full, shift register busy";
    run_until(opened + character);
    EXPECT_EQ(status(), tdre) << "moved into the shift register";
    write8(reg::uart3 + reg::uart_d, 'K');
    EXPECT_EQ(status(), 0u);
    run_until(opened + 2 * character - 1);
    EXPECT_EQ(status(), 0u);
    run_until(opened + 2 * character);
    EXPECT_EQ(status(), tdre);
    run_until(opened + 3 * character - 1);
    EXPECT_EQ(status(), tdre);
    run_until(opened + 3 * character);
    EXPECT_EQ(status(), tdre | tc) << "shift register empty";

    const std::vector<UartChar>& chars = chip->uart_chars(3);
    // The idle character takes line time but is not recorded, so 'O' comes first in the list.
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].byte, 'O');
    EXPECT_EQ(chars[0].start, opened + character);
    EXPECT_EQ(chars[0].end, opened + 2 * character);
    EXPECT_EQ(chars[1].byte, 'K');
    EXPECT_EQ(chars[1].start, opened + 2 * character);
    EXPECT_EQ(chars[1].end, opened + 3 * character);
    EXPECT_TRUE(host.guest_errors.empty());
}

TEST_F(UartTest, AnIdleTransmitterTakesTheByteAtOnce) {
    open_console();
    run_for(milliseconds(1));
    const Picoseconds written = host.time;
    write8(reg::uart3 + reg::uart_d, 0x55);
    // TC is clear although TDRE is set: the byte is still shifting.
    EXPECT_EQ(status(), tdre) << "straight into the shift register";
    ASSERT_EQ(chip->uart_chars(3).size(), 1u);
    EXPECT_EQ(chip->uart_chars(3)[0].start, written);
    EXPECT_EQ(chip->uart_chars(3)[0].end, written + character);
}

TEST_F(UartTest, TheRateOfACharacterIsTheRateWhenItEnters) {
    open_console();
    run_for(milliseconds(1));
    write8(reg::uart3 + reg::uart_d, 'a');  // shifting at 115200
    write8(reg::uart3 + reg::uart_d, 'b');  // waits in the data register
    // The new divisor arrives while 'a' is shifting and 'b' is waiting. 'a' keeps its 86.8 us,
    // while 'b' takes the rate in force when it enters: ten bits of 4.2 us, or 42 us.
    write8(reg::uart3 + reg::uart_bdl, 13); // SBR 13: about twice the rate
    run_for(milliseconds(1));
    const std::vector<UartChar>& chars = chip->uart_chars(3);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].end - chars[0].start, character);
    EXPECT_EQ(chars[1].end - chars[1].start, Picoseconds{(13 * 32 + 4) * 100'000});
}

TEST_F(UartTest, WritingAFullDataRegisterIsReported) {
    open_console();
    // The idle character occupies the shift register, so 'x' stays in the data register and 'y'
    // finds it full. After a longer wait 'x' would have moved on and there would be no error.
    write8(reg::uart3 + reg::uart_d, 'x');
    write8(reg::uart3 + reg::uart_d, 'y');
    ASSERT_EQ(host.guest_errors.size(), 1u);
    EXPECT_NE(host.guest_errors[0].find("UART3_D written while TDRE = 0"), std::string::npos);
}

TEST_F(UartTest, WithoutTransmitterTdreNeverSets) {
    bring_up_clocks();
    // The UART is set up by hand here, with its clock gate and a divisor but without TE. The byte
    // then stays in the data register, and neither TDRE nor TC sets.
    set_bits32(reg::sim_scgc4, 0x2000);
    write8(reg::uart3 + reg::uart_bdl, 27);
    write8(reg::uart3 + reg::uart_d, 'z');
    run_for(milliseconds(1));
    const std::uint32_t s1 = status();
    EXPECT_EQ(s1, 0u);
    EXPECT_EQ(chip->never_changes(reg::uart3 + reg::uart_s1, s1),
              "TDRE (bit 7) never sets: the transmitter is off (UART3_C2 TE = 0)");
    EXPECT_TRUE(chip->uart_chars(3).empty());

    // Setting TE is enough to make the poll hopeful again, since the waiting byte can now move on
    // and set TDRE.
    write8(reg::uart3 + reg::uart_c2, 0x08);
    EXPECT_EQ(chip->never_changes(reg::uart3 + reg::uart_s1, status()), "") << "sending now";
}

TEST_F(UartTest, TheTransmitLineCarriesTheCharacter) {
    open_console();
    set_bits32(reg::sim_scgc5, 0x0800);
    // Pin 17's control register lies at 17 * 4 = 0x44, and 0x300 selects function 3, the UART's
    // transmit line.
    write32(reg::portc + 0x44, 0x300);
    run_for(milliseconds(1));
    const Picoseconds start = host.time;
    write8(reg::uart3 + reg::uart_d, 'A'); // 0x41: data bits 1,0,0,0,0,0,1,0
    constexpr Picoseconds bit = character / 10;
    // Edges exist only where the level changes, so ten bits give six of them: the start bit, bit 0
    // high, bits 1-5 low with one edge at 2, bit 6 high at 7, bit 7 low at 8 and the stop bit at
    // 9.
    const std::vector<PinEdge> expected = {
        {start, false},          {start + bit, true},      {start + 2 * bit, false},
        {start + 7 * bit, true}, {start + 8 * bit, false}, {start + 9 * bit, true},
    };
    const std::vector<PinEdge> edges = chip->pin_edges({'C', 17}, 0, start + character);
    ASSERT_EQ(edges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(edges[i].time, expected[i].time) << i;
        EXPECT_EQ(edges[i].level, expected[i].level) << i;
    }
    // The window includes its start and excludes its end: the edge at 2 bit times is returned and
    // the one at 8 is not.
    const std::vector<PinEdge> middle =
        chip->pin_edges({'C', 17}, start + 2 * bit, start + 8 * bit);
    ASSERT_EQ(middle.size(), 2u) << "only the edges inside the window";
    EXPECT_EQ(middle[0].time, start + 2 * bit);
    EXPECT_EQ(middle[1].time, start + 7 * bit);

    write32(reg::portc + 0x44, 0x100);
    // The same window gave six edges before, so the pin's function is looked up when the edges are
    // asked for, not when the character was sent.
    EXPECT_TRUE(chip->pin_edges({'C', 17}, 0, start + character).empty()) << "pin is GPIO now";
}

} // namespace
} // namespace k60sim::testing
