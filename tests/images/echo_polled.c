/* The console's receiver, polled: a prompt "> ", then every byte UART3 receives goes back out,
 * and a byte lost to an overrun is reported as '!' (the image reads a byte
 * only after `read_delay` loop passes, which a test sets to make it slow). */
#include "board.h"

volatile uint32_t read_delay;
volatile uint32_t overruns;

void main_program(void) {
    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 16) = PCR_MUX(3); /* UART3_RX */
    PORT_PCR(PORT_C, 17) = PCR_MUX(3); /* UART3_TX */
    uart_open(UART3_BASE, BUS_HZ, C2_TE | C2_RE);
    uart_put(UART3_BASE, '>');
    uart_put(UART3_BASE, ' ');
    for (;;) {
        uint8_t status;
        while (!((status = UART_S1(UART3_BASE)) & S1_RDRF)) {
        }
        for (uint32_t i = read_delay; i != 0; --i) {
            __asm volatile("" ::: "memory");
        }
        status |= UART_S1(UART3_BASE);
        const uint8_t byte = UART_D(UART3_BASE);
        if (status & S1_OR) {
            ++overruns;
            uart_put(UART3_BASE, '!');
        }
        uart_put(UART3_BASE, byte);
    }
}
