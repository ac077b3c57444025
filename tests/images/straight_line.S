@ Straight-line code for the block-timed mode: a loop of register arithmetic
@ long enough for the machine to switch its per-instruction hook off, with
@ SysTick and injected exceptions arriving in the middle of it
@ (counting_handler.inc counts them).
    .syntax unified
    .thumb

#include "vector_table.inc"
#include "counting_handler.inc"

    .text
    .thumb_func
    .global reset_entry
reset_entry:
    bl watchdog_off
    .global idle_loop
idle_loop:
    b idle_loop

@ r0 passes of an xorshift step; returns the value.
    .thumb_func
    .global spin
spin:
    ldr r1, =0x2545F491
1:  eor r1, r1, r1, lsl #13
    eor r1, r1, r1, lsr #17
    eor r1, r1, r1, lsl #5
    add r2, r2, r1
    subs r0, #1
    bne 1b
    mov r0, r1
    bx lr

@ spin with SysTick interrupting every r1 + 1 core cycles.
    .thumb_func
    .global spin_ticking
spin_ticking:
    start_systick
    b spin
