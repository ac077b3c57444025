/* Two timers' interrupts while the core sleeps in WFI: LPTMR0 counting the
 * 1 kHz LPO toggles the orange LED every 5 ms (CMR 4: five counts), FTM1's
 * overflow toggles the blue LED every 25 ms (the bus clock / 128, MOD 4095:
 * 4096 counts of 163840 Hz). */
#include "board.h"

#define LPTMR_COMPARE 4 /* TCF at the count after CNR = CMR: 5 ms */
#define FTM1_MODULO 4095

volatile uint32_t lptmr_ticks;
volatile uint32_t ftm1_overflows;

void lptmr_handler(void) {
    LPTMR0_CSR |= CSR_TCF; /* write 1 to clear */
    GPIO_PTOR(PORT_A) = 1u << LED_ORANGE;
    ++lptmr_ticks;
}

void ftm1_handler(void) {
    FTM1_SC &= ~SC_TOF; /* read while set, then write 0 */
    GPIO_PTOR(PORT_A) = 1u << LED_BLUE;
    ++ftm1_overflows;
}

void main_program(void) {
    led_output(LED_ORANGE);
    led_output(LED_BLUE);
    SIM_SCGC5 |= SCGC5_LPTMR;
    SIM_SCGC6 |= SCGC6_FTM1;
    LPTMR0_PSR = PSR_PCS_LPO | PSR_PBYP;
    LPTMR0_CMR = LPTMR_COMPARE;
    FTM1_MOD = FTM1_MODULO;
    nvic_enable(IRQ_LPTMR);
    nvic_enable(IRQ_FTM1);
    LPTMR0_CSR = CSR_TEN | CSR_TIE;
    FTM1_SC = SC_CLKS_SYSTEM | SC_PS(7) | SC_TOIE;
    for (;;) {
        __asm volatile("wfi");
    }
}
