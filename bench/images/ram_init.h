/* What every benchmark image's reset does first: .data from its load image,
 * .bss cleared (newlib and the workloads keep their state there). */
#pragma once

#include <stdint.h>

extern uint32_t __data_start[], __data_end[], __data_init_start[];
extern uint32_t __bss_start[], __bss_end[];

static inline void bench_prepare_ram(void) {
    const uint32_t* from = __data_init_start;
    for (uint32_t* to = __data_start; to < __data_end; ++to, ++from) {
        *to = *from;
    }
    for (uint32_t* to = __bss_start; to < __bss_end; ++to) {
        *to = 0;
    }
}
