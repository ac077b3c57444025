// A chip on a fake machine: the test owns simulated time and sees every call
// the chip makes to its host.
#pragma once

#include "chip/chip.hpp"
#include "core/exception_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace k60sim::testing {

class FakeHost : public ModelHost {
  public:
    Picoseconds now() const override { return time; }
    void request_update_at(Picoseconds when) override { requests.push_back(when); }
    void guest_error(std::string_view text) override { guest_errors.emplace_back(text); }
    void unimplemented(std::string_view text) override { unimplemented_uses.emplace_back(text); }
    void rule_broken(std::string_view text) override { broken_rules.emplace_back(text); }
    void chip_reset(ResetCause cause) override { resets.push_back(cause); }
    void set_interrupt_line(unsigned line, bool high) override {
        lines[line] = high;
        raised[line] += high ? 1 : 0;
    }

    Picoseconds time = 0;
    std::vector<Picoseconds> requests;
    std::vector<std::string> guest_errors;
    std::vector<std::string> unimplemented_uses;
    std::vector<std::string> broken_rules;
    std::vector<ResetCause> resets;
    std::map<unsigned, bool> lines;      // last level of each line driven
    std::map<unsigned, unsigned> raised; // times each line went high
};

// Register addresses the tests use, as the firmware names them.
namespace reg {
constexpr std::uint32_t sim_sopt1 = 0x40047000, sim_sopt2 = 0x40048004, sim_sdid = 0x40048024,
                        sim_scgc1 = 0x40048028, sim_scgc4 = 0x40048034, sim_scgc5 = 0x40048038,
                        sim_scgc6 = 0x4004803C, sim_scgc7 = 0x40048040, sim_clkdiv1 = 0x40048044,
                        sim_fcfg1 = 0x4004804C;
constexpr std::uint32_t mcg_c1 = 0x40064000, mcg_c2 = 0x40064001, mcg_c5 = 0x40064004,
                        mcg_c6 = 0x40064005, mcg_s = 0x40064006;
constexpr std::uint32_t mc_srsh = 0x4007E000, mc_srsl = 0x4007E001;
constexpr std::uint32_t llwu_cs = 0x4007C008;
constexpr std::uint32_t fmc_pfapr = 0x4001F000;
constexpr std::uint32_t wdog_stctrlh = 0x40052000, wdog_tovalh = 0x40052004,
                        wdog_tovall = 0x40052006, wdog_refresh = 0x4005200C,
                        wdog_unlock = 0x4005200E, wdog_rstcnt = 0x40052014, wdog_presc = 0x40052016;
constexpr std::uint32_t porta = 0x40049000, portc = 0x4004B000;
constexpr std::uint32_t ftm0_sc = 0x40038000, ftm0_cnt = 0x40038004, ftm0_mod = 0x40038008,
                        ftm0_c0sc = 0x4003800C, ftm0_c0v = 0x40038010;
constexpr std::uint32_t scb_cpuid = 0xE000ED00, scb_icsr = 0xE000ED04, scb_vtor = 0xE000ED08,
                        scb_aircr = 0xE000ED0C;
constexpr std::uint32_t uart_base[6] = {0x4006A000, 0x4006B000, 0x4006C000,
                                        0x4006D000, 0x400EA000, 0x400EB000};
constexpr std::uint32_t uart3 = 0x4006D000;
constexpr std::uint32_t uart_bdh = 0, uart_bdl = 1, uart_c1 = 2, uart_c2 = 3, uart_s1 = 4,
                        uart_d = 7, uart_c4 = 10;
} // namespace reg

constexpr Picoseconds nanoseconds(std::uint64_t ns) {
    return ns * 1'000ULL;
}

class ChipTest : public ::testing::Test {
  protected:
    ChipTest() { restart(); }

    // A fresh chip with the current settings, powered on at time 0.
    void restart() {
        host = FakeHost{};
        exceptions.reset();
        chip = std::make_unique<Chip>(host, settings, exceptions);
    }

    std::uint32_t read(std::uint32_t address, unsigned width) {
        std::uint32_t value = 0;
        EXPECT_EQ(chip->read(address, width, value), AccessStatus::ok)
            << "read of " << chip->register_name(address);
        return value;
    }
    std::uint32_t read8(std::uint32_t address) { return read(address, 1); }
    std::uint32_t read16(std::uint32_t address) { return read(address, 2); }
    std::uint32_t read32(std::uint32_t address) { return read(address, 4); }

    void write(std::uint32_t address, unsigned width, std::uint32_t value) {
        EXPECT_EQ(chip->write(address, width, value), AccessStatus::ok)
            << "write of " << chip->register_name(address);
    }
    void write8(std::uint32_t address, std::uint32_t value) { write(address, 1, value); }
    void write16(std::uint32_t address, std::uint32_t value) { write(address, 2, value); }
    void write32(std::uint32_t address, std::uint32_t value) { write(address, 4, value); }
    void set_bits32(std::uint32_t address, std::uint32_t bits) {
        write32(address, read32(address) | bits);
    }

    // Lets simulated time run to `when`, calling update() at each time the chip
    // has something due on the way, as the machine does.
    void run_until(Picoseconds when) {
        for (Picoseconds due = chip->next_update(); due <= when; due = chip->next_update()) {
            host.time = std::max(due, host.time);
            chip->update(host.time);
        }
        host.time = when;
    }
    void run_for(Picoseconds duration) { run_until(host.time + duration); }

    // The firmware's clock bring-up: FEI -> FBE -> PBE -> PEE at 100 MHz with the
    // dividers for 100/50/50/25 MHz, waiting for each status as the firmware polls.
    void bring_up_clocks() {
        write8(reg::mcg_c2, 0x00);
        set_bits32(reg::sim_scgc4, 0x10000000);
        write8(reg::llwu_cs, read8(reg::llwu_cs) | 0x80);
        write8(reg::mcg_c1, 0x98);
        write8(reg::mcg_c5, 0x18);
        write8(reg::mcg_c6, 0x00);
        write32(reg::sim_clkdiv1, 0x01130000);
        write8(reg::mcg_c6, 0x5A);
        run_for(settings.pll_lock_time);
        write8(reg::mcg_c1, read8(reg::mcg_c1) & 0x3F);
        ASSERT_EQ(read8(reg::mcg_s) & 0x6C, 0x6C) << "PLL selected, locked, the output clock";
    }

    // UART `n` as the console driver opens it: gate, 8N1, SBR/BRFA, TE and RE.
    void open_uart(unsigned n, std::uint32_t sbr, std::uint32_t brfa) {
        const std::uint32_t base = reg::uart_base[n];
        if (n < 4) {
            set_bits32(reg::sim_scgc4, 0x400u << n);
        } else {
            set_bits32(reg::sim_scgc1, 0x400u << (n - 4));
        }
        write8(base + reg::uart_c2, read8(base + reg::uart_c2) & 0xF3);
        write8(base + reg::uart_c1, 0x00);
        write8(base + reg::uart_bdh, (read8(base + reg::uart_bdh) & 0xE0) | ((sbr >> 8) & 0x1F));
        write8(base + reg::uart_bdl, sbr & 0xFF);
        write8(base + reg::uart_c4, (read8(base + reg::uart_c4) & 0xE0) | (brfa & 0x1F));
        write8(base + reg::uart_c2, read8(base + reg::uart_c2) | 0x0C);
    }

    bool any_contains(const std::vector<std::string>& lines, const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    ChipSettings settings;
    FakeHost host;
    // The core's exception state, which the NVIC, SCB and SysTick show.
    core::ExceptionState exceptions;
    std::unique_ptr<Chip> chip;
};

} // namespace k60sim::testing
