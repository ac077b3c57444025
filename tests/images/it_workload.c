/* IT-heavy code (it_workload.S) under interrupts: SysTick every
 * `systick_period` core cycles (0: off) and UART3's receive interrupt. The run's
 * checksum and its violations (thread code seen in handler mode or on a moved
 * stack) must not depend on when the interrupts come. Ends in the idle loop
 * with `finished` set. */
#include "board.h"

#define SYST_CSR REG32(0xE000E010)
#define SYST_RVR REG32(0xE000E014)
#define SYST_CVR REG32(0xE000E018)
#define SYST_ENABLE_TICKINT_CORE 0x7u

uint32_t it_workload(uint32_t passes);

volatile uint32_t systick_period; /* a test writes these before the run */
volatile uint32_t passes;         /* 0: 60000 */
volatile uint32_t checksum;
volatile uint32_t finished;
volatile uint32_t ticks;
volatile uint32_t received_count;
volatile uint32_t received_sum;

void systick_handler(void) {
    ++ticks;
}

void uart3_status_handler(void) {
    if (UART_S1(UART3_BASE) & S1_RDRF) {
        received_sum += UART_D(UART3_BASE);
        ++received_count;
    }
}

void main_program(void) {
    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 16) = PCR_MUX(3); /* UART3_RX */
    PORT_PCR(PORT_C, 17) = PCR_MUX(3); /* UART3_TX */
    uart_open(UART3_BASE, BUS_HZ, C2_TE | C2_RE | C2_RIE);
    nvic_enable(IRQ_UART3_STATUS);
    if (systick_period != 0) {
        SYST_RVR = systick_period - 1;
        SYST_CVR = 0;
        SYST_CSR = SYST_ENABLE_TICKINT_CORE;
    }
    checksum = it_workload(passes != 0 ? passes : 60000);
    SYST_CSR = 0;
    finished = 1;
    for (;;) {
    }
}
