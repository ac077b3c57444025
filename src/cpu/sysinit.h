// System initialisation: clocks, clock outputs and the console.
#pragma once

extern "C" {

// Clock frequencies, 0 until sysinit sets them once: the core clock in kHz and MHz
// and the bus (peripheral) clock in kHz.
extern int core_clk_khz;
extern int core_clk_mhz;
extern int periph_clk_khz;

// Opens the port clock gates, runs the PLL to 100 MHz, records the clocks, routes
// the trace and FlexBus clocks to their pins and opens the console UART.
void sysinit(void);

// The core clock's trace output on PTA6.
void trace_clk_init(void);

// The FlexBus clock output (CLKOUT) on PTC3.
void fb_clk_init(void);
}
