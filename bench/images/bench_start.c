/* Reset entry of the benchmark images: prepares RAM (newlib keeps its state in
 * .data) and idles. The host then calls the workload's functions one by one. */
#include "ram_init.h"

#include <stdint.h>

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
    bench_prepare_ram();
    for (;;) {
    }
}
