/* Reset entry. The core has loaded SP from word 0 of the vector table itself and
 * enters here through word 1; nothing has touched RAM, the clocks or the watchdog. */
    .syntax unified
    .thumb

    .section .reset, "ax", %progbits
    .global __startup
    .global __done
    .type __startup, %function
    .thumb_func
__startup:
    /* No stale register value may look like a pointer or a count to start. */
    movs    r0, #0
    movs    r1, #0
    movs    r2, #0
    movs    r3, #0
    movs    r4, #0
    movs    r5, #0
    movs    r6, #0
    movs    r7, #0
    mov     r8, r0
    mov     r9, r0
    mov     r10, r0
    mov     r11, r0
    mov     r12, r0
    cpsie   i
    bl      start
__done:
    /* start never returns; if it ever does, idle here. */
    b       __done
    .size __startup, . - __startup
