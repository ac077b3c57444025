/* The context switch of a small preemptive scheduler, in the shape that
 * Cortex-M RTOS ports give it: the first task started from SVC, every later
 * switch in PendSV on the process stack, with BASEPRI raised around the choice
 * of the next task so that interrupts at or below the kernel's priority wait. */
    .syntax unified
    .thumb
    .text

    .global start_first_task
    .global svc_handler
    .global pendsv_handler

/* The main stack starts again from the table's word 0 (nothing returns here),
 * interrupts are enabled, and SVC starts the first task. */
    .thumb_func
start_first_task:
    ldr r0, =0xE000ED08 /* VTOR */
    ldr r0, [r0]
    ldr r0, [r0]
    msr msp, r0
    cpsie i
    cpsie f
    dsb
    isb
    svc 0
    nop

/* Restores the first task's r4-r11, then returns to thread mode on the
 * process stack, where its hardware frame waits. */
    .thumb_func
svc_handler:
    ldr r3, =current_task
    ldr r1, [r3]
    ldr r0, [r1]
    ldmia r0!, {r4-r11}
    msr psp, r0
    isb
    mov r0, #0
    msr basepri, r0
    orr lr, lr, #0xD
    bx lr

    .thumb_func
pendsv_handler:
    mrs r0, psp
    isb
    ldr r3, =current_task
    ldr r2, [r3]
    stmdb r0!, {r4-r11}
    str r0, [r2]
    stmdb sp!, {r3, lr}
    mov r0, #0x50 /* the kernel's interrupt priority */
    msr basepri, r0
    dsb
    isb
    bl switch_task
    mov r0, #0
    msr basepri, r0
    ldmia sp!, {r3, lr}
    ldr r1, [r3]
    ldr r0, [r1]
    ldmia r0!, {r4-r11}
    msr psp, r0
    isb
    bx lr

    .ltorg
