/* Start-up of the peer comparison's K60 image (bench.ld's layout): the
 * watchdog off, RAM prepared, then the workload the command line names. */
#include "bench_chip.h"
#include "peer_workloads.h"
#include "ram_init.h"

extern char __BOOT_STACK_ADDRESS[];

void bench_reset(void);

/* Every exception ends the run: none is expected. */
static void peer_unexpected(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const peer_vectors[16])(void) = {
    [0] = (void (*)(void))__BOOT_STACK_ADDRESS,
    [1] = bench_reset,
    [2 ... 15] = peer_unexpected,
};

/* Nothing protected, the chip unsecured (FSEC 0xFE). */
__attribute__((section(".flash_config"), used)) static const uint32_t peer_flash_config[4] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu};

void bench_reset(void) {
    /* The watchdog would reset the chip 1.19 s of simulated time into a long
     * workload. */
    bench_watchdog_disable();
    bench_prepare_ram();
    peer_main();
}
