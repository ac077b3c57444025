// System initialisation.
#include "sysinit.h"
#include "common.h"
#include "mcg.h"
#include "uart.h"

extern "C" {
int core_clk_khz;
int core_clk_mhz;
int periph_clk_khz;
}

extern "C" void sysinit(void) {
    SIM_SCGC5 = SIM_SCGC5 | SIM_SCGC5_PORTA.mask() | SIM_SCGC5_PORTB.mask() |
                SIM_SCGC5_PORTC.mask() | SIM_SCGC5_PORTD.mask() | SIM_SCGC5_PORTE.mask();

    // The result is stored as it comes: the arguments are constants in range.
    core_clk_mhz = pll_init(PLL100, XTAL8);
    core_clk_khz = core_clk_mhz * 1000;
    // The bus clock follows the divider actually programmed, not an assumption.
    periph_clk_khz = static_cast<int>(static_cast<uint32>(core_clk_khz) /
                                      (SIM_CLKDIV1_OUTDIV2.extract(SIM_CLKDIV1) + 1u));

    trace_clk_init();
    fb_clk_init();

    PORTC_PCR17 = PORT_PCR_MUX.place(3); // UART3_TX
    PORTC_PCR16 = PORT_PCR_MUX.place(3); // UART3_RX
    uart_init(CONSOLE_UART, periph_clk_khz, CONSOLE_BAUD);
}

extern "C" void trace_clk_init(void) {
    SIM_SOPT2 = SIM_SOPT2 | SIM_SOPT2_TRACECLKSEL.mask(); // trace clock from the core clock
    PORTA_PCR6 = PORT_PCR_MUX.place(7);                   // TRACE_CLKOUT
}

extern "C" void fb_clk_init(void) {
    SIM_SCGC7 = SIM_SCGC7 | SIM_SCGC7_FLEXBUS.mask();
    PORTC_PCR3 = PORT_PCR_MUX.place(5); // CLKOUT, at its reset source selection
}
