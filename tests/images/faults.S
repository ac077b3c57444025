@ Faults raised by the machine. `scenario` (set by a test before the run)
@ selects the faulting access; the hard fault handler logs the stacked return
@ address, then by `handler_mode`: 0 skips the faulting 16-bit instruction,
@ 1 faults again inside the handler (a lockup), 2 returns to the faulting
@ instruction unchanged (it faults again for ever).
    .syntax unified
    .thumb

#include "vector_table.inc"

    .bss
    .balign 4
    .global scenario, handler_mode, fault_count, fault_pc, fault_vector, after_fault
scenario:     .space 4
handler_mode: .space 4
fault_count:  .space 4
fault_pc:     .space 4      @ return address of the last exception frame
fault_vector: .space 4      @ ICSR VECTACTIVE in the handler
after_fault:  .space 4      @ 1 once the thread code runs past the fault

    .text
    .thumb_func
    .global reset_entry
reset_entry:
    bl watchdog_off
    ldr r0, =scenario
    ldr r0, [r0]
    cmp r0, #1
    beq store_to_flash
    cmp r0, #2
    beq undefined_instruction
    cmp r0, #3
    beq gated_peripheral

    ldr r1, =0x60000000         @ nothing is mapped there
    .global unmapped_load
unmapped_load:
    ldr r2, [r1]
    b done

store_to_flash:
    movs r1, #0x100
    .global flash_store
flash_store:
    str r2, [r1]
    b done

undefined_instruction:
    .global undefined
undefined:
    udf #0
    b done

gated_peripheral:
    ldr r1, =0x4006A004         @ UART0_S: its clock gate is off after reset
    .global gated_load
gated_load:
    ldrb r2, [r1]
    b done

done:
    ldr r0, =after_fault
    movs r1, #1
    str r1, [r0]
    .global idle_loop
idle_loop:
    b idle_loop

    .thumb_func
    .global exception_handler
exception_handler:
    ldr r0, =fault_count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r0, =0xE000ED04
    ldrb r0, [r0]
    ldr r1, =fault_vector
    str r0, [r1]
    ldr r0, [sp, #24]           @ the frame's return address
    ldr r1, =fault_pc
    str r0, [r1]
    ldr r2, =handler_mode
    ldr r2, [r2]
    cmp r2, #1
    beq fault_in_handler
    cmp r2, #2
    beq 1f
    adds r0, #2
    str r0, [sp, #24]
1:  bx lr
fault_in_handler:
    ldr r1, =0x60000000
    .global handler_fault
handler_fault:
    ldr r1, [r1]
    bx lr
