/* UART0's FIFOs on its status interrupt. Transmit: a 20-byte message, the FIFO
 * refilled each time it drains to its watermark (TWFIFO 2, TIE), the fill level
 * recorded at each refill. Receive: the handler drains the FIFO when it reaches
 * its watermark (RWFIFO 4, RIE) or the line goes idle with bytes left (ILIE),
 * recording the fill level it found. The core sleeps in WFI. */
#include "board.h"

#define S1_IDLE 0x10u
#define C2_ILIE 0x10u

static const char message[] = "fifo watermark test\n";

volatile uint32_t sent;
volatile uint8_t refill_fill[16];
volatile uint32_t refills;
volatile uint8_t receive_fill[16];
volatile uint32_t receive_batches;
volatile uint8_t received[32];
volatile uint32_t received_count;

void uart0_status_handler(void) {
    const uint8_t status = UART_S1(UART0_BASE);
    if ((UART_C2(UART0_BASE) & C2_TIE) && (status & S1_TDRE)) {
        if (refills < sizeof refill_fill) {
            refill_fill[refills] = UART_TCFIFO(UART0_BASE);
        }
        ++refills;
        while (UART_TCFIFO(UART0_BASE) < 8 && sent < sizeof message - 1) {
            UART_D(UART0_BASE) = (uint8_t)message[sent++];
        }
        if (sent == sizeof message - 1) {
            UART_C2(UART0_BASE) &= (uint8_t)~C2_TIE;
        }
    }
    if (status & (S1_RDRF | S1_IDLE)) {
        const uint8_t fill = UART_RCFIFO(UART0_BASE);
        if (receive_batches < sizeof receive_fill) {
            receive_fill[receive_batches] = fill;
        }
        ++receive_batches;
        for (uint8_t i = 0; i < fill; ++i) {
            (void)UART_S1(UART0_BASE);
            const uint8_t byte = UART_D(UART0_BASE);
            if (received_count < sizeof received) {
                received[received_count] = byte;
            }
            ++received_count;
        }
        if (fill == 0) {
            (void)UART_D(UART0_BASE); /* S1 then D: IDLE clears */
        }
    }
}

void main_program(void) {
    SIM_SCGC4 |= SCGC4_UART0;
    uart_open(UART0_BASE, CORE_HZ, 0);
    UART_PFIFO(UART0_BASE) = 0x88; /* TXFE, RXFE */
    UART_CFIFO(UART0_BASE) = 0xC0; /* flush both */
    UART_TWFIFO(UART0_BASE) = 2;
    UART_RWFIFO(UART0_BASE) = 4;
    UART_C2(UART0_BASE) = C2_TE | C2_RE | C2_RIE | C2_ILIE | C2_TIE;
    nvic_enable(IRQ_UART0_STATUS);
    for (;;) {
        __asm volatile("wfi");
    }
}
