/* Start-up of the peer comparison's K60 image (bench.ld's layout): the
 * watchdog off, RAM prepared, then the workload the command line names. */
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
     * workload: unlock it and clear WDOGEN. */
    volatile uint16_t* const unlock = (volatile uint16_t*)0x4005200Eu;
    volatile uint16_t* const stctrlh = (volatile uint16_t*)0x40052000u;
    *unlock = 0xC520u;
    *unlock = 0xD928u;
    *stctrlh = 0x01D2u;
    bench_prepare_ram();
    peer_main();
}
