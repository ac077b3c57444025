/* Reset entry of the benchmark images: prepares RAM (newlib keeps its state in
 * .data) and idles. The host then calls the workload's functions one by one. */
#include <stdint.h>

extern uint32_t __data_start[], __data_end[], __data_init_start[];
extern uint32_t __bss_start[], __bss_end[];
extern char __BOOT_STACK_ADDRESS[];

void bench_reset(void);

/* Every exception idles: no benchmark expects one. */
static void bench_unexpected(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const bench_vectors[16])(void) = {
    (void (*)(void))__BOOT_STACK_ADDRESS,
    bench_reset,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
    bench_unexpected,
};

/* Nothing protected, the chip unsecured (FSEC 0xFE). */
__attribute__((section(".flash_config"), used)) static const uint32_t bench_flash_config[4] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};

void bench_reset(void) {
    const uint32_t* from = __data_init_start;
    for (uint32_t* to = __data_start; to < __data_end; ++to, ++from) {
        *to = *from;
    }
    for (uint32_t* to = __bss_start; to < __bss_end; ++to) {
        *to = 0;
    }
    for (;;) {
    }
}
