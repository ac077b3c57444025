/* UART0's FIFOs, polled. Transmit: 8 bytes written at once into the FIFO
 * (watermark 2), the fill level and TDRE recorded as it drains. Receive:
 * watermark 4; each time RDRF sets, the fill level is recorded and the FIFO
 * drained byte by byte into `received`. */
#include "board.h"

volatile uint8_t fill_after_writes;
volatile uint8_t tdre_after_writes;
volatile uint8_t fill_at_tdre;
volatile uint8_t receive_fill[8];
volatile uint32_t receive_batches;
volatile uint8_t received[32];
volatile uint32_t received_count;

void main_program(void) {
    SIM_SCGC4 |= SCGC4_UART0;
    uart_open(UART0_BASE, CORE_HZ, 0);
    UART_PFIFO(UART0_BASE) = 0x88; /* TXFE, RXFE */
    UART_CFIFO(UART0_BASE) = 0xC0; /* flush both */
    UART_TWFIFO(UART0_BASE) = 2;
    UART_RWFIFO(UART0_BASE) = 4;
    UART_C2(UART0_BASE) = C2_TE | C2_RE;
    for (uint8_t i = 0; i < 8; ++i) {
        UART_D(UART0_BASE) = (uint8_t)('A' + i);
    }
    fill_after_writes = UART_TCFIFO(UART0_BASE);
    tdre_after_writes = UART_S1(UART0_BASE) & S1_TDRE;
    while (!(UART_S1(UART0_BASE) & S1_TDRE)) {
    }
    fill_at_tdre = UART_TCFIFO(UART0_BASE);
    for (;;) {
        while (!(UART_S1(UART0_BASE) & S1_RDRF)) {
        }
        if (receive_batches < sizeof receive_fill) {
            receive_fill[receive_batches] = UART_RCFIFO(UART0_BASE);
        }
        ++receive_batches;
        while (UART_RCFIFO(UART0_BASE) != 0) {
            (void)UART_S1(UART0_BASE);
            const uint8_t byte = UART_D(UART0_BASE);
            if (received_count < sizeof received) {
                received[received_count] = byte;
            }
            ++received_count;
        }
    }
}
