// The firmware's whole register script of a boot, as its code issues it, with
// time passing at one access per 10 ns and every poll a loop of reads: the
// chip must see no stray access, break no rule, and show the boot's results.
#include "chip_fixture.hpp"

#include <string>

namespace k60sim::testing {
namespace {

// Replays the boot one bus access at a time. Each helper moves simulated time on before it touches
// the chip, so delayed effects such as the PLL lock and the sending of characters happen while the
// script polls for them.
class BootScriptTest : public ChipTest {
  protected:
    static constexpr Picoseconds access_time = nanoseconds(10);
    // This also bounds what the chip may take: a PLL lock time of 1 ms or more would fail the
    // boot. A 10-bit character at 115200 baud takes about 87 us, or some 8,700 reads.
    static constexpr int poll_limit = 100'000; // 1 ms of polling

    std::uint32_t step_read(std::uint32_t address, unsigned width) {
        // Time passes before the access, so updates that fall due in these 10 ns are already
        // visible to the read.
        run_for(access_time);
        return read(address, width);
    }
    void step_write(std::uint32_t address, unsigned width, std::uint32_t value) {
        run_for(access_time);
        write(address, width, value);
    }
    // Reads until the field holds; a fault or a poll that never ends fails once.
    void poll8(std::uint32_t address, std::uint32_t mask, std::uint32_t expected) {
        // After a first failure each later poll returns at once. Otherwise every remaining
        // character could spin through 100,000 reads and bury the cause under repeated failures.
        if (::testing::Test::HasFailure()) {
            return;
        }
        for (int i = 0; i < poll_limit; ++i) {
            run_for(access_time);
            std::uint32_t value = 0;
            // The chip is read directly here because the fixture's read() would add a failure for
            // each pass of the loop.
            if (chip->read(address, 1, value) != AccessStatus::ok) {
                ADD_FAILURE() << chip->register_name(address) << " faults";
                return;
            }
            if ((value & mask) == expected) {
                return;
            }
        }
        ADD_FAILURE() << chip->register_name(address) << " never reached " << expected;
    }
    void putchar(char c) {
        // The data register may only be written once bit 7 of S1 shows room for a character.
        poll8(reg::uart3 + reg::uart_s1, 0x80, 0x80);
        // The cast keeps a char above 0x7F from being sign-extended into the upper bytes of the
        // value.
        step_write(reg::uart3 + reg::uart_d, 1, static_cast<unsigned char>(c));
    }
    void print(const std::string& text) {
        for (char c : text) {
            if (::testing::Test::HasFailure()) {
                return;
            }
            if (c == '\n') {
                putchar('\r');
            }
            putchar(c);
        }
    }
    void rmw32(std::uint32_t address, std::uint32_t and_mask, std::uint32_t or_mask) {
        // The argument is evaluated first, so the read takes its 10 ns before the write takes
        // another 10 ns.
        step_write(address, 4, (step_read(address, 4) & and_mask) | or_mask);
    }
    void rmw8(std::uint32_t address, std::uint32_t and_mask, std::uint32_t or_mask) {
        step_write(address, 1, (step_read(address, 1) & and_mask) | or_mask);
    }

    // The order matters: gates before the blocks behind them, dividers before the faster clock,
    // and the UART last among the clock users because its divisor is computed from the final
    // dividers.
    void boot() {
        // wdog_disable
        step_write(reg::wdog_unlock, 2, 0xC520);
        step_write(reg::wdog_unlock, 2, 0xD928);
        // STCTRLH is open to writes only after the two unlock words above. Clearing bit 0 turns
        // the reset value 0x01D3 into 0x01D2.
        step_write(reg::wdog_stctrlh, 2, step_read(reg::wdog_stctrlh, 2) & 0xFFFE);
        // common_startup
        step_write(reg::scb_vtor, 4, 0x1FFF0000);
        // sysinit and pll_init
        rmw32(reg::sim_scgc5, 0xFFFFFFFF, 0x3E00);
        step_write(reg::mcg_c2, 1, 0x00);
        rmw32(reg::sim_scgc4, 0xFFFFFFFF, 0x10000000);
        rmw8(reg::llwu_cs, 0xFF, 0x80);
        // Bits 7-6 are 2, the external clock, and IREFS (bit 2) is 0. The two polls below wait for
        // IREFST to clear and for CLKST to read 2.
        step_write(reg::mcg_c1, 1, 0x98);
        poll8(reg::mcg_s, 0x10, 0x00);
        poll8(reg::mcg_s, 0x0C, 0x08);
        // PRDIV 24 divides by 25, which turns the 50 MHz reference into 2 MHz for the PLL.
        step_write(reg::mcg_c5, 1, 0x18);
        step_write(reg::mcg_c6, 1, 0x00);
        const std::uint32_t saved = step_read(reg::fmc_pfapr, 4);
        rmw32(reg::fmc_pfapr, 0xFFFFFFFF, 0x00FF0000);
        // The fields 0, 1, 1 and 3 divide by 1, 2, 2 and 4. They are in place before the PLL is
        // used, so the bus, FlexBus and flash clocks never see 100 MHz.
        step_write(reg::sim_clkdiv1, 4, 0x01130000);
        EXPECT_TRUE(chip->flash_fetch_forbidden());
        run_for(3 * access_time);
        step_write(reg::fmc_pfapr, 4, saved);
        EXPECT_FALSE(chip->flash_fetch_forbidden());
        // PLLS is bit 6 and VDIV is 26, which multiplies by 50: 2 MHz * 50 = 100 MHz.
        step_write(reg::mcg_c6, 1, 0x5A);
        poll8(reg::mcg_s, 0x20, 0x20);
        poll8(reg::mcg_s, 0x40, 0x40);
        // The mask clears bits 7-6, so 0x98 becomes 0x18 and the output moves to the PLL. The lock
        // poll must come first.
        rmw8(reg::mcg_c1, 0x3F, 0x00);
        poll8(reg::mcg_s, 0x0C, 0x0C);
        const std::uint32_t outdiv2 = (step_read(reg::sim_clkdiv1, 4) >> 24) & 0xF;
        // OUTDIV2 reads back as 1, so this is 100000 / 2 = 50000 kHz.
        const int periph_khz = 100000 / static_cast<int>(outdiv2 + 1);
        // trace_clk_init, fb_clk_init, console pins
        rmw32(reg::sim_sopt2, 0xFFFFFFFF, 0x1000);
        step_write(reg::porta + 0x18, 4, 0x700);
        rmw32(reg::sim_scgc7, 0xFFFFFFFF, 0x1);
        step_write(reg::portc + 0x0C, 4, 0x500);
        step_write(reg::portc + 0x44, 4, 0x300);
        step_write(reg::portc + 0x40, 4, 0x300);
        // uart_init(UART3, periph_clk_khz, 115200)
        const std::uint32_t uart = reg::uart3;
        rmw32(reg::sim_scgc4, 0xFFFFFFFF, 0x2000);
        // Transmitter and receiver are switched off while the divisor changes, and back on only
        // after the last divisor write.
        rmw8(uart + reg::uart_c2, 0xF3, 0x00);
        step_write(uart + reg::uart_c1, 1, 0x00);
        // 50,000,000 / 1,843,200 is 27.1, cut to 27.
        const auto sbr = static_cast<std::uint16_t>((periph_khz * 1000) / (115200 << 4));
        rmw8(uart + reg::uart_bdh, 0xE0, (sbr >> 8) & 0x1F);
        step_write(uart + reg::uart_bdl, 1, sbr & 0xFF);
        // The remainder in 1/32 steps: 1,600,000,000 / 1,843,200 is 868, less 27 * 32 = 864,
        // leaves 4. The product still fits a 32-bit int at 50000 kHz.
        const auto brfa =
            static_cast<std::uint16_t>(((periph_khz * 32000) / (115200 << 4)) - sbr * 32);
        rmw8(uart + reg::uart_c4, 0xE0, brfa & 0x1F);
        rmw8(uart + reg::uart_c2, 0xFF, 0x0C);
        // start: the banner and the reset causes
        print("\n\n");
        for (std::uint32_t mask : {0x04u, 0x02u, 0x01u}) {
            EXPECT_EQ(step_read(reg::mc_srsh, 1) & mask, 0u);
        }
        // A freshly built chip has SRSL at 0x80, so this line is printed and the console text
        // checked by the test includes it.
        if (step_read(reg::mc_srsl, 1) & 0x80) {
            print("Power-on Reset\n");
        }
        // cpu_indentify reads
        EXPECT_EQ(step_read(reg::sim_sdid, 4), 0x104Au);
        EXPECT_EQ(step_read(reg::sim_fcfg1, 4) >> 24, 0x0Cu);
        EXPECT_EQ((step_read(reg::sim_sopt1, 4) >> 12) & 0xF, 9u);
        print("\nHello World!!\n");
        // vfnFTMEdgeAligned(4, 2)
        rmw32(reg::sim_scgc6, 0xFFFFFFFF, 0x01000000);
        step_write(reg::portc + 0x04, 4, 0x400);
        step_write(reg::ftm0_mod, 4, 4);
        step_write(reg::ftm0_c0sc, 4, 0x28);
        step_write(reg::ftm0_c0v, 4, 2);
        // Starting the counter comes last, after modulo and compare value. MOD 4 gives a period of
        // 5 counts, so 50 MHz / 5 = 10 MHz, and a compare value of 2 gives a duty of 2/5.
        step_write(reg::ftm0_sc, 4, 0x08);
    }
};

TEST_F(BootScriptTest, TheBootRunsCleanAndShowsItsResults) {
    boot();
    // Lets the last characters leave the transmitter before the console text is collected.
    run_for(milliseconds(5));
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(host.guest_errors.empty()) << host.guest_errors.front();
    EXPECT_TRUE(host.unimplemented_uses.empty()) << host.unimplemented_uses.front();
    EXPECT_TRUE(host.broken_rules.empty()) << host.broken_rules.front();
    EXPECT_TRUE(host.resets.empty());

    std::string console;
    for (const UartChar& c : chip->uart_chars(3)) {
        console += static_cast<char>(c.byte);
    }
    EXPECT_EQ(console, "\r\n\r\nPower-on Reset\r\n\r\nHello World!!\r\n");
    const std::vector<UartChar>& chars = chip->uart_chars(3);
    for (std::size_t i = 1; i < chars.size(); ++i) {
        EXPECT_GE(chars[i].start, chars[i - 1].end) << "one character at a time on the line";
    }

    const Clocks clocks = chip->clocks();
    EXPECT_EQ(clocks.core_hz, 100'000'000u);
    EXPECT_EQ(clocks.bus_hz, 50'000'000u);
    EXPECT_EQ(clocks.flexbus_hz, 50'000'000u);
    EXPECT_EQ(clocks.flash_hz, 25'000'000u);
    // The divisor 27 + 4/32 gives 50 MHz / 434, about 115,207 baud, well inside the 0.1 % allowed
    // here.
    EXPECT_NEAR(chip->uart_baud(3), 115200.0, 115.2);
    EXPECT_DOUBLE_EQ(chip->pwm().frequency_hz, 10e6);
    EXPECT_DOUBLE_EQ(chip->pwm().duty, 0.4);
    EXPECT_EQ(chip->pin_function({'A', 6}), 7u);
    EXPECT_EQ(chip->pin_function({'C', 3}), 5u);
    EXPECT_EQ(chip->pin_function({'C', 17}), 3u);
    EXPECT_EQ(chip->pin_function({'C', 1}), 4u);
    EXPECT_EQ(exceptions.registers().vtor, 0x1FFF0000u);
}

} // namespace
} // namespace k60sim::testing
