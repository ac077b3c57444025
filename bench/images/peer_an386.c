/* Start-up of the peer comparison's image for QEMU's mps2-an386 (peer_an386.ld):
 * RAM prepared, then the workload the command line names. */
#include "peer_workloads.h"
#include "ram_init.h"

extern char __stack_top[];

void peer_reset(void);

static void peer_unexpected(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const peer_vectors[16])(void) = {
    [0] = (void (*)(void))__stack_top,
    [1] = peer_reset,
    [2 ... 15] = peer_unexpected,
};

void peer_reset(void) {
    bench_prepare_ram();
    peer_main();
}
