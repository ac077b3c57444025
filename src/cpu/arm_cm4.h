// The Cortex-M4 core: vector table base and global interrupt masking.
#pragma once

#include "common.h"

extern "C" {

// Points the core at the vector table at address `vtor` (one write of SCB VTOR).
void write_vtor(int vtor);
}

// PRIMASK: mask and unmask every configurable exception. The memory clobber keeps
// register accesses on their side of the instruction.
inline void disable_interrupts() {
    __asm volatile("cpsid i" ::: "memory");
}
inline void enable_interrupts() {
    __asm volatile("cpsie i" ::: "memory");
}
