@ The flash prefetch rule twice over, from RAM: with the prefetch disabled a
@ flash word may still be read until SIM_CLKDIV1 is written; once PFAPR is
@ restored flash may be read again; a second disabling write and divider
@ change forbid flash once more, and the next flash read breaks the rule.
    .syntax unified
    .thumb

#include "vector_table.inc"

    .bss
    .balign 4
    .global before_divider_word, after_restore_word
before_divider_word: .space 4
after_restore_word:  .space 4

#include "prefetch_start.inc"
    ldr r7, =before_divider_word
    str r1, [r0]
    ldr r6, =0x00000100         @ allowed: the dividers have not changed yet
    ldr r6, [r6]
    str r6, [r7]
    str r3, [r2]
    str r4, [r0]                @ restored
    ldr r6, =0x00000104         @ allowed again
    ldr r6, [r6]
    str r6, [r7, #4]
    str r1, [r0]
    str r3, [r2]
    ldr r6, =0x00000108         @ forbidden
    ldr r6, [r6]
    .global idle_loop
idle_loop:
    b idle_loop

    .thumb_func
    .global exception_handler
exception_handler:
    b exception_handler
