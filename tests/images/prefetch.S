@ Breaks the flash prefetch rule: with the prefetch disabled and SIM_CLKDIV1
@ written, the code goes on fetching from flash (the firmware runs that stretch
@ from RAM). Linked for flash, the very next fetch breaks the rule; linked for
@ RAM, the code reads a flash word instead, unless `restore_first` is set, in
@ which case it restores the prefetch setting first, as it must.
    .syntax unified
    .thumb

#include "vector_table.inc"

    .bss
    .balign 4
    .global restore_first, flash_word
restore_first: .space 4
flash_word:    .space 4

#include "prefetch_start.inc"
    ldr r5, =restore_first
    ldr r5, [r5]
    ldr r6, =0x00000100         @ a word of program flash
    str r1, [r0]
    str r3, [r2]
    .global after_divider_write
after_divider_write:
    cbz r5, 1f
    str r4, [r0]
1:  ldr r6, [r6]
    ldr r1, =flash_word
    str r6, [r1]
    .global idle_loop
idle_loop:
    b idle_loop

    .thumb_func
    .global exception_handler
exception_handler:
    b exception_handler
