@ it_workload(passes): IT-heavy code whose result depends on every IT block
@ running each instruction under its own condition: a xorshift sequence drives
@ blocks of every shape (IT to ITTTT, then and else, passing and failing, a
@ 16-bit instruction that sets flags outside a block but not in one, a store, a
@ conditional branch as a block's last) into a checksum, returned in r0. After
@ each pass it checks that it still runs in thread mode (IPSR 0) on its own
@ stack pointer; anything else is ORed into `it_workload_violations`.
    .syntax unified
    .thumb

    .bss
    .global it_workload_violations
it_workload_violations:
    .word 0
scratch:
    .word 0

    .text
    .global it_workload
    .type it_workload, %function
    .thumb_func
it_workload:
    push {r4-r11, lr}
    mov r9, sp              @ the stack pointer interrupts must give back
    ldr r10, =scratch
    ldr r1, =0x2545F491     @ the xorshift state
    movs r2, #0             @ the checksum
    movs r3, #0             @ passes done
    movs r8, #0             @ violations
1:  eor r1, r1, r1, lsl #13
    eor r1, r1, r1, lsr #17
    eor r1, r1, r1, lsl #5
    tst r1, #1
    ittee ne
    addne r2, r2, r1
    eorne r2, r2, #0x55
    subeq r2, r2, r1, lsr #3
    rsbeq r2, r2, #7
    cmp r1, r2
    ite cs
    lslcs r4, r1, #1
    lsrcc r4, r1, #1
    add r2, r2, r4
    and r5, r1, #0xF0
    cmp r5, #0x80
    itttt hi
    addhi r2, #3            @ 16 bits: ADDS outside a block, ADD (no flags) in one
    subhi r5, #1
    lslhi r2, r2, #1
    eorhi r2, r2, r5
    ittt ls
    addls r2, #5
    movls r6, #9
    addls r2, r6
    tst r1, #0x300
    it eq
    streq r2, [r10]         @ the stored word joins the checksum below
    ldr r6, [r10]
    add r2, r2, r6
    tst r1, #0x8000
    itet mi
    addmi r2, r2, #11
    addpl r2, r2, #13
    bmi 2f                  @ a conditional branch, the block's last
    ror r2, r2, #3
2:  cmp r2, r1
    itete gt
    movgt r7, #1
    movle r7, #2
    addgt r7, r7, #4
    addle r7, r7, #8
    add r2, r2, r7
    mrs r12, ipsr
    orr r8, r8, r12
    cmp sp, r9
    it ne
    orrne r8, r8, #0x10000
    adds r3, #1
    cmp r3, r0
    bne 1b
    ldr r1, =it_workload_violations
    str r8, [r1]
    mov r0, r2
    pop {r4-r11, pc}
    .size it_workload, . - it_workload
