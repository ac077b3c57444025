@ Exceptions inside IT blocks. The tests call the functions below with the
@ core stepped into their blocks; every exception goes to one handler, which
@ records the stacked return address and xPSR of each entry in `frames`. A
@ fault's entry resumes at `recovery` (when set) with the IT state cleared, as
@ a handler that skips the rest of a block must.
    .syntax unified
    .thumb
#include "vector_table.inc"

    .bss
    .global frame_count, frames, recovery
frame_count:
    .word 0
frames:
    .space 8 * 8            @ (return address, xPSR) of each entry
recovery:
    .word 0

    .text
    .global reset_entry
    .thumb_func
reset_entry:
    bl watchdog_off
    .global parked
parked:
    b parked                @ the tests call the functions, returning here

    .global exception_handler
    .thumb_func
exception_handler:
    ldr r0, =frame_count
    ldr r1, [r0]
    adds r2, r1, #1
    str r2, [r0]
    ldr r0, =frames
    add r0, r0, r1, lsl #3
    ldr r2, [sp, #24]
    ldr r3, [sp, #28]
    strd r2, r3, [r0]
    ldr r0, =recovery
    ldr r1, [r0]
    cbz r1, 1f
    str r1, [sp, #24]
    ldr r2, =0x0600FC00     @ ICI/IT: the block is left
    bic r3, r3, r2
    str r3, [sp, #28]
    movs r1, #0
    str r1, [r0]
1:  bx lr

@ it_cs(r0): 5 + r0 when r0 >= 1 (carry set by the compare with 1), else r0.
    .global it_cs, it_cs_it, it_cs_inside
    .type it_cs, %function
    .thumb_func
it_cs:
    movs r1, #5
    cmp r0, #1
it_cs_it:
    it cs
it_cs_inside:
    addcs r0, r1            @ 16 bits: flags untouched inside the block
    bx lr
    .size it_cs, . - it_cs

@ ittee(r0, r1): r1 == 0 runs the else half, else the then half; each of the
@ four leaves a mark of its own in r0. 16-bit forms that set flags outside a
@ block show a wrong IT state after a return as wrong flags.
    .global ittee, ittee_it, ittee_0, ittee_1, ittee_2, ittee_3, ittee_after
    .type ittee, %function
    .thumb_func
ittee:
    movs r2, #0
    cmp r1, #0
ittee_it:
    ittee ne
ittee_0:
    addne r0, #1
ittee_1:
    addne.w r0, r0, #0x10   @ a 32-bit one among them
ittee_2:
    addeq r0, #0x40
ittee_3:
    subeq r0, #0x3
ittee_after:
    it eq                   @ the flags of the compare above, still
    addeq r0, #0x80
    bx lr
    .size ittee, . - ittee

@ svc_in_block(r0): with r0 == 0 the SVC and the add after it run (r0 = 1 on return).
    .global svc_in_block, svc_in_block_svc, svc_in_block_after
    .type svc_in_block, %function
    .thumb_func
svc_in_block:
    cmp r0, #0
    itt eq
svc_in_block_svc:
    svceq #1
svc_in_block_after:
    addeq r0, #1
    bx lr
    .size svc_in_block, . - svc_in_block

@ fault_in_block(r0 = an address that faults): a load from it as the first of an ITE.
    .global fault_in_block, fault_in_block_load, fault_in_block_recovered
    .type fault_in_block, %function
    .thumb_func
fault_in_block:
    movs r1, #0
    cmp r1, #0
    ite eq
fault_in_block_load:
    ldreq r1, [r0]
    movne r1, #7
    movs r0, #0xFF          @ never reached: the handler resumes below
    bx lr
fault_in_block_recovered:
    movs r0, #0x5A
    bx lr
    .size fault_in_block, . - fault_in_block

@ stuck_in_block(r0 = 0): a branch to itself as the last of a block, taken: from
@ then on the branch runs outside any block, for ever (the core idles).
    .global stuck_in_block
    .type stuck_in_block, %function
    .thumb_func
stuck_in_block:
    cmp r0, #0
    it eq
1:  beq 1b
    bx lr
    .size stuck_in_block, . - stuck_in_block
