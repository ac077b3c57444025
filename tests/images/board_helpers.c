/* The helpers of board.h that the board test images share. */
#include "board.h"

void uart_open(uint32_t base, uint32_t module_hz, uint8_t enables) {
    /* SBR + BRFA/32 = module clock / (16 * 115200), in 32nds. */
    const uint32_t divisor_32nds = (2 * module_hz + 115200 / 2) / 115200;
    /* At 20971520 Hz the divisor is 364 32nds: SBR 11, BRFA 12. */
    const uint32_t sbr = divisor_32nds / 32;
    UART_C2(base) = 0;
    UART_C1(base) = 0;
    /* BDH takes effect only once BDL is written, hence this order. */
    UART_BDH(base) = (uint8_t)((sbr >> 8) & 0x1F);
    UART_BDL(base) = (uint8_t)sbr;
    UART_C4(base) = (uint8_t)(divisor_32nds % 32);
    UART_C2(base) = enables;
}

void uart_put(uint32_t base, uint8_t byte) {
    while (!(UART_S1(base) & S1_TDRE)) {
    }
    UART_D(base) = byte;
}

void nvic_enable(unsigned irq) {
    /* Zero bits leave other enables unchanged; IRQ 68 is bit 4 of word 2. */
    NVIC_ISER(irq / 32) = 1u << (irq % 32);
}

void led_output(unsigned pin) {
    SIM_SCGC5 |= SCGC5_PORTA;
    PORT_PCR(PORT_A, pin) = PCR_MUX(1);
    /* Set high before the pin becomes an output, or the LED would flash. */
    GPIO_PSOR(PORT_A) = 1u << pin;
    GPIO_PDDR(PORT_A) |= 1u << pin;
}
