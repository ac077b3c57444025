// UART reception, FIFOs and interrupt lines: characters sent to the receive
// line at simulated times, read back through S1, D and the FIFO registers.
#include "chip_fixture.hpp"

#include "chip/interrupt_lines.hpp"

namespace k60sim::testing {
namespace {

constexpr std::uint32_t tdre = 0x80, tc = 0x40, rdrf = 0x20, idle = 0x10, overrun = 0x08, pf = 0x01;
constexpr std::uint32_t c3 = 6, c5 = 11, pfifo = 16, cfifo = 17, sfifo = 18, twfifo = 19,
                        tcfifo = 20, rwfifo = 21, rcfifo = 22;
constexpr std::uint32_t tie = 0x80, tcie = 0x40, rie = 0x20, ilie = 0x10, te = 0x08, re = 0x04;

class UartReceiverTest : public ChipTest {
  protected:
    // UART `n` at 115200 baud: UART3 from the 50 MHz bus, UART0 from the 100 MHz core.
    void open(unsigned n) {
        bring_up_clocks();
        // Both divisors give the same bit time: 16 * (54 + 8/32) = 868 clocks of 10 ns and 16 *
        // (27 + 4/32) = 434 clocks of 20 ns are each 8.68 us, about 115207 baud. That is why
        // `character` and `bit` serve either UART; a divisor changed here must change with them.
        if (n <= 1) {
            open_uart(n, 54, 8);
        } else {
            open_uart(n, 27, 4);
        }
        base = reg::uart_base[n];
        number = n;
        run_for(milliseconds(1)); // past the idle character that TE sends
    }
    // Reading S1 has a side effect: it is the first half of the sequence that clears the receive
    // flags it finds set, and a read of D is the second. An s1() inside an EXPECT is therefore a
    // step of the test, and adding or dropping one can change later results.
    std::uint32_t s1() { return read8(base + reg::uart_s1); }
    // Takes the next received character and completes the clearing that an s1() began, so some
    // tests call it for that effect and ignore its value.
    std::uint32_t data() { return read8(base + reg::uart_d); }
    std::uint32_t at(std::uint32_t offset) { return read8(base + offset); }
    void set(std::uint32_t offset, std::uint32_t value) { write8(base + offset, value); }
    void send(const std::string& text, Picoseconds when) {
        chip->send_to_uart(number, std::vector<std::uint8_t>(text.begin(), text.end()), when);
    }
    bool status_line() { return host.lines[irq::uart_status(number)]; }
    bool error_line() { return host.lines[irq::uart_error(number)]; }

    // 10 bit times of 16 * (27 + 4/32) bus clocks at 50 MHz (and of 54 + 8/32 at 100 MHz).
    static constexpr Picoseconds character = 86'800'000;
    static constexpr Picoseconds bit = character / 10;
    std::uint32_t base = 0;
    unsigned number = 0;
};

TEST_F(UartReceiverTest, ACharacterIsReadyAtItsStopBitAndS1ThenDClearsIt) {
    open(3);
    set(reg::uart_c2, te | re | rie);
    const Picoseconds start = host.time + microseconds(10);
    send("ok", start);
    // One picosecond short of the end of the stop bit: this check and the next pin the moment RDRF
    // sets, not merely that it does.
    run_until(start + character - 1);
    EXPECT_EQ(s1(), tdre | tc);
    EXPECT_FALSE(status_line());
    run_until(start + character);
    EXPECT_EQ(s1(), tdre | tc | rdrf);
    EXPECT_TRUE(status_line()) << "RIE and RDRF";
    EXPECT_EQ(data(), 'o');
    EXPECT_EQ(s1() & rdrf, 0u);
    EXPECT_FALSE(status_line());
    run_until(start + 2 * character);
    EXPECT_EQ(s1() & rdrf, rdrf) << "the second follows at once";
    EXPECT_EQ(data(), 'k');

    const std::vector<UartChar>& line = chip->uart_received(3);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[1].start, start + character);
    EXPECT_EQ(line[1].end, start + 2 * character);
}

TEST_F(UartReceiverTest, WithoutTheReceiverCharactersAreLost) {
    open(3);
    set(reg::uart_c2, te);
    send("x", host.time);
    run_for(milliseconds(1));
    EXPECT_EQ(s1() & rdrf, 0u);
    EXPECT_EQ(at(rcfifo), 0u);
    EXPECT_EQ(chip->uart_received(3).size(), 1u) << "it was on the line all the same";
}

TEST_F(UartReceiverTest, AFullBufferOverrunsAndTheErrorLineFollowsOrie) {
    open(3);
    set(reg::uart_c2, te | re);
    set(c3, 0x08); // ORIE
    send("abc", host.time);
    run_for(3 * character);
    // UART3 holds one character here: 'b' finds 'a' unread and sets OR. This S1 read sees both
    // flags, so the single read of D below clears RDRF and OR together.
    EXPECT_EQ(s1() & (rdrf | overrun), rdrf | overrun);
    EXPECT_TRUE(error_line());
    EXPECT_EQ(data(), 'a') << "the first stays, the later ones are lost";
    EXPECT_EQ(s1() & (rdrf | overrun), 0u);
    EXPECT_FALSE(error_line());
}

TEST_F(UartReceiverTest, ReadingDWithoutS1LeavesRdrfSetAndTheNextCharacterOverruns) {
    open(3);
    set(reg::uart_c2, te | re);
    send("1", host.time);
    run_for(character);
    // Nothing has read S1 since the character came, so D returns it but RDRF stays; '2' then
    // counts as an overrun though '1' was already taken.
    EXPECT_EQ(data(), '1');
    EXPECT_EQ(s1() & rdrf, rdrf) << "no S1 read came first";
    send("2", host.time);
    run_for(character);
    EXPECT_EQ(s1() & overrun, overrun);
}

struct IdleCase {
    const char* what;
    std::uint8_t byte;
    bool ilt;
    unsigned bits_after_stop; // idle line after the stop bit before IDLE sets
};

TEST_F(UartReceiverTest, IdleSetsOnceAfterACharacterTimeOfIdleLine) {
    // Data goes out lowest bit first and IDLE needs ten ones in a row. 0x61 ends in a 0, so the
    // stop bit is the first one and 9 more are needed; 0xF0 ends in four ones, which with the stop
    // bit make 5 and leave 5; with ILT set neither counts and all 10 come after the stop bit.
    const IdleCase cases[] = {
        {"ILT 0, data ends in 0: the stop bit counts", 0x61, false, 9},
        {"ILT 0, four trailing ones count", 0xF0, false, 5},
        {"ILT 1: counted from the stop bit", 0xF0, true, 10},
    };
    for (const IdleCase& c : cases) {
        restart();
        open(3);
        set(reg::uart_c1, c.ilt ? 0x04 : 0x00);
        set(reg::uart_c2, te | re | ilie);
        const Picoseconds start = host.time;
        send(std::string(1, static_cast<char>(c.byte)), start);
        run_until(start + character + c.bits_after_stop * bit - 1);
        EXPECT_EQ(s1() & idle, 0u) << c.what;
        run_until(start + character + c.bits_after_stop * bit);
        EXPECT_EQ(s1() & idle, idle) << c.what;
        EXPECT_TRUE(status_line()) << c.what;
        // The S1 read above saw IDLE, so this completes the clearing. The line then stays idle for
        // over eleven character times, and IDLE must stay clear with no new character.
        data();
        EXPECT_EQ(s1() & idle, 0u) << c.what;
        run_for(milliseconds(1));
        EXPECT_EQ(s1() & idle, 0u) << c.what << ": once per character";
    }
}

TEST_F(UartReceiverTest, ParityTakesTheEighthBit) {
    struct Case {
        std::uint32_t c1;
        std::uint8_t sent;
        bool error;
    };
    const Case cases[] = {
        {0x02, 0x41, false}, // even: 'A' has two ones, parity bit 0
        {0x02, 0xC1, true},  // three ones
        {0x03, 0xC1, false}, // odd
        {0x03, 0x41, true},
    };
    for (const Case& c : cases) {
        restart();
        open(3);
        set(reg::uart_c1, c.c1);
        set(reg::uart_c2, te | re);
        // The parity bit travels as bit 7 of the sent byte, so 0xC1 is 'A' with a parity bit of 1;
        // the frame stays ten bits long and `character` still fits.
        send(std::string(1, static_cast<char>(c.sent)), host.time);
        run_for(character);
        EXPECT_EQ(s1() & pf, c.error ? pf : 0u) << std::hex << unsigned{c.sent};
        EXPECT_EQ(data(), 0x41u) << "seven data bits";
    }
}

struct ReceiveFlag {
    const char* name;
    std::uint32_t mask;
    std::uint32_t c1;
    std::string sent;
    Picoseconds set_at; // after the first start bit
};

// The order of the reads that may clear a flag, around the time it sets.
enum class Reads { d, s1, s1_then_d, s1_before_the_flag_then_d };

TEST_F(UartReceiverTest, ErrorAndIdleFlagsClearOnlyByS1WithTheFlagSetThenD) {
    const ReceiveFlag flags[] = {
        {"OR", overrun, 0x00, "ab", 2 * character},     // the second finds RDRF set
        {"PF", pf, 0x02, "\xC1", character},            // even parity, three ones
        {"IDLE", idle, 0x00, "a", character + 9 * bit}, // 0x61: the stop bit counts
    };
    const struct {
        const char* what;
        Reads reads;
        bool clears;
    } orders[] = {
        {"D alone", Reads::d, false},
        {"S1 alone", Reads::s1, false},
        {"S1 then D", Reads::s1_then_d, true},
        {"S1 before the flag set, then D", Reads::s1_before_the_flag_then_d, false},
    };
    for (const ReceiveFlag& flag : flags) {
        for (const auto& order : orders) {
            restart();
            open(3);
            set(reg::uart_c1, flag.c1);
            set(reg::uart_c2, te | re);
            const Picoseconds start = host.time;
            send(flag.sent, start);
            if (order.reads == Reads::s1_before_the_flag_then_d) {
                // For OR and IDLE this S1 read already sees RDRF set, yet the D that follows must
                // not clear the flag under test: an S1 read counts only for the flags it saw set.
                run_until(start + flag.set_at - 1);
                EXPECT_EQ(s1() & flag.mask, 0u) << flag.name;
            }
            run_until(start + flag.set_at);
            if (order.reads != Reads::d && order.reads != Reads::s1_before_the_flag_then_d) {
                EXPECT_EQ(s1() & flag.mask, flag.mask) << flag.name << ", " << order.what;
            }
            if (order.reads != Reads::s1) {
                data();
            }
            EXPECT_EQ(s1() & flag.mask, order.clears ? 0u : flag.mask)
                << flag.name << ", " << order.what;
        }
    }
}

TEST_F(UartReceiverTest, AReceiveWatermarkOfZeroActsAsOne) {
    const struct {
        const char* what;
        unsigned uart;
        // Shares its name with the offset constant: in set(pfifo, c.pfifo) the first is the
        // register's offset, the second the value for it. 0x08 turns the receive FIFO on.
        std::uint32_t pfifo;
        std::uint32_t rwfifo;
    } cases[] = {
        {"UART0 FIFO, RWFIFO 0", 0, 0x08, 0},
        {"UART0 FIFO, RWFIFO 1", 0, 0x08, 1},
        {"UART3 buffer, RWFIFO 0", 3, 0x00, 0},
    };
    for (const auto& c : cases) {
        restart();
        open(c.uart);
        set(pfifo, c.pfifo);
        set(rwfifo, c.rwfifo);
        set(reg::uart_c2, te | re | rie);
        const Picoseconds start = host.time;
        send("xy", start);
        // Taken literally, a watermark of 0 would be met by an empty buffer: RDRF would be set
        // before a byte came and after the last was read. This check and the one after 'x' is read
        // rule that out.
        EXPECT_EQ(s1() & rdrf, 0u) << c.what << ": nothing received yet";
        EXPECT_FALSE(status_line()) << c.what;
        run_until(start + character);
        EXPECT_EQ(s1() & rdrf, rdrf) << c.what << ": one byte reaches the watermark";
        EXPECT_TRUE(status_line()) << c.what;
        EXPECT_EQ(data(), 'x') << c.what;
        EXPECT_EQ(s1() & rdrf, 0u) << c.what << ": empty again, below it";
        EXPECT_FALSE(status_line()) << c.what;
        run_until(start + 2 * character);
        EXPECT_EQ(s1() & rdrf, rdrf) << c.what;
        EXPECT_EQ(data(), 'y') << c.what;
        EXPECT_EQ(s1() & (rdrf | overrun), 0u) << c.what;
    }
}

TEST_F(UartReceiverTest, ReceptionStartsWithTheFirstStartBitAfterReIsSet) {
    const struct {
        const char* what;
        Picoseconds re_set; // after the first start bit
        bool heard_from;    // the first character is received
    } cases[] = {
        {"before the start bit", 0, true},
        {"inside the start bit", bit / 2, false},
        {"in the data bits", 5 * bit, false},
        {"in the stop bit", character - 1, false},
    };
    for (const auto& c : cases) {
        restart();
        open(3);
        set(reg::uart_c2, te);
        const Picoseconds start = host.time + microseconds(100);
        send("ab", start);
        // A re_set of 0 is not the edge of the start bit but one picosecond before it; the other
        // values count from the edge, such as bit / 2 = 4.34 us into it.
        run_until(c.re_set == 0 ? start - 1 : start + c.re_set);
        set(reg::uart_c2, te | re);
        std::string received;
        for (unsigned k = 1; k <= 2; ++k) {
            run_until(start + k * character);
            // Each character is taken as it ends, S1 then D, so 'b' finds the buffer empty; with
            // RE set late the first pass finds nothing and `received` is just "b".
            if (s1() & rdrf) {
                received += static_cast<char>(data());
            }
        }
        EXPECT_EQ(received, c.heard_from ? "ab" : "b") << c.what;
        EXPECT_EQ(s1() & overrun, 0u) << c.what;
    }
}

TEST_F(UartReceiverTest, TheReceiveFifoFillsToItsWatermarkAndUnderflows) {
    open(0);
    set(pfifo, 0x88); // both FIFOs on; the depths stay
    EXPECT_EQ(at(pfifo), 0xAAu);
    set(rwfifo, 4);
    set(reg::uart_c2, te | re | rie);
    set(cfifo, 0x01); // RXUFE
    send("123456789", host.time);
    run_for(3 * character);
    EXPECT_EQ(at(rcfifo), 3u);
    EXPECT_EQ(s1() & rdrf, 0u) << "below the watermark";
    run_for(character);
    EXPECT_EQ(s1() & rdrf, rdrf);
    EXPECT_TRUE(status_line());
    run_for(5 * character);
    EXPECT_EQ(at(rcfifo), 8u);
    EXPECT_EQ(s1() & overrun, overrun) << "the ninth finds the FIFO full";
    std::string drained;
    // S1 is read before D in each pass. The first pass sees OR set and so clears it; RDRF follows
    // the count against the watermark of 4, set at 8 down to 4 and clear at 3, 2 and 1, whatever
    // reads came before.
    while (at(rcfifo) > 0) {
        const bool ready = (s1() & rdrf) != 0;
        EXPECT_EQ(ready, at(rcfifo) >= 4);
        drained += static_cast<char>(data());
    }
    EXPECT_EQ(drained, "12345678");
    EXPECT_FALSE(status_line());
    EXPECT_EQ(at(sfifo) & 0x41, 0x40u) << "RXEMPT";
    EXPECT_FALSE(error_line()) << "OR cleared by the S1-then-D reads";
    // A read of the empty FIFO, made on purpose: it sets RXUF, which RXUFE passes on to the error
    // line until a 1 is written to the flag.
    data();
    EXPECT_EQ(at(sfifo) & 0x01, 0x01u) << "RXUF";
    EXPECT_TRUE(error_line());
    write8(base + sfifo, 0x01);
    EXPECT_FALSE(error_line());
}

TEST_F(UartReceiverTest, TheTransmitFifoEmptiesBelowItsWatermark) {
    open(0);
    set(pfifo, 0x80);
    set(twfifo, 2);
    set(cfifo, 0x02); // TXOFE
    set(reg::uart_c2, te | tie);
    EXPECT_TRUE(status_line()) << "empty: TDRE";
    for (char c : std::string("abcdefghi")) {
        write8(base + reg::uart_d, static_cast<std::uint8_t>(c));
    }
    // 'a' went straight into the shift register; b-i fill the 8 entries.
    EXPECT_EQ(at(tcfifo), 8u);
    EXPECT_EQ(at(sfifo) & 0x02, 0u);
    // The FIFO is full, so 'j' is dropped and sets TXOF; it is missing from the characters sent at
    // the end.
    write8(base + reg::uart_d, 'j');
    EXPECT_EQ(at(sfifo) & 0x82, 0x02u) << "TXOF, not empty";
    EXPECT_TRUE(error_line());
    EXPECT_FALSE(status_line()) << "above the watermark";
    const Picoseconds first = chip->uart_chars(0).back().start;
    run_until(first + 6 * character - 1);
    EXPECT_EQ(at(tcfifo), 3u);
    EXPECT_EQ(s1() & tdre, 0u);
    // 'b' leaves the FIFO after one character time and the rest follow one by one: 8 - 5 = 3
    // entries just before this moment, 8 - 6 = 2 at it, which reaches TWFIFO and sets TDRE.
    run_until(first + 6 * character);
    EXPECT_EQ(at(tcfifo), 2u);
    EXPECT_EQ(s1() & tdre, tdre);
    EXPECT_TRUE(status_line());
    set(reg::uart_c2, te | tcie);
    EXPECT_FALSE(status_line()) << "TC waits for the last character";
    run_until(first + 9 * character);
    EXPECT_EQ(s1() & (tdre | tc), tdre | tc);
    EXPECT_TRUE(status_line());
    std::string sent;
    for (const UartChar& c : chip->uart_chars(0)) {
        sent += static_cast<char>(c.byte);
    }
    EXPECT_EQ(sent, "abcdefghi");
}

TEST_F(UartReceiverTest, TheReceiveLineIsOnItsPinAndTakesTheUartsRate) {
    open(3);
    set_bits32(reg::sim_scgc5, 0x0800);
    write32(reg::portc + 0x40, 0x300); // PTC16: UART3_RX
    write8(reg::uart3 + reg::uart_bdl, 13);
    const Picoseconds start = host.time;
    send("U", start); // 0x55: 0 1 0 1 0 1 0 1 0 1
    run_for(milliseconds(1));
    const std::vector<PinEdge> edges = chip->pin_edges({'C', 16}, 0, host.time);
    ASSERT_EQ(edges.size(), 10u);
    // One thirty-second of the divisor is 16 / 32 of a 20 ns bus clock, or 10'000 ps: 420 of them
    // make 4.2 us a bit. 'U' changes level at every bit, so the tenth edge is the rise into the
    // stop bit, nine bit times after the start.
    const Picoseconds fast_bit = (13 * 32 + 4) * 10'000;
    EXPECT_EQ(edges[0].time, start);
    EXPECT_FALSE(edges[0].level);
    EXPECT_EQ(edges[9].time, start + 9 * fast_bit);
    EXPECT_TRUE(edges[9].level);
}

TEST_F(UartReceiverTest, AWaitForInputIsStuckOnlyWhileNothingCanArrive) {
    open(3);
    set(reg::uart_c2, te | re);
    const std::uint32_t idle_status = s1();
    // never_changes() gives the reason why a poll that reads this value cannot end, or an empty
    // string if something may still change it.
    EXPECT_EQ(chip->never_changes(base + reg::uart_s1, idle_status),
              "RDRF (bit 5) never sets: nothing is received");
    chip->set_uart_line_open(3, true);
    EXPECT_EQ(chip->never_changes(base + reg::uart_s1, idle_status), "") << "a terminal";
    // Closed again first, so the queued character alone accounts for the empty answer.
    chip->set_uart_line_open(3, false);
    send("z", host.time + milliseconds(5));
    EXPECT_EQ(chip->never_changes(base + reg::uart_s1, idle_status), "") << "input on its way";
}

TEST_F(UartReceiverTest, DmaRequestsAreReported) {
    open(3);
    set(c5, 0x20);
    EXPECT_TRUE(any_contains(host.unimplemented_uses, "UART3_C5 = 0x20: DMA requests"));
    set(reg::uart_c2, te | re | rie);
    send("d", host.time);
    run_for(character);
    EXPECT_EQ(s1() & rdrf, rdrf);
    EXPECT_FALSE(status_line()) << "RDMAS: a DMA request, not an interrupt";
}

} // namespace
} // namespace k60sim::testing
