@ How runs end, one image per scenario (RUN_END_<scenario> set by the build):
@   waits_on_watchdog  the watchdog left running, then a branch to itself
@   waits_for_irq      watchdog off, IRQ 0 enabled, a branch to itself; the
@                      handler counts its entries in `handled` and returns
@   resets_itself      SYSRESETREQ at every boot
@   fault_spins        an undefined instruction; the hard fault handler spins
@   sends_then_exits   "ABC" to UART3, then a semihosting exit
@   sends_then_locks_up "ABC" to UART3, then a fault inside the hard fault handler
@   sends_then_resets  "A" to UART3 and, once it is out, SYSRESETREQ, at every boot
@   bad_exc_return     SVC, whose handler returns through 0xFFFFFFF0
@   receiver_off       UART3's transmitter on, its receiver off, then a wait
@   never_reads        UART3's receiver on and never read, then a wait
    .syntax unified
    .thumb

#include "vector_table.inc"

    .bss
    .balign 4
    .global handled
handled: .space 4

    .text
    .thumb_func
    .global reset_entry
reset_entry:
#if !defined(RUN_END_waits_on_watchdog) && !defined(RUN_END_resets_itself)
    bl watchdog_off
#endif
#if defined(RUN_END_waits_for_irq)
    ldr r0, =0xE000E100         @ NVIC_ISER0
    movs r1, #1
    str r1, [r0]
#elif defined(RUN_END_resets_itself)
    ldr r0, =0xE000ED0C         @ SCB AIRCR
    ldr r1, =0x05FA0004         @ VECTKEY, SYSRESETREQ
    str r1, [r0]
    dsb
#elif defined(RUN_END_fault_spins)
    .global faulting
faulting:
    udf #0
#elif defined(RUN_END_sends_then_exits) || defined(RUN_END_sends_then_locks_up)
    bl uart3_on
    movs r0, #'A'
    bl send
    movs r0, #'B'
    bl send
    movs r0, #'C'
    bl send
#if defined(RUN_END_sends_then_exits)
    movs r0, #0x18              @ SYS_EXIT
    ldr r1, =0x20026            @ ADP_Stopped_ApplicationExit
    bkpt 0xAB
#else
    udf #0
#endif
#elif defined(RUN_END_sends_then_resets)
    bl uart3_on
    movs r0, #'A'
    bl send
    ldr r1, =0x4006D000
1:  ldrb r2, [r1, #4]           @ S1: TC, the character is out
    tst r2, #0x40
    beq 1b
    ldr r0, =0xE000ED0C         @ SCB AIRCR
    ldr r1, =0x05FA0004         @ VECTKEY, SYSRESETREQ
    str r1, [r0]
    dsb
#elif defined(RUN_END_bad_exc_return)
    svc #0
#elif defined(RUN_END_receiver_off) || defined(RUN_END_never_reads)
    bl uart3_on
#endif
    .global idle_loop
idle_loop:
    b idle_loop

@ UART3 at about 115200 baud on the reset bus clock (20.97 MHz: SBR 11, BRFA
@ 12), its transmitter on and, but in receiver_off, its receiver.
    .thumb_func
uart3_on:
    ldr r0, =0x40048034         @ SIM_SCGC4: UART3's clock gate (bit 13)
    ldr r1, [r0]
    orr r1, r1, #0x2000
    str r1, [r0]
    ldr r0, =0x4006D000         @ UART3
    movs r1, #11
    strb r1, [r0, #1]           @ BDL
    movs r1, #12
    strb r1, [r0, #10]          @ C4 BRFA
#if defined(RUN_END_receiver_off)
    movs r1, #0x08              @ C2: TE
#else
    movs r1, #0x0C              @ C2: TE, RE
#endif
    strb r1, [r0, #3]
    bx lr

@ r0 to UART3 once its data register is free.
    .thumb_func
send:
    ldr r1, =0x4006D000
1:  ldrb r2, [r1, #4]           @ S1
    tst r2, #0x80               @ TDRE
    beq 1b
    strb r0, [r1, #7]           @ D
    bx lr

    .thumb_func
    .global exception_handler
exception_handler:
#if defined(RUN_END_fault_spins)
    .global fault_spin
fault_spin:
    b fault_spin
#elif defined(RUN_END_sends_then_locks_up)
    udf #1
#elif defined(RUN_END_bad_exc_return)
    ldr r0, =0xFFFFFFF0         @ no EXC_RETURN: its low bits are 0000
    bx r0
#else
    ldr r0, =handled
    ldr r1, [r0]
    adds r1, r1, #1
    str r1, [r0]
    bx lr
#endif
