// Clock generator bring-up and the RAM-resident system divider update.
#include "mcg.h"

namespace {

// PRDIV 24: the 50 MHz reference / 25 = 2 MHz, inside the PLL's 2 to 4 MHz input
// range. The PLL then multiplies by VDIV + 24.
constexpr uint32 PLL_REFERENCE_DIVIDER = 24;

// The core clock in MHz of each clk_option.
constexpr uint8 PLL_TARGET_MHZ[] = {50, 100, 96, 48};
static_assert(PLL_TARGET_MHZ[PLL50] == 50 && PLL_TARGET_MHZ[PLL100] == 100 &&
              PLL_TARGET_MHZ[PLL96] == 96 && PLL_TARGET_MHZ[PLL48] == 48);

constexpr uint8 pll_select(uint32 multiplier) {
    return static_cast<uint8>(MCG_C6_PLLS.mask() | MCG_C6_VDIV.place(multiplier - 24u));
}

void wait_for(uint32 status_mask, uint32 status_value) {
    while ((MCG_S & status_mask) != status_value) {
    }
}

} // namespace

extern "C" uint8 pll_init(uint8 clk_option, uint8 crystal_val) {
    if (clk_option > PLL48) {
        return 0;
    }
    if (crystal_val > XTAL32) {
        return 1;
    }

    // The 50 MHz input is a clock signal, not a crystal: no oscillator (EREFS 0).
    MCG_C2 = 0x00;

    // Release the pads from their low-leakage isolation.
    SIM_SCGC4 = SIM_SCGC4 | SIM_SCGC4_LLWU.mask();
    LLWU_CS = static_cast<uint8>(LLWU_CS | LLWU_CS_ACKISO.mask());

    // FEI to FBE: the external reference drives the output clock; FRDIV 3 keeps the
    // FLL's input (50 MHz / 256) in range while it is bypassed.
    MCG_C1 = static_cast<uint8>(MCG_C1_CLKS.place(2) | MCG_C1_FRDIV.place(3));
    wait_for(MCG_S_IREFST.mask(), 0);
    wait_for(MCG_S_CLKST.mask(), MCG_S_CLKST.place(2));

    MCG_C5 = static_cast<uint8>(MCG_C5_PRDIV.place(PLL_REFERENCE_DIVIDER));
    MCG_C6 = 0x00;

    // The dividers change while the output is still the 50 MHz reference, so no
    // clock exceeds its limit once the PLL takes over. Above 50 MHz the bus and
    // FlexBus clocks are the core clock divided by 2 and the flash clock the core
    // clock divided by 4 (up to 50 MHz: by 1 and by 2), so that they stay within
    // 50 and 25 MHz. The PLL multiplies its 2 MHz input by half the target.
    const uint32 pll_freq = PLL_TARGET_MHZ[clk_option];
    const uint32 halved = pll_freq > 50 ? 1 : 0;
    set_sys_dividers(0, halved, halved, 1 + 2 * halved);
    MCG_C6 = pll_select(pll_freq / 2);

    // FBE to PBE, then PEE: wait for the PLL and its lock, then let it drive the output.
    wait_for(MCG_S_PLLST.mask(), MCG_S_PLLST.mask());
    wait_for(MCG_S_LOCK.mask(), MCG_S_LOCK.mask());
    MCG_C1 = static_cast<uint8>(MCG_C1 & ~MCG_C1_CLKS.mask());
    wait_for(MCG_S_CLKST.mask(), MCG_S_CLKST.place(3));

    return static_cast<uint8>(pll_freq);
}

// Runs from RAM (section CodeRelocate, copied by common_startup): while the flash
// clock changes, nothing may be fetched from flash, so the routine's code and its
// two register addresses both live in that section.
extern "C" __attribute__((section("CodeRelocate"), noipa)) void
set_sys_dividers(uint32 outdiv1, uint32 outdiv2, uint32 outdiv3, uint32 outdiv4) {
    const uint32 temp_reg = FMC_PFAPR;
    FMC_PFAPR = FMC_PFAPR | FMC_PFAPR_MPFD.mask();

    SIM_CLKDIV1 = SIM_CLKDIV1_OUTDIV1.place(outdiv1) | SIM_CLKDIV1_OUTDIV2.place(outdiv2) |
                  SIM_CLKDIV1_OUTDIV3.place(outdiv3) | SIM_CLKDIV1_OUTDIV4.place(outdiv4);

    // Give the new dividers time to take effect before flash is used again: outdiv4
    // passes, bounded by what the 8-bit counter can count.
    const uint32 passes = outdiv4 < 255u ? outdiv4 : 255u;
    for (uint8 i = 0; i < passes; ++i) {
        __asm volatile("");
    }

    FMC_PFAPR = temp_reg;
}
