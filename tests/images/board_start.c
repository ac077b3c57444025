/* The board test images' start: a vector table whose interrupt entries an
 * image may take over (weak handlers), the reset entry that switches the
 * watchdog off and runs main_program(), and the helpers of board.h. */
#include "board.h"

extern uint32_t __stack_top;
void reset_entry(void);

void exception_handler(void) {
    for (;;) {
    }
}

#define WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("exception_handler")))
WEAK_HANDLER(uart0_status_handler);
WEAK_HANDLER(uart3_status_handler);
WEAK_HANDLER(uart3_error_handler);
WEAK_HANDLER(pit0_handler);
WEAK_HANDLER(porta_handler);

/* Every entry to the default handler first, then the interrupts the images use. */
#pragma GCC diagnostic ignored "-Woverride-init"
__attribute__((section(".vectors"), used)) void (*const vector_table[256])(void) = {
    [0] = (void (*)(void)) & __stack_top,
    [1] = reset_entry,
    [2 ... 255] = exception_handler,
    [16 + IRQ_UART0_STATUS] = uart0_status_handler,
    [16 + IRQ_UART3_STATUS] = uart3_status_handler,
    [16 + IRQ_UART3_ERROR] = uart3_error_handler,
    [16 + IRQ_PIT0] = pit0_handler,
    [16 + IRQ_PORTA] = porta_handler,
};

void reset_entry(void) {
    /* The unlock sequence, then WDOGEN off, as the manual orders it. */
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    WDOG_STCTRLH = 0x01D2;
    main_program();
    for (;;) {
    }
}

void uart_open(uint32_t base, uint32_t module_hz, uint8_t enables) {
    /* SBR + BRFA/32 = module clock / (16 * 115200), in 32nds. */
    const uint32_t divisor_32nds = (2 * module_hz + 115200 / 2) / 115200;
    const uint32_t sbr = divisor_32nds / 32;
    UART_C2(base) = 0;
    UART_C1(base) = 0;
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
    NVIC_ISER(irq / 32) = 1u << (irq % 32);
}

void led_output(unsigned pin) {
    SIM_SCGC5 |= SCGC5_PORTA;
    PORT_PCR(PORT_A, pin) = PCR_MUX(1);
    GPIO_PSOR(PORT_A) = 1u << pin;
    GPIO_PDDR(PORT_A) |= 1u << pin;
}
