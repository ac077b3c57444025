/* Output without end, for the bounded histories: the orange LED toggles on
 * every pass of the loop (a few MHz of edges) and the console prints a line
 * numbered by `lines` whenever the transmitter has room, never waiting. */
#include "board.h"

volatile uint32_t lines;

static const char text[] = "line 0000000\r\n";

/* Character `at` of line `number`: its digits are 5 to 11. */
static char line_char(uint32_t number, uint32_t at) {
    if (at < 5 || at > 11) {
        return text[at];
    }
    for (uint32_t digit = 11; digit > at; --digit) {
        number /= 10;
    }
    return (char)('0' + number % 10);
}

void main_program(void) {
    led_output(LED_ORANGE);
    SIM_SCGC4 |= SCGC4_UART3;
    SIM_SCGC5 |= SCGC5_PORTC;
    PORT_PCR(PORT_C, 17) = PCR_MUX(3); /* UART3_TX */
    uart_open(UART3_BASE, BUS_HZ, C2_TE);
    uint32_t at = 0;
    for (;;) {
        GPIO_PTOR(PORT_A) = 1u << LED_ORANGE;
        if (!(UART_S1(UART3_BASE) & S1_TDRE)) {
            continue;
        }
        UART_D(UART3_BASE) = (uint8_t)line_char(lines, at);
        if (++at == sizeof text - 1) {
            at = 0;
            ++lines;
        }
    }
}
