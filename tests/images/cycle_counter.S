@ The DWT's cycle counter as code measures with it. The reset entry measures
@ 100 passes of the loop below, then idles (the CLI's run); the API tests call
@ one function each on a machine that has not run it: start_cycle_counter sets
@ DEMCR.TRCENA and DWT_CTRL.CYCCNTENA; measure_loop(n) reads CYCCNT, runs n
@ passes (n >= 1) of a two-instruction loop, reads CYCCNT again and stores the
@ difference in measured_cycles; wait_cycles(n) is a delay loop on CYCCNT;
@ read_word_at(address) loads a word (a reserved address is a bus fault).
    .syntax unified
    .thumb

#include "vector_table.inc"

    .equ DEMCR, 0xE000EDFC
    .equ TRCENA, 1 << 24
    .equ DWT_CTRL, 0xE0001000
    .equ DWT_CYCCNT, 0xE0001004
    .equ CYCCNTENA, 1

    .bss
    .balign 4
    .global measured_cycles
measured_cycles: .space 4

    .text
    .thumb_func
    .global reset_entry
reset_entry:
    bl watchdog_off
    bl start_cycle_counter
    movs r0, #100
    bl measure_loop
    .global idle_loop
idle_loop:
    b idle_loop

    .thumb_func
    .global exception_handler
exception_handler:
    b .

    .thumb_func
    .global start_cycle_counter
start_cycle_counter:
    ldr r0, =DEMCR
    ldr r1, [r0]
    orr r1, r1, #TRCENA         @ before the DWT: it gates the counter
    str r1, [r0]
    ldr r0, =DWT_CTRL
    ldr r1, [r0]
    orr r1, r1, #CYCCNTENA
    str r1, [r0]
    bx lr

@ Between the two reads of CYCCNT run the first read itself and 2n loop
@ instructions: 2n + 1 cycles. Six instructions lie outside that span (the
@ literal load before it; the second read itself, the subtraction, the literal
@ load, the store and the return after it): the call takes 2n + 7.
    .thumb_func
    .global measure_loop
measure_loop:
    ldr r1, =DWT_CYCCNT
    ldr r2, [r1]                @ the first read: the count before this instruction
1:  subs r0, r0, #1
    bne 1b
    ldr r3, [r1]
    subs r0, r3, r2             @ modulo 2^32, across a wrap too
    ldr r1, =measured_cycles
    str r0, [r1]
    bx lr

@ Polls CYCCNT until n cycles have gone by since the first read.
    .thumb_func
    .global wait_cycles
wait_cycles:
    ldr r1, =DWT_CYCCNT
    ldr r2, [r1]
1:  ldr r3, [r1]
    subs r3, r3, r2
    cmp r3, r0
    blo 1b
    bx lr

    .thumb_func
    .global read_word_at
read_word_at:
    ldr r0, [r0]
    bx lr

    .pool
