@ Straight-line code for the block-timed mode: a loop of register arithmetic
@ long enough for the machine to switch its per-instruction hook off, with
@ SysTick and injected exceptions arriving in the middle of it
@ (counting_handler.inc counts them); and loops of the same arithmetic around a
@ register-offset load of a chip register, which must not be timed whole;
@ loops of loads and stores over RAM, one of which goes on to reach the chip
@ (or flash, or an unaligned address) in the middle of a block; and code that
@ rewrites a function in RAM and calls it.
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

    .bss
    .balign 4
    .global ram_buffer
ram_buffer: .space 256
    .global code_buffer
code_buffer: .space 16

    .text
@ r0 passes of a load and a store of the 64 words at r1 (each alone in its
@ block); returns a checksum.
    .thumb_func
    .global ram_loop
ram_loop:
    movs r3, #0
1:  and r2, r0, #63
    ldr ip, [r1, r2, lsl #2]
    add r3, r3, ip, ror #3
    eor r3, r3, r0
    b 2f
2:  str r3, [r1, r2, lsl #2]
    subs r0, #1
    bne 1b
    mov r0, r3
    bx lr

@ r0 passes of arithmetic around one access (`access`, of the address in r3),
@ which reaches the RAM at r1 until the last 1024 passes, then r1 + r2. With
@ `first`, the access is the first instruction of its block, else in its middle;
@ `before` and `after` are other loads and stores of RAM in the same block.
    .macro moving_access name, first, access, before="", after=""
    .thumb_func
    .global \name
\name:
    push {r4, r5}
    movs ip, #0
1:  sub r3, r0, #1024
    asr r3, r3, #31             @ all ones in the last 1024 passes
    and r3, r3, r2
    add r3, r3, r1
    eor ip, ip, r0, lsl #3
    .if \first
    b 2f
2:
    .endif
    \before
    \access
    \after
    add ip, ip, r4
    subs r0, #1
    bne 1b
    mov r0, ip
    pop {r4, r5}
    bx lr
    .endm

    moving_access read_moving, 0, "ldr r4, [r3]"
    moving_access read_moving_first, 1, "ldr r4, [r3]"
    moving_access write_moving, 0, "str ip, [r3]"
    moving_access write_moving_first, 1, "str ip, [r3]"
    moving_access pair_moving, 0, "ldm r3, {r4, r5}"
@ Several loads and stores in one block, the one that moves among them, with
@ arithmetic between them that must run exactly once.
    moving_access read_among, 0, "ldr r4, [r3]", "ldrb r5, [r1, #1]; add ip, #1", "add ip, #2; strb ip, [r1, #2]"
    moving_access write_among, 1, "str ip, [r3]", "ldrh r5, [r1, #4]; add ip, #1", "add ip, #2; ldrb r4, [r1, #9]"
    moving_access bytes_moving, 0, "strb ip, [r3]; add ip, #1; strb ip, [r3, #1]; add ip, #1; strb ip, [r3, #2]; add ip, #1; strb ip, [r3, #3]", "ldr r4, [r1]; add ip, #1"
    moving_access pair_among, 0, "ldm r3, {r4, r5}", "ldrb r5, [r1]; add ip, #1", "add ip, #2; strh ip, [r1, #6]"
    moving_access word_among, 0, "str ip, [r3]", "ldrb r4, [r1]; add ip, #1", "add ip, #2; ldrh r5, [r1, #2]"

@ r0 passes, each of a long stretch of arithmetic, then a rewrite of the
@ function at r1 (movs r0, #pass; bx lr) and a call of it; returns the sum of
@ what the calls returned.
    .thumb_func
    .global rewrite_and_call
rewrite_and_call:
    push {r4-r6, lr}
    mov r5, r0
    mov r6, r1
    movs r4, #0
1:  ldr r0, =30000
    ldr r1, =0x2545F491
2:  eor r1, r1, r1, lsl #13
    eor r1, r1, r1, lsr #17
    subs r0, #1
    bne 2b
    and r2, r5, #0xFF
    orr r2, r2, #0x2000         @ movs r0, #(pass & 0xFF)
    strh r2, [r6]
    b 3f
3:  movw r2, #0x4770            @ bx lr
    strh r2, [r6, #2]
    b 4f
4:  add r2, r6, #1
    blx r2
    add r4, r4, r0
    subs r5, #1
    bne 1b
    mov r0, r4
    pop {r4-r6, pc}
    .ltorg
