// The register accesses each firmware routine makes, step by step as its
// design orders them. Composed into the whole boot.
#pragma once

#include "access_script.hpp"

#include <k60sim/settings.hpp>

#include <cstdint>
#include <string_view>

namespace firmware_test {

// The PLL targets of pll_init, by their clk_option value.
enum PllTarget : std::uint8_t { PLL50 = 0, PLL100 = 1, PLL96 = 2, PLL48 = 3 };
inline constexpr std::uint8_t XTAL2 = 0;
inline constexpr std::uint8_t XTAL8 = 3;
inline constexpr std::uint8_t XTAL32 = 15;

// What one target sets: the SIM_CLKDIV1 value, MCG_C6 and the result in MHz.
struct PllSettings {
    std::uint32_t clkdiv1;
    std::uint8_t mcg_c6;
    std::uint8_t mhz;
};
PllSettings pll_settings(PllTarget target);

AccessScript wdog_disable_script();
AccessScript set_sys_dividers_script(std::uint32_t clkdiv1);
AccessScript pll_init_script(PllTarget target);

// The gate register and bit that uart_init opens for a block address.
struct UartGate {
    std::uint32_t reg;
    std::uint32_t bit;
};
UartGate uart_gate(std::uint32_t base);
AccessScript uart_init_script(std::uint32_t base, std::uint16_t sbr, std::uint16_t brfa);

AccessScript sysinit_script();

// uart_putchar on the console for each byte: poll TDRE, then write D.
AccessScript console_script(std::string_view bytes);

AccessScript reset_report_script(std::uint8_t srsh, std::uint8_t srsl);
AccessScript cpu_indentify_script(std::uint32_t sdid, std::uint32_t fcfg1, std::uint32_t sopt1);
AccessScript ftm_edge_aligned_script(std::uint32_t period, std::uint32_t duty);

// Reset to main's idle loop, with the RAM vector table at `vector_ram`.
AccessScript boot_script(const k60sim::ChipSettings& settings, std::uint32_t vector_ram);

} // namespace firmware_test
