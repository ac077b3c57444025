/* Start-up of the peer comparison's image for QEMU's mps2-an386 (peer_an386.ld):
 * RAM prepared, then the workload the command line names. */
#include "peer_workloads.h"

extern uint32_t __data_start[], __data_end[], __data_init_start[];
extern uint32_t __bss_start[], __bss_end[];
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
    const uint32_t* from = __data_init_start;
    for (uint32_t* to = __data_start; to < __data_end; ++to, ++from) {
        *to = *from;
    }
    for (uint32_t* to = __bss_start; to < __bss_end; ++to) {
        *to = 0;
    }
    peer_main();
}
