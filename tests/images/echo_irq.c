/* The console on UART3's receive interrupt: a prompt "> ", then every byte
 * received is sent back from the receive handler while the core sleeps in WFI.
 * The handler spends `handler_delay` loop passes first (a test sets it to make
 * the image slow); an overrun raises the error interrupt, whose handler counts
 * it and reports it as '!'. The error interrupt has the higher priority: while
 * OR is set the receive handler leaves the byte to it. */
#include "board.h"

volatile uint32_t handler_delay;
volatile uint32_t received_count;
volatile uint32_t overruns;

static void take_byte(void) {
    (void)UART_S1(UART3_BASE); /* S1 then D clears RDRF and the error flags */
    uart_put(UART3_BASE, UART_D(UART3_BASE));
    ++received_count;
}

void uart3_status_handler(void) {
    for (uint32_t i = handler_delay; i != 0; --i) {
        __asm volatile("" ::: "memory");
    }
    if ((UART_S1(UART3_BASE) & (S1_RDRF | S1_OR)) == S1_RDRF) {
        take_byte();
    }
}

void uart3_error_handler(void) {
    if (UART_S1(UART3_BASE) & S1_OR) {
        ++overruns;
        uart_put(UART3_BASE, '!');
        take_byte();
    }
}

void main_program(void) {
    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 16) = PCR_MUX(3); /* UART3_RX */
    PORT_PCR(PORT_C, 17) = PCR_MUX(3); /* UART3_TX */
    uart_open(UART3_BASE, BUS_HZ, C2_TE | C2_RE);
    uart_put(UART3_BASE, '>');
    uart_put(UART3_BASE, ' ');
    UART_C3(UART3_BASE) = C3_ORIE;
    UART_C2(UART3_BASE) = C2_TE | C2_RE | C2_RIE;
    NVIC_IPR(IRQ_UART3_STATUS) = 0x10;
    NVIC_IPR(IRQ_UART3_ERROR) = 0x00;
    nvic_enable(IRQ_UART3_STATUS);
    nvic_enable(IRQ_UART3_ERROR);
    for (;;) {
        __asm volatile("wfi");
    }
}
