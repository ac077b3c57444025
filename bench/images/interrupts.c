/* An interrupt-driven image for the simulator's speed under interrupts: a
 * 1 kHz SysTick counts ticks, UART3's receive interrupt echoes every byte back,
 * and the core sleeps in WFI in between. It runs on the reset clocks (the FLL's
 * 20.97 MHz for core and bus), so that nothing but the two interrupts happens.
 * The host feeds UART3 through Machine::send_to_uart (the CLI's --input). */
#include "bench_chip.h"

extern char __BOOT_STACK_ADDRESS[];

volatile uint32_t bench_ticks;
volatile uint32_t bench_echoed;

void bench_reset(void);

static void bench_systick(void) {
    bench_ticks = bench_ticks + 1;
}

static void bench_uart3(void) {
    if (UART3_S1 & UART_S1_RDRF) {
        const uint8_t byte = UART3_D; /* S1 then D clears RDRF */
        while (!(UART3_S1 & UART_S1_TDRE)) {
        }
        UART3_D = byte;
        bench_echoed = bench_echoed + 1;
    }
}

static void bench_unexpected(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const bench_vectors[16 + 52])(void) = {
    [0] = (void (*)(void))__BOOT_STACK_ADDRESS,
    [1] = bench_reset,
    [2 ... 14] = bench_unexpected,
    [15] = bench_systick,
    [16 ... 16 + UART3_IRQ - 1] = bench_unexpected,
    [16 + UART3_IRQ] = bench_uart3,
};

/* Nothing protected, the chip unsecured (FSEC 0xFE). */
__attribute__((section(".flash_config"), used)) static const uint32_t bench_flash_config[4] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};

void bench_reset(void) {
    bench_watchdog_disable();
    bench_uart3_start();
    bench_systick_start_1khz();
    for (;;) {
        __asm volatile("wfi");
    }
}
