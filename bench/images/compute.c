/* Compute-bound guest code for the simulator's speed: no register access, only
 * loads, stores and arithmetic over RAM, the kind of code that should run near
 * the CPU engine's own speed. The host calls bench_compute() directly, in
 * k60sim and in a bare Unicorn engine with the same memory. */
#include "bench_chip.h"

#include <stdint.h>

#define COMPUTE_WORDS 2048u

static uint32_t compute_buffer[COMPUTE_WORDS];

/* The watchdog stays on after reset and would reset the chip after 1.19 s of
 * simulated time; k60sim calls this once before the measured calls (the bare
 * engine has no watchdog and never does). */
void bench_watchdog_off(void) {
    bench_watchdog_disable();
}

/* Each pass fills the buffer from an xorshift sequence, then folds it into a
 * Fletcher-style pair of sums: about eleven instructions per word. */
uint32_t bench_compute(uint32_t passes, uint32_t seed) {
    uint32_t low = 1, high = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < COMPUTE_WORDS; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            compute_buffer[i] = seed;
        }
        for (uint32_t i = 0; i < COMPUTE_WORDS; ++i) {
            low += compute_buffer[i];
            high += low;
        }
    }
    return low ^ high;
}

/* The same sequence with no memory access at all: what the engine's own
 * translated code costs, without its memory path. */
uint32_t bench_compute_registers(uint32_t passes, uint32_t seed) {
    uint32_t low = 1, high = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < COMPUTE_WORDS; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            low += seed;
            high += low;
        }
    }
    return low ^ high;
}
