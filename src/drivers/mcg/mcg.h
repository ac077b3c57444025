// Clock generator bring-up: from the reset clock (FLL on the internal reference) to
// the PLL locked to the board's 50 MHz external reference.
#pragma once

#include "common.h"

// Core clock targets of pll_init.
enum clk_option : uint8 {
    PLL50 = 0,
    PLL100 = 1,
    PLL96 = 2,
    PLL48 = 3,
};

// Reference frequencies from 2 to 32 MHz: the enumerator for n MHz is n / 2 - 1.
enum crystal_val : uint8 {
    XTAL2 = 0,
    XTAL4,
    XTAL6,
    XTAL8,
    XTAL10,
    XTAL12,
    XTAL14,
    XTAL16,
    XTAL18,
    XTAL20,
    XTAL22,
    XTAL24,
    XTAL26,
    XTAL28,
    XTAL30,
    XTAL32,
};

extern "C" {

// Takes the clock generator to PEE mode with the PLL at the target `clk_option`,
// setting the system dividers on the way. `crystal_val` is only range-checked: the
// board's reference is fixed. Returns the core clock in MHz (50, 100, 96 or 48),
// 0 if `clk_option` is out of range, 1 if `crystal_val` is (nothing is written then).
uint8 pll_init(uint8 clk_option, uint8 crystal_val);

// Writes SIM_CLKDIV1 with the four divider fields (each divides by value + 1; only
// the low 4 bits of each count) while flash prefetch is off, then waits outdiv4
// passes before restoring the flash access settings. It runs from RAM: changing
// the dividers while executing from flash is not allowed. Above 255 passes the
// wait stops at 255 (the counter is 8 bits wide).
void set_sys_dividers(uint32 outdiv1, uint32 outdiv2, uint32 outdiv3, uint32 outdiv4);
}
