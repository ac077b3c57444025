/* The orange LED toggled from PIT channel 0's interrupt every 2 ms while the
 * core sleeps in WFI. The PIT's clock gate is opened through the bit-band
 * alias, as vendor code often does. */
#include "board.h"

#define PERIOD_TICKS (BUS_HZ / 500) /* 2 ms of the bus clock */

volatile uint32_t ticks;

void pit0_handler(void) {
    PIT_TFLG(0) = 1;
    GPIO_PTOR(PORT_A) = 1u << LED_ORANGE;
    ++ticks;
}

void main_program(void) {
    led_output(LED_ORANGE);
    BIT_BAND(0x4004803C, 23) = 1; /* SIM_SCGC6 PIT */
    PIT_MCR = 0;
    PIT_LDVAL(0) = PERIOD_TICKS - 1;
    PIT_TCTRL(0) = TCTRL_TEN | TCTRL_TIE;
    nvic_enable(IRQ_PIT0);
    for (;;) {
        __asm volatile("wfi");
    }
}
