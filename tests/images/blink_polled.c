/* The orange LED toggled each time PIT channel 0 expires (polled TIF), every
 * 2 ms; SW1 polled through PDIR toggles the blue LED at each press. */
#include "board.h"

#define PERIOD_TICKS (BUS_HZ / 500) /* 2 ms of the bus clock */

volatile uint32_t presses;

void main_program(void) {
    led_output(LED_ORANGE);
    led_output(LED_BLUE);
    PORT_PCR(PORT_A, SW1) = PCR_MUX(1) | PCR_PULL_UP;
    SIM_SCGC6 |= SCGC6_PIT;
    PIT_MCR = 0;
    PIT_LDVAL(0) = PERIOD_TICKS - 1;
    PIT_TCTRL(0) = TCTRL_TEN;
    uint32_t was_down = 0;
    for (;;) {
        if (PIT_TFLG(0)) {
            PIT_TFLG(0) = 1;
            GPIO_PTOR(PORT_A) = 1u << LED_ORANGE;
        }
        const uint32_t down = !(GPIO_PDIR(PORT_A) & (1u << SW1));
        if (down && !was_down) {
            ++presses;
            GPIO_PTOR(PORT_A) = 1u << LED_BLUE;
        }
        was_down = down;
    }
}
