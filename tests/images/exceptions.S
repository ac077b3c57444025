@ Exception entry and return. The thread code puts a known pattern in every
@ core register and in the flags, then idles on a branch to itself; the tests
@ inject exceptions and check that the handler ran and the pattern survived.
@ The handler clobbers every register the exception frame holds (r0-r3, r12,
@ lr, flags) and logs what it saw.
    .syntax unified
    .thumb

#include "vector_table.inc"

    .bss
    .balign 4
    .global handler_count, vector_log, primask_log, handler_delay
handler_count: .space 4     @ handler entries so far
vector_log:    .space 8     @ ICSR VECTACTIVE at each entry, in order
primask_log:   .space 8     @ PRIMASK at each entry
handler_delay: .space 4     @ loop passes the handler spends (set by a test)

    .text
    .thumb_func
    .global reset_entry
reset_entry:
    bl watchdog_off
    ldr r0, =0xF8000000         @ N, Z, C, V and Q all set
    msr APSR_nzcvq, r0
    ldr r0, =0x10000000
    ldr r1, =0x11111111
    ldr r2, =0x22222222
    ldr r3, =0x33333333
    ldr r4, =0x44444444
    ldr r5, =0x55555555
    ldr r6, =0x66666666
    ldr r7, =0x77777777
    ldr r8, =0x88888888
    ldr r9, =0x99999999
    ldr r10, =0xAAAAAAAA
    ldr r11, =0xBBBBBBBB
    ldr r12, =0xCCCCCCCC
    ldr lr, =0xEEEEEEEE
    .global idle_loop
idle_loop:
    b idle_loop

    .thumb_func
    .global exception_handler
exception_handler:
    ldr r0, =handler_count
    ldr r1, [r0]
    adds r2, r1, #1             @ clears N, Z, C and V
    str r2, [r0]
    cmp r1, #8
    bhs 1f
    ldr r2, =0xE000ED04         @ SCB ICSR: VECTACTIVE in the low byte
    ldrb r2, [r2]
    ldr r3, =vector_log
    strb r2, [r3, r1]
    mrs r2, primask
    ldr r3, =primask_log
    strb r2, [r3, r1]
1:  ldr r0, =handler_delay
    ldr r0, [r0]
2:  cmp r0, #0
    beq 3f
    subs r0, #1
    b 2b
3:  movs r1, #0
    movs r2, #0
    movs r3, #0
    mov r12, r3
    push {lr}                   @ lr is the EXC_RETURN value: keep it on the stack
    mov lr, r3
    pop {pc}
