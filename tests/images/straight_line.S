@ Straight-line code for the block-timed mode: a loop of register arithmetic
@ long enough for the machine to switch its per-instruction hook off, with
@ SysTick and injected exceptions arriving in the middle of it
@ (counting_handler.inc counts them); and loops of the same arithmetic around a
@ register-offset load of a chip register, which must not be timed whole.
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

@ r0 passes of bit-field, saturation and multiply arithmetic (the 32-bit
@ encodings that share their first halfword's top byte with MSR, MRS and the
@ hints); returns the value.
    .thumb_func
    .global spin_fields
spin_fields:
    ldr r1, =0x2545F491
    movs r2, #7
1:  sbfx r3, r1, #0, #1
    ubfx ip, r1, #4, #8
    bfi r1, r3, #8, #4
    usat r3, #8, ip
    mul r2, r2, r1
    mla r1, r1, r3, r2
    add r1, r1, #0x3C00
    subs r0, #1
    bne 1b
    mov r0, r1
    bx lr

@ r0 passes of register arithmetic around a register-offset load (`load`) of
@ the chip register at `base` + `offset`; returns the last value read.
    .macro read_indexed name, load, base, offset
    .thumb_func
    .global \name
\name:
    ldr r1, =\base
    movs r2, #\offset
1:  \load r3, [r1, r2]
    eor ip, ip, r3, lsl #1
    add ip, ip, r0
    subs r0, #1
    bne 1b
    mov r0, r3
    bx lr
    .endm

    read_indexed read_ldr, ldr, 0x40048024, 0           @ SIM_SDID
    read_indexed read_ldr_w, ldr.w, 0x40048024, 0
    read_indexed read_ldrh, ldrh, 0x40052000, 6         @ WDOG_TOVALL
    read_indexed read_ldrh_w, ldrh.w, 0x40052000, 6
    read_indexed read_ldrsh, ldrsh, 0x40052000, 6
    read_indexed read_ldrsh_w, ldrsh.w, 0x40052000, 6
    read_indexed read_ldrb, ldrb, 0x40064000, 0         @ MCG_C1
    read_indexed read_ldrb_w, ldrb.w, 0x40064000, 0
    read_indexed read_ldrsb, ldrsb, 0x40064000, 0
    read_indexed read_ldrsb_w, ldrsb.w, 0x40064000, 0
