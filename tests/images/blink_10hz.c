/* The green LED blinking at 10 Hz, as a person can see it: toggled from PIT
 * channel 0's interrupt every 50 ms while the core sleeps in WFI. */
#include "board.h"

#define HALF_PERIOD_TICKS (BUS_HZ / 20) /* 50 ms of the bus clock */

void pit0_handler(void) {
    PIT_TFLG(0) = 1;
    GPIO_PTOR(PORT_A) = 1u << LED_GREEN;
}

void main_program(void) {
    led_output(LED_GREEN);
    SIM_SCGC6 |= SCGC6_PIT;
    PIT_MCR = 0;
    PIT_LDVAL(0) = HALF_PERIOD_TICKS - 1;
    PIT_TCTRL(0) = TCTRL_TEN | TCTRL_TIE;
    nvic_enable(IRQ_PIT0);
    for (;;) {
        __asm volatile("wfi");
    }
}
