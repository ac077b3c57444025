/* SW1 on PORTA's interrupt: a falling edge (a press) through the digital
 * filter (LPO, 4 ms) toggles the blue LED; the core sleeps in WFI. */
#include "board.h"

#define PORTA_DFER REG32(0x400490C0)
#define PORTA_DFCR REG32(0x400490C4)
#define PORTA_DFWR REG32(0x400490C8)

volatile uint32_t presses;

void porta_handler(void) {
    PORT_ISFR(PORT_A) = 1u << SW1;
    GPIO_PTOR(PORT_A) = 1u << LED_BLUE;
    ++presses;
}

void main_program(void) {
    led_output(LED_BLUE);
    /* The pin's input first, then its filter: the filter starts from the
     * released button's high level. */
    PORT_PCR(PORT_A, SW1) = PCR_MUX(1) | PCR_PULL_UP | PCR_IRQC(IRQC_FALLING);
    PORTA_DFCR = 1; /* the 1 kHz LPO */
    PORTA_DFWR = 3; /* a change passes once it has held for 4 ms */
    PORTA_DFER = 1u << SW1;
    nvic_enable(IRQ_PORTA);
    for (;;) {
        __asm volatile("wfi");
    }
}
