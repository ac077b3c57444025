@ A vector table whose reset entry is even: the core starts with EPSR.T clear,
@ so its first instruction takes an INVSTATE usage fault, which escalates to
@ the hard fault (the usage fault is disabled at reset). The hard fault
@ handler logs CFSR and HFSR and idles. A test makes the hard fault's vector
@ even too: the fault then happens in the hard fault handler, a lockup.
    .syntax unified
    .thumb

    .section .vectors, "a"
    .global vector_table
vector_table:
    .word __stack_top
    .word even_entry            @ bit 0 clear: not a Thumb address
    .word exception_handler
    .word hard_fault_handler
    .rept 252
    .word exception_handler
    .endr

    .bss
    .balign 4
    .global fault_status
fault_status: .space 12         @ CFSR, HFSR, the stacked return address

    .text
    .balign 4
    .global even_entry, reset_entry
reset_entry:                    @ the linker's entry symbol
even_entry:                     @ not a .thumb_func: its address stays even
    nop
    b even_entry

    .thumb_func
    .global hard_fault_handler
hard_fault_handler:
    ldr r0, =fault_status
    ldr r1, =0xE000ED28
    ldr r2, [r1]
    str r2, [r0]
    ldr r2, [r1, #4]
    str r2, [r0, #4]
    ldr r2, [sp, #24]
    str r2, [r0, #8]
    .global fault_idle
fault_idle:
    b fault_idle

    .thumb_func
    .global exception_handler
exception_handler:
    b exception_handler
